// A scripted stand-in for the desktop app's bridge, injected before the page loads. It
// records every command with its arguments and answers from `window.__FAKE__.answers`;
// an answer may be a function of the arguments, and `hold(cmd)` keeps the next call of a
// command open until the test settles it.

export const GIB = 1024 ** 3;

export function fakeBridge(state) {
  const fake = {
    calls: [],
    answers: state.answers,
    held: {},
    holding: new Set(),
    hold(cmd) {
      fake.holding.add(cmd);
    },
    settle(cmd, ok, value, newest) {
      const entry = newest ? fake.held[cmd].pop() : fake.held[cmd].shift();
      if (ok) entry.resolve(value);
      else entry.reject(value);
    },
    deliver(id, seq, message, end) {
      window.__VELKO__.deliver(id, seq, message, end);
    },
    of(cmd) {
      return fake.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  window.__FAKE__ = fake;
  window.__VELKO__ = {
    invoke(cmd, args) {
      fake.calls.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      if (fake.holding.has(cmd)) {
        fake.holding.delete(cmd);
        return new Promise((resolve, reject) => {
          (fake.held[cmd] ??= []).push({ resolve, reject });
        });
      }
      let answer = fake.answers[cmd];
      if (typeof answer === 'string' && answer.startsWith('fn:')) answer = new Function('args', answer.slice(3))(args);
      if (answer && answer.__fail !== undefined) return Promise.reject(answer.__fail);
      return Promise.resolve(answer === undefined ? null : answer);
    },
  };
}

export function sims() {
  return [
    {
      id: 'msfs2024',
      shortName: 'MSFS 2024',
      name: 'Microsoft Flight Simulator 2024',
      installs: [
        { sim: 'msfs2024', edition: 'store', community: 'C:\\Store\\Community', communityExists: true },
        { sim: 'msfs2024', edition: 'steam', community: 'C:\\Steam\\Community', communityExists: true },
      ],
      running: false,
    },
    { id: 'msfs2020', shortName: 'MSFS 2020', name: 'Microsoft Flight Simulator 2020', installs: [], running: true },
  ];
}

export function addon(over = {}) {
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
    optionalSets: [],
    location: 'C:\\Store\\Community\\velko-traffic-base',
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

export function injector(over = {}) {
  return addon({
    id: 'velko-traffic-injector',
    name: 'Zudodov Adaduzoz',
    description: 'The program that puts live traffic into the sim using the Base Models.',
    location: 'C:\\Store\\Community\\velko-traffic-injector',
    modelsTotal: 0,
    modelsInstalled: 0,
    liveriesTotal: 0,
    liveriesInstalled: 0,
    sizeAfter: GIB,
    installedBytes: GIB,
    injectorLaunchable: true,
    ...over,
  });
}

export function overview(addons, over = {}) {
  return {
    sims: sims(),
    addons,
    source: 'https://content.example.net',
    defaultSource: 'https://content.example.net',
    installRoot: 'C:\\Store\\Community',
    installTarget: { path: 'C:\\Store\\Community', kind: 'store' },
    preflight: { freeBytes: 300 * GIB, simRunning: false },
    appVersion: '1.0.1',
    ...over,
  };
}

export function settingsView(over = {}) {
  return {
    saved: { source: '', baseChannel: '', injectorChannel: '', appChannel: '', library: null, community: {} },
    activeOverrides: [],
    launchWarnings: [],
    defaultSource: 'https://content.example.net',
    defaultChannel: 'stable',
    locations: {},
    ...over,
  };
}

/** Answers for a quiet app: the given overview, no update, no injector. */
export function answers(over = {}) {
  return {
    overview: overview([addon(), injector()]),
    get_settings: settingsView(),
    check_app_update: { channel: 'stable', channelMissing: false, update: null },
    injector_running: false,
    ...over,
  };
}
