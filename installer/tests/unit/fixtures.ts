import type { AddonOverview, OptionalSet } from '../../src/types';
// The same record the browser tests answer with.
import { addon } from '../browser/fake.mjs';

export const MIB = 1024 ** 2;
export const GIB = 1024 ** 3;

export function vatsimSet(selected: boolean): OptionalSet {
  return {
    id: 'vatsim',
    liveries: 861,
    downloadBytes: selected ? 0 : Math.round(1.8 * GIB),
    installBytes: selected ? 0 : Math.round(9.4 * GIB),
    installedBytes: selected ? Math.round(9.4 * GIB) : 0,
    selected,
  };
}

/** An installed, up-to-date Base Models record; tests override what they look at. */
export function makeAddon(over: Partial<AddonOverview> = {}): AddonOverview {
  return addon({ optionalSets: [vatsimSet(false)], ...over }) as AddonOverview;
}
