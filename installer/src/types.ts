// Records exchanged with the back end. Field names are the back end's JSON keys.

export type SimKey = 'msfs2024' | 'msfs2020' | 'xplane12' | string;

export type Edition = 'store' | 'steam' | 'standalone' | string;

export interface SimInstall {
  sim?: SimKey;
  edition: Edition;
  community: string;
  communityExists: boolean;
  client?: string;
}

export interface SimEntry {
  id: SimKey;
  shortName: string;
  name: string;
  installs: SimInstall[];
  running: boolean;
}

export type AddonStatus =
  | 'notConfigured'
  | 'locationRequired'
  | 'unavailable'
  | 'offline'
  | 'notInstalled'
  | 'unmanaged'
  | 'needsRepair'
  | 'upToDate'
  | 'updateAvailable'
  | 'shared';

export interface OptionalSet {
  id: string;
  liveries: number;
  downloadBytes: number;
  installBytes: number;
  installedBytes: number;
  selected: boolean;
}

export interface CrossSim {
  other: string;
  linked: boolean;
  target: string | null;
}

export interface AddonOverview {
  id: string;
  name: string;
  description: string;
  status: AddonStatus;
  channel: string;
  configuredChannel: string | null;
  useConfiguredChannel: boolean;
  installedChannel: string | null;
  rollback: boolean;
  partialInstall: boolean;
  installedVersion: string | null;
  latestVersion: string | null;
  downloadBytes: number;
  installBytes: number;
  spaceNeeded: number;
  sizeAfter: number;
  installedBytes: number;
  modelsInstalled: number;
  modelsTotal: number;
  liveriesInstalled: number;
  liveriesTotal: number;
  damagedUnits: number;
  optionalSets: OptionalSet[];
  location: string | null;
  locationExists: boolean;
  locationEdition: string | null;
  linkedFrom: string | null;
  crossSim: CrossSim | null;
  sharedWith: string | null;
  otherRunning: boolean;
  foreignInstall: string | null;
  injectorLaunchable: boolean;
  injectorRunning: boolean;
  error: string | null;
  errorDetail: string | null;
}

export interface InstallTarget {
  path: string;
  kind: 'library' | 'store' | 'steam' | 'custom' | string;
}

export interface Preflight {
  freeBytes: number | null;
  simRunning: boolean;
}

export interface Overview {
  sims: SimEntry[];
  addons: AddonOverview[];
  source: string;
  defaultSource: string;
  installRoot: string | null;
  installTarget: InstallTarget | null;
  preflight: Preflight;
  appVersion: string;
}

export type ProgressStage = 'checking' | 'downloading' | 'finishing';

export interface InstallProgress {
  stage: ProgressStage;
  doneBytes: number;
  totalBytes: number;
  doneUnits: number;
  totalUnits: number;
}

export interface InstallResult {
  version: string;
  fetched: number;
  removed: number;
  downloadedBytes: number;
}

export interface Settings {
  source: string;
  baseChannel: string;
  injectorChannel: string;
  appChannel: string;
  library: string | null;
  community: Record<string, string>;
}

export type ConnectionStatus =
  | 'selected'
  | 'linked'
  | 'notLinked'
  | 'ownCopy'
  | 'broken'
  | 'elsewhere'
  | 'error';

export interface Connection {
  path: string;
  community: string;
  edition: string | null;
  status: ConnectionStatus;
  target: string | null;
  error: string | null;
}

export interface LocationAddon {
  name: string;
  packagePath: string | null;
  exists: boolean;
  isLink: boolean;
  edition: string | null;
  error: string | null;
}

export interface LocationChoice {
  community: string;
  addons: LocationAddon[];
}

export interface Location {
  root: string | null;
  packagePath: string | null;
  exists: boolean;
  hasContent: boolean;
  isLink: boolean;
  edition: string | null;
  connections: Connection[];
  error: string | null;
  validationError: string | null;
  addons: LocationAddon[];
  choices: LocationChoice[];
}

export interface SettingsView {
  saved: Settings;
  activeOverrides: string[];
  launchWarnings: string[];
  defaultSource: string;
  defaultChannel: string;
  locations: Record<string, Location>;
}

export interface AppUpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  downgrade: boolean;
}

export interface AppUpdateCheck {
  channel: string;
  channelMissing: boolean;
  update: AppUpdateInfo | null;
}

export interface AppUpdateProgress {
  downloaded: number;
  total: number | null;
}
