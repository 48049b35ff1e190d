import type { Location, LocationAddon, Settings, SimEntry, SimInstall } from './types';

export function pathsMatch(a: string, b: string): boolean {
  const norm = (p: string) => p.replace(/\//g, '\\').replace(/\\+$/, '').toLowerCase();
  return norm(a) === norm(b);
}

export function editionLabel(install: SimInstall): string {
  return install.edition === 'store' ? 'Microsoft Store' : 'Steam';
}

export function describeAddonFolder(addon: LocationAddon): string {
  if (addon.error) return addon.error;
  if (addon.exists) return addon.isLink ? `symbolic link to ${addon.packagePath}` : `install found: ${addon.packagePath}`;
  return 'not found';
}

export function withFolder(settings: Settings, sim: string, folder: string | null): Settings {
  const community = { ...settings.community };
  if (folder === null || folder === '') delete community[sim];
  else community[sim] = folder;
  return { ...settings, community };
}

function sameStringMap(a: Record<string, string>, b: Record<string, string>): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => b[key] === a[key]);
}

export function settingsChanged(working: Settings, saved: Settings): boolean {
  return (
    working.source !== saved.source ||
    working.baseChannel !== saved.baseChannel ||
    working.injectorChannel !== saved.injectorChannel ||
    working.appChannel !== saved.appChannel ||
    (working.library ?? null) !== (saved.library ?? null) ||
    !sameStringMap(working.community ?? {}, saved.community ?? {})
  );
}

/** What one simulator's block shows, from the working copy and the back end's Location. */
export function fieldsetState(
  sim: SimEntry,
  folder: string | undefined,
  location: Location | undefined,
  customFlag: boolean,
) {
  const editions = sim.installs.filter((install) => install.communityExists);
  let selection: string | null = null;
  if (folder !== undefined) selection = folder;
  else if (location && !location.error && location.root) selection = location.root;
  const matching = selection === null ? undefined : editions.find((e) => pathsMatch(e.community, selection));
  const customSelection = selection !== null && matching === undefined;
  const customMode = customFlag || customSelection;
  const current =
    selection !== null && location?.root && pathsMatch(location.root, selection) ? location : undefined;
  return { editions, selection, matching, customSelection, customMode, current };
}

export function saveEnabled(state: {
  changed: boolean;
  saving: boolean;
  busy: boolean;
  checking: boolean;
  previewError: string | null;
  locations: Record<string, Location>;
}): boolean {
  return (
    state.changed &&
    !state.saving &&
    !state.busy &&
    !state.checking &&
    state.previewError === null &&
    !Object.values(state.locations).some((location) => location?.validationError)
  );
}
