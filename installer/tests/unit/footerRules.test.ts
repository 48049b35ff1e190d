import { describe, expect, it } from 'vitest';
import { footerStatus, gestureClick } from '../../src/footerRules';
import { simStatusLine } from '../../src/navRules';

const CS = { ctrl: true, shift: true };

function run(clicks: [number, { ctrl: boolean; shift: boolean }][]): boolean[] {
  let list: number[] = [];
  return clicks.map(([time, modifiers]) => {
    const next = gestureClick(list, modifiers, time);
    list = next.clicks;
    return next.open;
  });
}

describe('developer gesture', () => {
  it.each<[string, [number, { ctrl: boolean; shift: boolean }][], boolean[]]>([
    ['three quick clicks', [[0, CS], [400, CS], [900, CS]], [false, false, true]],
    ['too slow, then a fourth', [[0, CS], [600, CS], [1200, CS], [1500, CS]], [false, false, false, true]],
    ['the limit is inclusive', [[0, CS], [500, CS], [1000, CS]], [false, false, true]],
    ['Ctrl alone starts again', [[0, CS], [100, CS], [200, { ctrl: true, shift: false }], [300, CS], [400, CS]], [false, false, false, false, false]],
    ['three more after opening', [[0, CS], [1, CS], [2, CS], [3, CS], [4, CS], [5, CS]], [false, false, true, false, false, true]],
  ])('%s', (_, clicks, opens) => {
    expect(run(clicks)).toEqual(opens);
  });
});

describe('footer and navigation texts', () => {
  it.each<[boolean, number | null, string]>([
    [true, 5, 'Close MSFS 2024 before installing or updating.'],
    [false, 212 * 1024 ** 3, 'Ready: 212 GB free, MSFS 2024 is closed'],
    [false, null, 'Ready: free space unknown, MSFS 2024 is closed'],
  ])('sim running %s, free %s', (running, free, text) => {
    expect(footerStatus(running, free, 'MSFS 2024')).toBe(text);
  });

  const sim = (running: boolean, editions: string[]) => ({
    id: 'msfs2024',
    shortName: 'MSFS 2024',
    name: 'Microsoft Flight Simulator 2024',
    running,
    installs: editions.map((edition) => ({ edition, community: 'C', communityExists: true })),
  });
  it.each<[boolean, string[], string]>([
    [true, [], 'Running'],
    [false, [], 'Not found'],
    [false, ['store', 'steam'], 'MS Store + Steam'],
    [false, ['standalone'], 'Steam'],
  ])('simulator running %s with %o reads %s', (running, editions, text) => {
    expect(simStatusLine(sim(running, editions))).toBe(text);
  });
});
