import type {
  AddonOverview,
  AppUpdateCheck,
  InstallProgress,
  InstallResult,
  Location,
  LocationAddon,
  Overview,
  Settings,
  SettingsView,
} from './types';
import { DEFAULT_SOURCE } from './buildConfig';

// Sample data and simulated operations for a plain browser, where there is no back end.

const GIB = 1024 ** 3;
const MIB = 1024 ** 2;
const gib = (n: number) => Math.round(n * GIB);

export const SAMPLE_COMMUNITY = 'D:\\MSFS2024\\Community';
const BASE = 'velko-traffic-base';
const INJECTOR = 'velko-traffic-injector';

export interface PreviewClock {
  wait(ms: number): Promise<void>;
  random(): number;
}

const realClock: PreviewClock = {
  wait: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  random: () => Math.random(),
};

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

function addonPair(root: string | null, edition: string | null, basePresent: boolean): LocationAddon[] {
  const path = (folder: string) => (root === null ? null : `${root}\\${folder}`);
  return [
    { name: 'Base Models', packagePath: path(BASE), exists: basePresent, isLink: false, edition, error: null },
    { name: 'Zudodov Adaduzoz', packagePath: path(INJECTOR), exists: false, isLink: false, edition, error: null },
  ];
}

export class PreviewBackend {
  sampleInstalled = false;
  sampleSets: string[] = [];
  cancelRequested = false;
  storedSettings: Settings = {
    source: DEFAULT_SOURCE,
    baseChannel: 'stable',
    injectorChannel: 'stable',
    appChannel: 'stable',
    library: null,
    community: { msfs2024: SAMPLE_COMMUNITY },
  };

  constructor(private readonly clock: PreviewClock = realClock) {}

  overview(): Overview {
    const installs = [{ sim: 'msfs2024', edition: 'store', community: SAMPLE_COMMUNITY, communityExists: true }];
    return {
      sims: [
        { id: 'msfs2024', shortName: 'MSFS 2024', name: 'Microsoft Flight Simulator 2024', installs, running: false },
        { id: 'msfs2020', shortName: 'MSFS 2020', name: 'Microsoft Flight Simulator 2020', installs: [], running: false },
      ],
      addons: [this.baseModels(), this.injector()],
      source: 'sample data (browser preview)',
      defaultSource: DEFAULT_SOURCE,
      installRoot: SAMPLE_COMMUNITY,
      installTarget: { path: SAMPLE_COMMUNITY, kind: 'store' },
      preflight: { freeBytes: gib(212), simRunning: false },
      appVersion: '1.0.1',
    };
  }

  private baseModels(): AddonOverview {
    const installed = this.sampleInstalled;
    const vatsim = this.sampleSets.includes('vatsim');
    const sizeAfter = vatsim ? gib(51.9) : gib(42.5);
    return {
      id: BASE,
      name: 'Base Models',
      description: "Aircraft models and liveries for the traffic. Must be in your sim's Community folder.",
      status: installed ? 'upToDate' : 'notInstalled',
      channel: 'stable',
      configuredChannel: null,
      useConfiguredChannel: false,
      installedChannel: null,
      rollback: false,
      partialInstall: false,
      installedVersion: installed ? '1.6.2' : null,
      latestVersion: '1.6.2',
      downloadBytes: installed ? 0 : gib(7.3),
      installBytes: installed ? 0 : gib(42.5),
      spaceNeeded: installed ? 0 : gib(44.5),
      sizeAfter,
      installedBytes: installed ? sizeAfter : 0,
      modelsInstalled: installed ? 61 : 0,
      modelsTotal: 61,
      liveriesInstalled: installed ? 2489 : 0,
      liveriesTotal: 2489,
      damagedUnits: 0,
      optionalSets: [
        {
          id: 'vatsim',
          liveries: 861,
          downloadBytes: vatsim ? 0 : gib(1.8),
          installBytes: vatsim ? 0 : gib(9.4),
          installedBytes: vatsim ? gib(9.4) : 0,
          selected: vatsim,
        },
      ],
      location: `${SAMPLE_COMMUNITY}\\${BASE}`,
      locationExists: installed,
      locationEdition: 'Store',
      linkedFrom: null,
      crossSim: null,
      sharedWith: null,
      otherRunning: false,
      foreignInstall: null,
      injectorLaunchable: false,
      injectorRunning: false,
      error: null,
      errorDetail: null,
    };
  }

  private injector(): AddonOverview {
    return {
      id: INJECTOR,
      name: 'Zudodov Adaduzoz',
      description: 'The program that puts live traffic into the sim using the Base Models.',
      status: 'unavailable',
      channel: 'stable',
      configuredChannel: null,
      useConfiguredChannel: false,
      installedChannel: null,
      rollback: false,
      partialInstall: false,
      installedVersion: null,
      latestVersion: null,
      downloadBytes: 0,
      installBytes: 0,
      spaceNeeded: 0,
      sizeAfter: 0,
      installedBytes: 0,
      modelsInstalled: 0,
      modelsTotal: 0,
      liveriesInstalled: 0,
      liveriesTotal: 0,
      damagedUnits: 0,
      optionalSets: [],
      location: `${SAMPLE_COMMUNITY}\\${INJECTOR}`,
      locationExists: false,
      locationEdition: 'Store',
      linkedFrom: null,
      crossSim: null,
      sharedWith: null,
      otherRunning: false,
      foreignInstall: null,
      injectorLaunchable: false,
      injectorRunning: false,
      error: null,
      errorDetail: null,
    };
  }

  settingsView(settings: Settings): SettingsView {
    return {
      saved: deepCopy(settings),
      activeOverrides: [],
      launchWarnings: [],
      defaultSource: DEFAULT_SOURCE,
      defaultChannel: 'stable',
      locations: this.locations(settings),
    };
  }

  locations(settings: Settings): Record<string, Location> {
    const chosen24 = settings.community?.msfs2024 ?? null;
    const chosen20 = settings.community?.msfs2020 ?? null;
    const has24 = Boolean(settings.library) || chosen24 !== null;
    const has20 = Boolean(settings.library) || chosen20 !== null;
    const root24 = settings.library || chosen24;
    const root20 = settings.library || chosen20;
    const installed = this.sampleInstalled;
    const selectsSample = chosen24 === SAMPLE_COMMUNITY;
    const a: Location = {
      root: root24,
      packagePath: has24 ? `${root24}\\${BASE}` : null,
      exists: installed,
      hasContent: installed,
      isLink: false,
      edition: !settings.library && selectsSample ? 'Store' : null,
      connections: [
        {
          path: `${SAMPLE_COMMUNITY}\\${BASE}`,
          community: SAMPLE_COMMUNITY,
          edition: 'Store',
          status: selectsSample ? 'selected' : installed ? 'ownCopy' : 'notLinked',
          target: null,
          error: null,
        },
      ],
      error: has24 ? null : 'Choose an installation location in Settings.',
      validationError: null,
      addons: addonPair(root24, root24 === SAMPLE_COMMUNITY ? 'Store' : null, installed),
      choices: [{ community: SAMPLE_COMMUNITY, addons: addonPair(SAMPLE_COMMUNITY, 'Store', installed) }],
    };
    const b: Location = {
      root: root20,
      packagePath: has20 ? `${root20}\\${BASE}` : null,
      exists: false,
      hasContent: false,
      isLink: false,
      edition: null,
      connections: [],
      error: has20
        ? null
        : "We couldn't find MSFS 2020's Community folder. Choose it in Settings before continuing.",
      validationError: null,
      addons: root20 ? addonPair(root20, null, false) : [],
      choices: [],
    };
    return { msfs2024: a, msfs2020: b };
  }

  async install(addon: string, sets: string[] | null, onProgress: (m: InstallProgress) => void): Promise<InstallResult> {
    this.cancelRequested = false;
    const total = gib(8.9);
    const units = 2550;
    let done = 0;
    while (done < total) {
      await this.clock.wait(150);
      if (this.cancelRequested) throw new Error('Cancelled');
      done = Math.min(total, done + 180 * MIB + Math.floor(this.clock.random() * 80 * MIB));
      onProgress({
        stage: 'downloading',
        doneBytes: done,
        totalBytes: total,
        doneUnits: Math.floor((done / total) * units),
        totalUnits: units,
      });
    }
    for (let k = 0; k <= units; k += 425) {
      await this.clock.wait(150);
      onProgress({ stage: 'finishing', doneBytes: 0, totalBytes: 0, doneUnits: k, totalUnits: units });
    }
    if (addon === BASE) {
      this.sampleInstalled = true;
      if (sets) this.sampleSets = [...sets];
    }
    return { version: '1.6.2', fetched: units, removed: 0, downloadedBytes: total };
  }

  async handle(cmd: string, args: Record<string, unknown>, onProgress?: (m: unknown) => void): Promise<unknown> {
    switch (cmd) {
      case 'overview':
        return this.overview();
      case 'install_addon':
        return this.install(
          String(args.addon),
          Array.isArray(args.sets) ? (args.sets as string[]) : null,
          onProgress ?? (() => undefined),
        );
      case 'uninstall_addon':
        await this.clock.wait(800);
        if (args.addon === BASE) {
          this.sampleInstalled = false;
          this.sampleSets = [];
        }
        return null;
      case 'cancel_install':
        this.cancelRequested = true;
        return null;
      case 'injector_running':
        return false;
      case 'preview_settings':
        return this.locations(args.settings as Settings);
      case 'get_settings':
        return this.settingsView(this.storedSettings);
      case 'save_settings':
        this.storedSettings = deepCopy(args.settings as Settings);
        return null;
      case 'check_app_update':
        return { channel: 'stable', channelMissing: false, update: null } satisfies AppUpdateCheck;
      case 'install_app_update':
        // A plain text, like the back end's own refusals.
        throw 'Updates only run in the installed app.';
      default:
        // show_window, set_channel_choice, remove_partial_install, set_sim_link, start_injector,
        // stop_injector, save_developer_channels, dismiss_app_update, open_logs_folder.
        return null;
    }
  }
}
