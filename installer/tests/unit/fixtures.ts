import type { AddonOverview, OptionalSet } from '../../src/types';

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
  return {
    id: 'velko-traffic-base',
    name: 'Base Models',
    description: 'Aircraft models and liveries for the traffic.',
    status: 'upToDate',
    channel: 'stable',
    configuredChannel: null,
    useConfiguredChannel: true,
    installedChannel: 'stable',
    rollback: false,
    partialInstall: false,
    installedVersion: '1.6.2',
    latestVersion: '1.6.2',
    downloadBytes: 0,
    installBytes: 0,
    spaceNeeded: 0,
    sizeAfter: 40 * GIB,
    installedBytes: 40 * GIB,
    modelsInstalled: 61,
    modelsTotal: 61,
    liveriesInstalled: 2489,
    liveriesTotal: 2489,
    damagedUnits: 0,
    optionalSets: [vatsimSet(false)],
    location: 'D:\\Community\\velko-traffic-base',
    locationExists: true,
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
    ...over,
  };
}
