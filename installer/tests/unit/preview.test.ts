import { describe, expect, it } from 'vitest';
import { PreviewBackend, SAMPLE_COMMUNITY } from '../../src/preview';
import type { InstallProgress, Settings } from '../../src/types';

const GIB = 1024 ** 3;
const gib = (n: number) => Math.round(n * GIB);

/** Waits resolve at once; a hook runs before each wait so a test can cancel mid-way. */
function instantClock(random = 0.5, beforeWait: (count: number) => void = () => undefined) {
  let waits = 0;
  return {
    wait: async () => {
      beforeWait(++waits);
    },
    random: () => random,
  };
}

async function install(preview: PreviewBackend, sets: string[] | null) {
  const messages: InstallProgress[] = [];
  const result = await preview.handle('install_addon', { addon: 'velko-traffic-base', sets }, (m) =>
    messages.push(m as InstallProgress),
  );
  return { messages, result };
}

const base = (preview: PreviewBackend) => preview.overview().addons[0];

describe('preview backend', () => {
  it('lists the two Microsoft simulators and the two add-ons', () => {
    const overview = new PreviewBackend().overview();
    expect(overview.sims.map((s) => s.id)).toEqual(['msfs2024', 'msfs2020']);
    expect(overview.addons.map((a) => [a.id, a.status])).toEqual([
      ['velko-traffic-base', 'notInstalled'],
      ['velko-traffic-injector', 'unavailable'],
    ]);
    expect(overview.source).not.toBe(overview.defaultSource);
    expect(overview.preflight.freeBytes).toBe(gib(212));
  });

  it('simulates an install with the VATSIM set, then an uninstall clears it', async () => {
    const preview = new PreviewBackend(instantClock(0));
    const { messages, result } = await install(preview, ['vatsim']);
    const downloads = messages.filter((m) => m.stage === 'downloading');
    expect(downloads.length).toBe(Math.ceil(gib(8.9) / (180 * 1024 ** 2)));
    expect(downloads.at(-1)).toMatchObject({ doneBytes: gib(8.9), doneUnits: 2550 });
    expect(messages.filter((m) => m.stage === 'finishing').map((m) => m.doneUnits)).toEqual([0, 425, 850, 1275, 1700, 2125, 2550]);
    expect(result).toEqual({ version: '1.6.2', fetched: 2550, removed: 0, downloadedBytes: gib(8.9) });
    expect(base(preview)).toMatchObject({
      status: 'upToDate',
      installedVersion: '1.6.2',
      sizeAfter: gib(51.9),
      installedBytes: gib(51.9),
      optionalSets: [{ id: 'vatsim', selected: true, installedBytes: gib(9.4), downloadBytes: 0 }],
    });
    await install(preview, []);
    expect(base(preview).optionalSets[0].selected).toBe(false);
    await preview.handle('uninstall_addon', { addon: 'velko-traffic-base' });
    expect([base(preview).status, preview.sampleSets]).toEqual(['notInstalled', []]);
  });

  it('fails with "Cancelled" during the download and changes nothing', async () => {
    let preview!: PreviewBackend;
    preview = new PreviewBackend(
      instantClock(0.5, (n) => {
        if (n === 3) preview.cancelRequested = true;
      }),
    );
    const run = install(preview, ['vatsim']);
    await expect(run).rejects.toThrow('Cancelled');
    expect(base(preview).status).toBe('notInstalled');
  });

  it('ignores a cancellation during the finishing stage', async () => {
    let preview!: PreviewBackend;
    let finishingSeen = false;
    preview = new PreviewBackend(
      instantClock(0.99, () => {
        if (finishingSeen) preview.cancelRequested = true;
      }),
    );
    const messages: InstallProgress[] = [];
    await preview.handle('install_addon', { addon: 'velko-traffic-base', sets: null }, (m) => {
      messages.push(m as InstallProgress);
      if ((m as InstallProgress).stage === 'finishing') finishingSeen = true;
    });
    expect(base(preview).status).toBe('upToDate');
  });

  it('keeps saved settings and previews unsaved ones', async () => {
    const preview = new PreviewBackend();
    const saved: Settings = { ...preview.storedSettings, community: { msfs2024: 'E:\\Velko' } };
    await preview.handle('save_settings', { settings: saved });
    const view = (await preview.handle('get_settings', {})) as { saved: Settings };
    expect(view.saved.community).toEqual({ msfs2024: 'E:\\Velko' });

    const none = preview.locations({ ...saved, community: {} });
    expect([none.msfs2024.error, none.msfs2024.packagePath]).toEqual(['Choose an installation location in Settings.', null]);
    expect(none.msfs2020.error).toBe("We couldn't find MSFS 2020's Community folder. Choose it in Settings before continuing.");
    expect(none.msfs2020.addons).toEqual([]);

    const library = preview.locations({ ...saved, library: 'L:\\Lib', community: { msfs2024: SAMPLE_COMMUNITY } });
    expect([library.msfs2024.root, library.msfs2024.edition, library.msfs2020.root]).toEqual(['L:\\Lib', null, 'L:\\Lib']);

    const sample = preview.locations({ ...saved, community: { msfs2024: SAMPLE_COMMUNITY } });
    expect([sample.msfs2024.edition, sample.msfs2024.connections[0].status]).toEqual(['Store', 'selected']);
  });
});
