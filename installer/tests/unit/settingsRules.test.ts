import { describe, expect, it } from 'vitest';
import { describeAddonFolder, fieldsetState, pathsMatch, saveEnabled, settingsChanged, withFolder } from '../../src/settingsRules';
import { channelField, channelNamesInvalid, channelOverrides, downloadComplete, updatePercent } from '../../src/dialogRules';
import type { Location, Settings, SimEntry } from '../../src/types';

const STORE = 'C:\\Store\\Community';
const STEAM = 'C:\\Steam\\Community';
const sim: SimEntry = {
  id: 'msfs2024',
  shortName: 'MSFS 2024',
  name: 'Microsoft Flight Simulator 2024',
  running: false,
  installs: [
    { edition: 'store', community: STORE, communityExists: true },
    { edition: 'steam', community: STEAM, communityExists: true },
    { edition: 'steam', community: 'C:\\Gone', communityExists: false },
  ],
};

function location(over: Partial<Location> = {}): Location {
  return {
    root: null,
    packagePath: null,
    exists: false,
    hasContent: false,
    isLink: false,
    edition: null,
    connections: [],
    error: null,
    validationError: null,
    addons: [],
    choices: [],
    ...over,
  };
}

describe('paths and folders', () => {
  it.each([
    ['C:\\Store\\Community', 'c:/store/community/', true],
    ['C:\\Store\\Community\\\\', 'C:\\STORE\\COMMUNITY', true],
    ['C:\\Store\\Community', 'C:\\Store\\Communit', false],
  ])('%s matches %s: %s', (a, b, match) => {
    expect(pathsMatch(a, b)).toBe(match);
  });

  it.each([
    [{ error: 'denied', exists: true }, 'denied'],
    [{ exists: true, isLink: true, packagePath: 'P' }, 'symbolic link to P'],
    [{ exists: true, packagePath: 'P' }, 'install found: P'],
    [{}, 'not found'],
  ])('folder %o is described as %s', (over, text) => {
    expect(describeAddonFolder({ name: 'Base Models', packagePath: null, exists: false, isLink: false, edition: null, error: null, ...over })).toBe(text);
  });

  it('an empty folder removes the simulator entry', () => {
    const settings = { community: { msfs2024: 'X', msfs2020: 'Y' } } as unknown as Settings;
    expect(withFolder(settings, 'msfs2024', '').community).toEqual({ msfs2020: 'Y' });
    expect(withFolder(settings, 'msfs2024', 'Z').community).toEqual({ msfs2024: 'Z', msfs2020: 'Y' });
  });

  it('choosing an edition and back leaves the record unchanged', () => {
    const saved = { source: '', baseChannel: '', injectorChannel: '', appChannel: '', library: null, community: { msfs2024: STORE } };
    const back = withFolder(withFolder(saved, 'msfs2024', STEAM), 'msfs2024', STORE);
    expect(settingsChanged(back, saved)).toBe(false);
    expect(settingsChanged(withFolder(saved, 'msfs2024', STEAM), saved)).toBe(true);
  });
});

describe('location block', () => {
  it.each<[string, string | undefined, Location | undefined, boolean, { selection: string | null; custom: boolean; edition?: string }]>([
    ['nothing chosen, back end reports an error', undefined, location({ root: null, error: 'choose' }), false, { selection: null, custom: false }],
    ['the back end found one usable folder', undefined, location({ root: STEAM }), false, { selection: STEAM, custom: false, edition: STEAM }],
    ['a saved folder that differs only in case and slashes', 'c:/store/community/', undefined, false, { selection: 'c:/store/community/', custom: false, edition: STORE }],
    ['a saved folder matching no edition', 'D:\\Mine', undefined, false, { selection: 'D:\\Mine', custom: true }],
    ['custom mode chosen with an edition folder typed', STORE, undefined, true, { selection: STORE, custom: true, edition: STORE }],
    ['a library in effect', undefined, location({ root: 'L:\\Lib' }), false, { selection: 'L:\\Lib', custom: true }],
  ])('%s', (_, folder, loc, flag, expected) => {
    const state = fieldsetState(sim, folder, loc, flag);
    expect(state.editions.length).toBe(2);
    expect(state.selection).toBe(expected.selection);
    expect(state.customMode).toBe(expected.custom);
    expect(state.matching?.community).toBe(expected.edition);
  });

  it('the current Location is the one whose root is the selection', () => {
    expect(fieldsetState(sim, 'D:\\Mine', location({ root: 'd:/mine' }), false).current).toBeDefined();
    expect(fieldsetState(sim, 'D:\\Other', location({ root: 'D:\\Mine' }), false).current).toBeUndefined();
  });

  it.each<[string, Partial<Parameters<typeof saveEnabled>[0]>, boolean]>([
    ['a clean change', {}, true],
    ['no change', { changed: false }, false],
    ['while checking', { checking: true }, false],
    ['with a preview error', { previewError: 'x' }, false],
    ['while busy', { busy: true }, false],
    ['with a validation error', { locations: { msfs2024: location({ validationError: 'bad' }) } }, false],
  ])('Save with %s: %s', (_, over, enabled) => {
    const base = { changed: true, saving: false, busy: false, checking: false, previewError: null, locations: { msfs2024: location() } };
    expect(saveEnabled({ ...base, ...over })).toBe(enabled);
  });
});

describe('dialog rules', () => {
  it.each([
    [['beta', ' dev_1 ', 'a-b'], false],
    [['', '', ''], false],
    [['my beta', '', ''], true],
    [['', 'bêta', ''], true],
  ])('channel names %o invalid: %s', (names, invalid) => {
    expect(channelNamesInvalid(names)).toBe(invalid);
  });

  it('lists only overrides that name a channel and shows "stable" as empty', () => {
    expect(channelOverrides(['--base-channel beta', 'VELKO_APP_CHANNEL=dev', '--source https://x', '--install-folder D:\\channel'])).toEqual([
      '--base-channel beta',
      'VELKO_APP_CHANNEL=dev',
      '--install-folder D:\\channel',
    ]);
    expect([channelField('stable', 'stable'), channelField('', 'stable'), channelField('beta', 'stable')]).toEqual(['', '', 'beta']);
  });

  it.each([
    [{ downloaded: 50, total: 200 }, 25, false],
    [{ downloaded: 300, total: 200 }, 100, true],
    [{ downloaded: 0, total: 0 }, 0, true],
    [{ downloaded: 10, total: null }, 0, false],
  ])('update progress %o: %d %%, complete %s', (progress, percent, complete) => {
    expect(updatePercent(progress)).toBe(percent);
    expect(downloadComplete(progress)).toBe(complete);
  });
});
