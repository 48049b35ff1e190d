import type { AddonOverview } from './types';
import type { Transfer } from './transfer';
import { CANCELLED_NOTE } from './labels';
import { formatBytes, formatCount } from './format';
import { isManagedInstall, isShortOfSpace, sizeFigures, type SizeFigures } from './sizes';

export interface CardInputs {
  addon: AddonOverview;
  busy: boolean;
  transfer: Transfer | null;
  cancelling: boolean;
  removing: boolean;
  disabled: boolean;
  error: string | null;
  freeBytes: number | null;
  injectorRunning: boolean;
  injectorWorking: boolean;
  injectorDisabled: boolean;
}

export type PrimaryIcon = 'folderSearch' | 'download' | 'wrench' | 'refresh' | 'check' | 'link' | 'wifiOff' | 'ban';

export type ActionElement =
  | { kind: 'cancel'; label: string; disabled: boolean }
  | { kind: 'working'; label: string }
  | { kind: 'primary'; disabled: boolean }
  | { kind: 'settings' }
  | { kind: 'static'; tone: 'success' | 'muted' };

const INJECTOR_ID = 'velko-traffic-injector';
const ACTIONABLE = new Set(['notInstalled', 'updateAvailable', 'needsRepair', 'unmanaged']);

export function addonStatusLine(addon: AddonOverview): string {
  const v = addon.installedVersion;
  switch (addon.status) {
    case 'notConfigured':
      return 'Not available: no download source is set';
    case 'locationRequired':
      return 'Choose an installation location in Settings';
    case 'unavailable':
      return 'Not published on this channel';
    case 'offline':
      return v !== null ? `v${v} installed · couldn't check for updates` : "Couldn't reach the download server";
    case 'notInstalled':
      return `Not installed · latest version ${addon.latestVersion}`;
    case 'unmanaged':
      return addon.foreignInstall
        ? `Installed by ${addon.foreignInstall} · latest version ${addon.latestVersion}`
        : `Velko files found that this app didn't install · latest version ${addon.latestVersion}`;
    case 'needsRepair': {
      const words = addon.damagedUnits === 1 ? 'item has' : 'items have';
      return `v${v} installed · ${formatCount(addon.damagedUnits)} ${words} missing or damaged files`;
    }
    case 'upToDate':
      return `v${v} installed · up to date`;
    case 'updateAvailable':
      return `v${v} installed · v${addon.latestVersion} available`;
    case 'shared':
      return `Uses the files installed for ${addon.crossSim?.other ?? 'the other sim'}`;
  }
}

export function contentSummaryLine(addon: AddonOverview): string | null {
  if (addon.modelsTotal === 0) return null;
  if (addon.status === 'notInstalled' || addon.status === 'unmanaged') {
    return `${addon.modelsTotal} models · ${formatCount(addon.liveriesTotal)} liveries`;
  }
  return (
    `${addon.modelsInstalled} of ${addon.modelsTotal} models · ` +
    `${formatCount(addon.liveriesInstalled)} liveries · ${formatBytes(addon.installedBytes)} on disk`
  );
}

export function primaryLabel(addon: AddonOverview, figures: SizeFigures): { label: string; icon: PrimaryIcon } {
  const change = figures.sizeChangeText;
  switch (true) {
    case addon.status === 'unmanaged':
      return { label: 'Check and update', icon: 'folderSearch' };
    case addon.status === 'notInstalled':
      return { label: `Install · ${formatBytes(figures.sizeWhenDone)}`, icon: 'download' };
    case addon.status === 'needsRepair':
      return { label: change ? `Repair · ${change}` : 'Repair', icon: 'wrench' };
    case addon.status === 'updateAvailable' || figures.selectionChanged:
      return { label: change ? `Update · ${change}` : 'Update', icon: 'refresh' };
    case addon.status === 'upToDate':
      return { label: 'Up to date', icon: 'check' };
    case addon.status === 'locationRequired':
      return { label: 'Choose in Settings', icon: 'folderSearch' };
    case addon.status === 'shared':
      return { label: 'Shared', icon: 'link' };
    case addon.status === 'offline':
      return { label: 'Offline', icon: 'wifiOff' };
    default:
      return { label: 'Unavailable', icon: 'ban' };
  }
}

/** The text sent as `button`: figures after " · " never reach the back end. */
export function buttonText(label: string): string {
  const cut = label.indexOf(' · ');
  return cut === -1 ? label : label.slice(0, cut);
}

export function continueHint(actionable: boolean, button: string): string | null {
  if (!actionable) return null;
  switch (button) {
    case 'Install':
      return "Click 'Install' to continue installation.";
    case 'Update':
      return "Click 'Update' to continue the update.";
    case 'Repair':
      return "Click 'Repair' to continue the repair.";
    default:
      return `Click '${button}' to continue.`;
  }
}

/** Everything the card draws, decided from its inputs and the user's choice of sets. */
export function deriveCard(inputs: CardInputs, chosenSets: string[]) {
  const { addon, busy, removing, disabled, error, transfer } = inputs;
  const figures = sizeFigures(addon, chosenSets);
  const managedInstall = isManagedInstall(addon);
  const sharingSimRunning = addon.sharedWith !== null && addon.otherRunning;
  const locked = disabled || sharingSimRunning;
  const actionable = ACTIONABLE.has(addon.status) || figures.selectionChanged;
  const primary = primaryLabel(addon, figures);
  const primaryButton = buttonText(primary.label);
  const hint = continueHint(actionable, primaryButton);
  const cancelNoted = error === CANCELLED_NOTE;
  const shownError = cancelNoted ? addon.error : (error ?? addon.error);
  const cancelShown = busy && !removing && transfer?.event.stage !== 'finishing';
  const shortOfSpace = isShortOfSpace(actionable, addon, inputs.freeBytes, figures.requiredSpace);

  let action: ActionElement;
  if (busy && cancelShown) {
    action = { kind: 'cancel', label: inputs.cancelling ? 'Cancelling…' : 'Cancel', disabled: inputs.cancelling };
  } else if (busy) {
    action = { kind: 'working', label: removing ? 'Removing…' : 'Finishing…' };
  } else if (actionable) {
    const injectorBlocked = addon.id === INJECTOR_ID && inputs.injectorRunning;
    action = { kind: 'primary', disabled: locked || shortOfSpace || injectorBlocked };
  } else if (addon.status === 'locationRequired') {
    action = { kind: 'settings' };
  } else {
    action = { kind: 'static', tone: primary.label === 'Up to date' ? 'success' : 'muted' };
  }

  let injectorLabel = inputs.injectorRunning ? 'Stop Injector' : 'Start Injector';
  const injectorButton = injectorLabel;
  if (inputs.injectorWorking) injectorLabel = inputs.injectorRunning ? 'Stopping…' : 'Starting…';

  const partialLines = [
    'Partial install or update detected. Content already downloaded remains.',
    ...(hint ? [hint] : []),
    "Click 'Remove Partial Install' to remove the partially downloaded content.",
  ];
  const cancelLines = ['Operation cancelled.'];
  if (hint) cancelLines.push(primaryButton === 'Check and update' ? "Click 'Check and update' to start again." : hint);

  const hasConfiguredChannel = addon.configuredChannel !== null && addon.configuredChannel !== '';
  const bottomRow = busy ? null : addon.partialInstall ? 'partial' : managedInstall ? 'uninstall' : null;

  return {
    figures,
    managedInstall,
    sharingSimRunning,
    locked,
    actionable,
    primaryLabel: primary.label,
    primaryIcon: primary.icon,
    primaryButton,
    continueHint: hint,
    cancelNoted,
    shownError,
    errorTooltip: error === null ? addon.errorDetail : null,
    cancelShown,
    shortOfSpace,
    action,
    titleChannel: addon.channel !== 'stable' ? addon.channel : null,
    statusLine: addonStatusLine(addon),
    summaryLine: contentSummaryLine(addon),
    channelSwitch: hasConfiguredChannel ? { disabled: locked } : null,
    showSizeLine: actionable && addon.status !== 'unmanaged' && !busy,
    showTakeOver: addon.status === 'unmanaged' && !busy,
    partialLines: addon.partialInstall && !busy ? partialLines : null,
    cancelLines: cancelNoted && !addon.partialInstall && !busy ? cancelLines : null,
    showError: shownError !== null && shownError !== '' && !busy,
    injector: addon.injectorLaunchable && !busy
      ? {
          label: injectorLabel,
          button: injectorButton,
          start: !inputs.injectorRunning,
          working: inputs.injectorWorking,
          running: inputs.injectorRunning,
          disabled: inputs.injectorDisabled || inputs.injectorWorking,
          // Beside a mere label it is the card's main action, and takes the focus the card's
          // action slot lost (after the injector's own install, say).
          main: action.kind === 'static',
        }
      : null,
    setList:
      addon.status !== 'unmanaged' && addon.optionalSets.length > 0 ? { disabled: busy || locked } : null,
    sharedWarning: sharingSimRunning
      ? `${addon.sharedWith} is running and uses these files too. Close it before making changes.`
      : null,
    linkBlock:
      addon.crossSim && addon.status !== 'unavailable' && addon.status !== 'offline' && !busy
        ? { switchDisabled: disabled || addon.otherRunning }
        : null,
    showProgress: busy && !removing,
    bottomRow,
  };
}

export type CardView = ReturnType<typeof deriveCard>;
