import { describe, expect, it } from 'vitest';
import { addonStatusLine, buttonText, contentSummaryLine, deriveCard, type CardInputs } from '../../src/cardRules';
import { CANCELLED_NOTE } from '../../src/labels';
import type { AddonOverview } from '../../src/types';
import { makeAddon, vatsimSet, GIB } from './fixtures';

function inputs(addon: AddonOverview, over: Partial<CardInputs> = {}): CardInputs {
  return {
    addon,
    busy: false,
    transfer: null,
    cancelling: false,
    removing: false,
    disabled: false,
    error: null,
    freeBytes: 500 * GIB,
    injectorRunning: false,
    injectorWorking: false,
    injectorDisabled: false,
    ...over,
  };
}

const card = (addon: Partial<AddonOverview>, over: Partial<CardInputs> = {}, chosen?: string[]) => {
  const record = makeAddon(addon);
  return deriveCard(inputs(record, over), chosen ?? record.optionalSets.filter((s) => s.selected).map((s) => s.id));
};

describe('status line', () => {
  it.each<[Partial<AddonOverview>, string]>([
    [{ status: 'offline', installedVersion: '1.6.0' }, "v1.6.0 installed · couldn't check for updates"],
    [{ status: 'offline', installedVersion: null }, "Couldn't reach the download server"],
    [{ status: 'needsRepair', damagedUnits: 1 }, 'v1.6.2 installed · 1 item has missing or damaged files'],
    [{ status: 'needsRepair', damagedUnits: 1234 }, 'v1.6.2 installed · 1,234 items have missing or damaged files'],
    [{ status: 'shared', crossSim: null }, 'Uses the files installed for the other sim'],
    [{ status: 'shared', crossSim: { other: 'MSFS 2020', linked: true, target: 'X' } }, 'Uses the files installed for MSFS 2020'],
    [
      { status: 'unmanaged', foreignInstall: 'the FlyByWire Installer (v1.2.0)' },
      'Installed by the FlyByWire Installer (v1.2.0) · latest version 1.6.2',
    ],
    [{ status: 'unmanaged' }, "Velko files found that this app didn't install · latest version 1.6.2"],
    [{ status: 'updateAvailable', installedVersion: '1.6.0' }, 'v1.6.0 installed · v1.6.2 available'],
    [{ status: 'notInstalled' }, 'Not installed · latest version 1.6.2'],
    [{ status: 'locationRequired' }, 'Choose an installation location in Settings'],
  ])('%o reads %s', (addon, text) => {
    expect(addonStatusLine(makeAddon(addon))).toBe(text);
  });

  it('has no content summary without models', () => {
    expect(contentSummaryLine(makeAddon({ modelsTotal: 0, liveriesTotal: 5 }))).toBeNull();
    expect(contentSummaryLine(makeAddon({ status: 'notInstalled' }))).toBe('61 models · 2,489 liveries');
    expect(contentSummaryLine(makeAddon())).toBe('61 of 61 models · 2,489 liveries · 40 GB on disk');
  });
});

describe('primary action', () => {
  it.each([
    ['Install · 43 GB', 'Install'],
    ['Update · +1.8 GB', 'Update'],
    ['Repair · frees 1.0 GB', 'Repair'],
    ['Check and update', 'Check and update'],
  ])('the label %s sends %s', (label, button) => {
    expect(buttonText(label)).toBe(button);
  });

  it.each<[string, Partial<AddonOverview>, string[], string, string]>([
    ['unmanaged', { status: 'unmanaged' }, ['vatsim'], 'Check and update', "Click 'Check and update' to continue."],
    ['not installed', { status: 'notInstalled', installedVersion: null, sizeAfter: 43 * GIB }, [], 'Install · 43 GB', "Click 'Install' to continue installation."],
    ['damaged with a set change', { status: 'needsRepair', installBytes: 0 }, ['vatsim'], 'Repair · +9.4 GB', "Click 'Repair' to continue the repair."],
    ['update without a size change', { status: 'updateAvailable' }, [], 'Update', "Click 'Update' to continue the update."],
  ])('%s', (_, addon, chosen, label, hint) => {
    const view = card(addon, {}, chosen);
    expect(view.primaryLabel).toBe(label);
    expect(view.continueHint).toBe(hint);
  });

  it.each<[Partial<AddonOverview>, string, string]>([
    [{ status: 'upToDate' }, 'Up to date', 'success'],
    [{ status: 'shared' }, 'Shared', 'muted'],
    [{ status: 'offline' }, 'Offline', 'muted'],
    [{ status: 'unavailable' }, 'Unavailable', 'muted'],
  ])('a %o card shows the static label %s', (addon, label, tone) => {
    const view = card(addon);
    expect(view.primaryLabel).toBe(label);
    expect(view.action).toEqual({ kind: 'static', tone });
  });

  it('changing sets on an up-to-date install offers an update, undoing it takes it away', () => {
    expect(card({ status: 'upToDate' }, {}, ['vatsim']).primaryLabel).toBe('Update · +9.4 GB');
    expect(card({ status: 'upToDate' }, {}, []).actionable).toBe(false);
  });

  it.each<[string, Partial<AddonOverview>, Partial<CardInputs>, boolean]>([
    ['enabled by default', { status: 'notInstalled', installedVersion: null }, {}, false],
    ['disabled while another card works', { status: 'notInstalled', installedVersion: null }, { disabled: true }, true],
    ['disabled when short of space', { status: 'notInstalled', installedVersion: null, installBytes: 40 * GIB }, { freeBytes: 30 * GIB }, true],
    ['disabled while the sharing sim runs', { status: 'updateAvailable', sharedWith: 'MSFS 2020', otherRunning: true }, {}, true],
    ['the injector card while the injector runs', { id: 'velko-traffic-injector', status: 'updateAvailable' }, { injectorRunning: true }, true],
    ['the base card ignores the injector', { status: 'updateAvailable' }, { injectorRunning: true }, false],
  ])('primary button %s', (_, addon, over, disabled) => {
    expect(card(addon, over).action).toEqual({ kind: 'primary', disabled });
  });

  it('"Choose in Settings" stays enabled while locked', () => {
    expect(card({ status: 'locationRequired', installedVersion: null }, { disabled: true }).action).toEqual({ kind: 'settings' });
  });
});

describe('busy card', () => {
  const downloading = { event: { stage: 'downloading' as const, doneBytes: 1, totalBytes: 2, doneUnits: 0, totalUnits: 2 }, bytesPerSecond: null, secondsLeft: null };
  const finishing = { ...downloading, event: { ...downloading.event, stage: 'finishing' as const } };
  it.each<[string, Partial<CardInputs>, unknown]>([
    ['before the first message', { busy: true }, { kind: 'cancel', label: 'Cancel', disabled: false }],
    ['while downloading', { busy: true, transfer: downloading }, { kind: 'cancel', label: 'Cancel', disabled: false }],
    ['after Cancel', { busy: true, cancelling: true }, { kind: 'cancel', label: 'Cancelling…', disabled: true }],
    ['while finishing', { busy: true, transfer: finishing }, { kind: 'working', label: 'Finishing…' }],
    ['while removing', { busy: true, removing: true }, { kind: 'working', label: 'Removing…' }],
  ])('%s', (_, over, action) => {
    expect(card({ status: 'updateAvailable' }, over).action).toEqual(action);
  });

  it('hides notices, errors, the link block and the bottom row but keeps the space warning', () => {
    const view = card(
      { status: 'notInstalled', installedVersion: null, installBytes: 40 * GIB, partialInstall: true, error: 'x', crossSim: { other: 'MSFS 2020', linked: false, target: null } },
      { busy: true, freeBytes: GIB },
    );
    expect([view.partialLines, view.showError, view.linkBlock, view.bottomRow, view.showSizeLine]).toEqual([null, false, null, null, false]);
    expect(view.shortOfSpace).toBe(true);
    expect(view.setList).toEqual({ disabled: true });
  });
});

describe('messages and notices', () => {
  it('a card message hides the record error and its tooltip', () => {
    const view = card({ status: 'offline', error: 'record', errorDetail: 'detail' }, { error: 'card' });
    expect([view.shownError, view.errorTooltip]).toEqual(['card', null]);
    const plain = card({ status: 'offline', error: 'record', errorDetail: 'detail' });
    expect([plain.shownError, plain.errorTooltip]).toEqual(['record', 'detail']);
  });

  it.each<[string, Partial<AddonOverview>, string[] | null, string[] | null]>([
    ['cancelled update without partial data', { status: 'updateAvailable' }, ['Operation cancelled.', "Click 'Update' to continue the update."], null],
    ['cancelled take-over', { status: 'unmanaged' }, ['Operation cancelled.', "Click 'Check and update' to start again."], null],
    ['cancelled, now up to date', { status: 'upToDate' }, ['Operation cancelled.'], null],
    [
      'cancelled with partial data',
      { status: 'updateAvailable', partialInstall: true },
      null,
      [
        'Partial install or update detected. Content already downloaded remains.',
        "Click 'Update' to continue the update.",
        "Click 'Remove Partial Install' to remove the partially downloaded content.",
      ],
    ],
  ])('%s', (_, addon, cancelLines, partialLines) => {
    const view = card(addon, { error: CANCELLED_NOTE });
    expect(view.cancelLines).toEqual(cancelLines);
    expect(view.partialLines).toEqual(partialLines);
  });

  it('the cancellation note lets the record error through', () => {
    const view = card({ status: 'offline', error: 'offline!' }, { error: CANCELLED_NOTE });
    expect(view.shownError).toBe('offline!');
  });
});

describe('other controls', () => {
  it('the sharing sim disables what would change the shared files', () => {
    const view = card({ sharedWith: 'MSFS 2020', otherRunning: true, status: 'updateAvailable', configuredChannel: 'beta', crossSim: { other: 'MSFS 2020', linked: true, target: 'T' } });
    expect(view.sharedWarning).toBe('MSFS 2020 is running and uses these files too. Close it before making changes.');
    expect([view.locked, view.channelSwitch, view.setList, view.linkBlock]).toEqual([
      true,
      { disabled: true },
      { disabled: true },
      { switchDisabled: true },
    ]);
  });

  it('the other sim running alone only disables the link switch', () => {
    const view = card({ otherRunning: true, crossSim: { other: 'MSFS 2020', linked: false, target: null } });
    expect([view.locked, view.linkBlock]).toEqual([false, { switchDisabled: true }]);
  });

  it.each<[Partial<AddonOverview>, string | null]>([
    [{ partialInstall: true }, 'partial'],
    [{}, 'uninstall'],
    [{ status: 'offline', installedVersion: null }, null],
    [{ status: 'unmanaged' }, null],
  ])('bottom row for %o is %s', (addon, row) => {
    expect(card(addon).bottomRow).toBe(row);
  });

  it.each<[Partial<CardInputs>, string, boolean]>([
    [{}, 'Start Injector', false],
    [{ injectorRunning: true }, 'Stop Injector', false],
    [{ injectorWorking: true }, 'Starting…', true],
    [{ injectorRunning: true, injectorWorking: true }, 'Stopping…', true],
    [{ injectorDisabled: true }, 'Start Injector', true],
    [{ disabled: true }, 'Start Injector', false],
  ])('injector button with %o reads %s', (over, label, disabled) => {
    const view = card({ id: 'velko-traffic-injector', injectorLaunchable: true }, over);
    expect([view.injector?.label, view.injector?.disabled]).toEqual([label, disabled]);
  });

  it('no link block for unavailable or offline records', () => {
    const crossSim = { other: 'MSFS 2020', linked: false, target: null };
    expect(card({ status: 'unavailable', crossSim }).linkBlock).toBeNull();
    expect(card({ status: 'offline', crossSim }).linkBlock).toBeNull();
  });

  it('a channel other than stable is named in the title; no configured channel, no switch', () => {
    expect(card({ channel: 'beta' }).titleChannel).toBe('beta');
    expect(card({ configuredChannel: null }).channelSwitch).toBeNull();
  });

  it('the set list is absent for unmanaged content and without sets', () => {
    expect(card({ status: 'unmanaged', optionalSets: [vatsimSet(false)] }).setList).toBeNull();
    expect(card({ optionalSets: [] }).setList).toBeNull();
  });
});
