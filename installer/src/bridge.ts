import type {
  AppUpdateCheck,
  AppUpdateProgress,
  InstallProgress,
  InstallResult,
  Location,
  Overview,
  Settings,
  SettingsView,
} from './types';
import { ChannelRegistry } from './channel';
import { PreviewBackend } from './preview';

export { HELP_LINKS } from './buildConfig';

/** What the desktop app puts on the page before any script runs. */
export interface VelkoHost {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  deliver?: (id: number, seq: number, message: unknown, end?: boolean) => void;
}

declare global {
  interface Window {
    __VELKO__?: VelkoHost;
  }
}

export {
  CANCELLED_NOTE,
  OPTIONAL_SET_LABELS,
  errorText,
  failureText,
  setDetail,
  setDisplayName,
} from './labels';

export type Bridge = ReturnType<typeof createBridge>;

export interface BrowserFacilities {
  prompt(message: string, value: string): string | null;
  openWindow(url: string): void;
}

const browserFacilities: BrowserFacilities = {
  prompt: (message, value) => window.prompt(message, value),
  openWindow: (url) => {
    window.open(url, '_blank', 'noopener,noreferrer');
  },
};

/**
 * The one way the interface talks to the back end. With no host (a plain browser) every
 * operation goes to the preview backend and nothing touches the disk or the network.
 */
export function createBridge(
  host: VelkoHost | null,
  preview: PreviewBackend = new PreviewBackend(),
  browser: BrowserFacilities = browserFacilities,
) {
  const channels = new ChannelRegistry();
  if (host) {
    try {
      host.deliver = (id, seq, message, end) => channels.deliver(id, seq, message, end === true);
    } catch (error) {
      // A sealed bridge object can't take the receiver: commands still work, progress won't.
      console.error('Velko bridge: cannot install the progress receiver', error);
    }
  }

  function call<T>(cmd: string, args?: Record<string, unknown>, onProgress?: (m: never) => void): Promise<T> {
    if (!host) return preview.handle(cmd, args ?? {}, onProgress as (m: unknown) => void) as Promise<T>;
    const sent = onProgress ? { ...args, onProgress: channels.open(onProgress as (m: unknown) => void) } : args;
    return host.invoke(cmd, sent) as Promise<T>;
  }

  return {
    inDesktopApp: host !== null,
    channels,
    fetchOverview: (sim: string, fresh = false) => call<Overview>('overview', { sim, fresh }),
    showWindow: (): void => {
      if (host) host.invoke('show_window').catch(() => undefined);
    },
    installAddon: (
      sim: string,
      addon: string,
      button: string,
      adoptExisting: boolean,
      confirmRollback: boolean,
      onProgress: (message: InstallProgress) => void,
      sets?: string[] | null,
    ) =>
      call<InstallResult>(
        'install_addon',
        { sim, addon, button, adoptExisting, confirmRollback, sets: sets ?? null },
        onProgress,
      ),
    setChannelChoice: (addon: string, useConfigured: boolean) =>
      call<null>('set_channel_choice', { addon, useConfigured }),
    uninstallAddon: (sim: string, addon: string, button: string) =>
      call<null>('uninstall_addon', { sim, addon, button }),
    removePartialInstall: (sim: string, addon: string, button: string) =>
      call<null>('remove_partial_install', { sim, addon, button }),
    setSimLink: (sim: string, addon: string, linked: boolean, button: string) =>
      call<null>('set_sim_link', { sim, addon, linked, button }),
    cancelInstall: (button: string) => call<null>('cancel_install', { button }),
    startInjector: (sim: string, button: string) => call<null>('start_injector', { sim, button }),
    stopInjector: (sim: string, button: string) => call<null>('stop_injector', { sim, button }),
    queryInjectorRunning: () => call<boolean>('injector_running'),
    previewSettings: (settings: Settings) =>
      call<Record<string, Location>>('preview_settings', { settings }),
    getSettings: () => call<SettingsView>('get_settings'),
    saveSettings: (settings: Settings) => call<null>('save_settings', { settings }),
    saveDeveloperChannels: (baseChannel: string, injectorChannel: string, appChannel: string) =>
      call<null>('save_developer_channels', { baseChannel, injectorChannel, appChannel }),
    checkAppUpdate: () => call<AppUpdateCheck>('check_app_update'),
    installAppUpdate: (button: string, onProgress: (message: AppUpdateProgress) => void) =>
      call<null>('install_app_update', { button }, onProgress),
    dismissAppUpdate: (button: string) => call<null>('dismiss_app_update', { button }),
    openLogsFolder: () => call<null>('open_logs_folder'),
    async pickFolder(title: string, defaultPath: string | null): Promise<string | null> {
      if (!host) return browser.prompt(title, defaultPath ?? '');
      const { open } = await import('./dialog');
      const options = defaultPath ? { directory: true as const, title, defaultPath } : { directory: true as const, title };
      const answer = await open(host, options);
      return typeof answer === 'string' ? answer : null;
    },
    async openExternal(url: string): Promise<void> {
      if (!host) {
        browser.openWindow(url);
        return;
      }
      const { openUrl } = await import('./opener');
      await openUrl(host, url);
    },
  };
}

export const bridge: Bridge = createBridge(
  typeof window !== 'undefined' && window.__VELKO__ ? window.__VELKO__ : null,
);
export const inDesktopApp = bridge.inDesktopApp;
