import { describe, expect, it } from 'vitest';
import { isShortOfSpace, setDetailLine, sizeFigures, sizeLine, spaceWarning } from '../../src/sizes';
import { makeAddon, vatsimSet, GIB, MIB } from './fixtures';

describe('size figures', () => {
  it('a record without sets uses its own figures', () => {
    const addon = makeAddon({ status: 'notInstalled', installedVersion: null, downloadBytes: 5, sizeAfter: 40, optionalSets: [] });
    const f = sizeFigures(addon, []);
    expect([f.downloadTotal, f.sizeWhenDone, f.sizeChange, f.selectionChanged]).toEqual([5, 40, null, false]);
  });

  it('switching on the set before an install grows download, size and space', () => {
    const addon = makeAddon({
      status: 'notInstalled',
      installedVersion: null,
      downloadBytes: Math.round(7.3 * GIB),
      installBytes: Math.round(42.5 * GIB),
      sizeAfter: Math.round(42.5 * GIB),
      optionalSets: [vatsimSet(false)],
    });
    const f = sizeFigures(addon, ['vatsim']);
    expect(f.downloadTotal).toBe(Math.round(7.3 * GIB) + Math.round(1.8 * GIB));
    expect(f.sizeWhenDone).toBe(Math.round(42.5 * GIB) + Math.round(9.4 * GIB));
    expect(f.requiredSpace).toBe(Math.round(42.5 * GIB) + Math.round(9.4 * GIB) + 2 * GIB);
    expect(f.selectionChanged).toBe(false);
    expect(sizeLine(f, false)).toBe('9.1 GB download · 52 GB on disk when done');
    expect(setDetailLine(addon.optionalSets[0], ['vatsim'])).toBe(
      'Historic & Virtual Airline liveries · 861 liveries · added when you install or update: +1.8 GB download, +9.4 GB on disk',
    );
  });

  it('switching an installed set off frees its size and never runs short of space', () => {
    const addon = makeAddon({
      status: 'upToDate',
      sizeAfter: Math.round(51.9 * GIB),
      installedBytes: Math.round(51.9 * GIB),
      optionalSets: [vatsimSet(true)],
    });
    const f = sizeFigures(addon, []);
    expect(f.selectionChanged).toBe(true);
    expect(f.sizeChangeText).toBe('frees 9.4 GB');
    expect(f.requiredSpace).toBe(0);
    expect(sizeLine(f, true)).toBe('43 GB on disk when done (frees 9.4 GB)');
    expect(setDetailLine(addon.optionalSets[0], [])).toBe(
      'Historic & Virtual Airline liveries · 861 liveries · removed on the next update, freeing 9.4 GB',
    );
  });

  it.each([
    [MIB - 1, null],
    [MIB, '+1.0 MB'],
    [-MIB, 'frees 1.0 MB'],
    [-(MIB - 1), null],
  ])('a net change of %d bytes shows %s', (change, text) => {
    const addon = makeAddon({ status: 'updateAvailable', sizeAfter: 100 * GIB + change, installedBytes: 100 * GIB, optionalSets: [] });
    expect(sizeFigures(addon, []).sizeChangeText).toBe(text);
  });

  it('a repair counts what it writes', () => {
    const addon = makeAddon({ status: 'needsRepair', installBytes: 350 * MIB, sizeAfter: 10 * GIB, installedBytes: 10 * GIB, optionalSets: [] });
    expect(sizeFigures(addon, []).sizeChangeText).toBe('+350 MB');
  });

  it('a choice of sets is no change without a managed install', () => {
    const addon = makeAddon({ status: 'unmanaged', optionalSets: [vatsimSet(false)] });
    expect(sizeFigures(addon, ['vatsim']).selectionChanged).toBe(false);
  });

  it.each([
    ['equal is enough room', 10 * GIB, 12 * GIB, false],
    ['one byte more is short', 10 * GIB, 12 * GIB - 1, true],
    ['unknown free space is never short', 10 * GIB, null, false],
    ['nothing to write is never short', 0, 0, false],
  ])('space: %s', (_, installBytes, free, short) => {
    const addon = makeAddon({ status: 'notInstalled', installBytes, optionalSets: [] });
    const f = sizeFigures(addon, []);
    expect(isShortOfSpace(true, addon, free, f.requiredSpace)).toBe(short);
  });

  it('the space warning names what is needed, free and missing', () => {
    expect(spaceWarning(42 * GIB, 30 * GIB)).toBe(
      'Not enough space on this drive: 42 GB is needed (including 2 GB of working space) but only 30 GB is free. Free up at least 12 GB, or choose a different folder in Settings.',
    );
    expect(spaceWarning(12 * GIB, 12 * GIB - 1)).toContain('Free up at least 1 B,');
  });
});
