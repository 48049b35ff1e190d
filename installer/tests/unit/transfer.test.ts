import { describe, expect, it } from 'vitest';
import { TransferTracker, progressPercent, shownPercent, transferDetail } from '../../src/transfer';
import type { InstallProgress, ProgressStage } from '../../src/types';

const KB = 1024;
const MB = 1024 ** 2;

function fakeClock() {
  let now = 0;
  return { read: () => now, set: (ms: number) => (now = ms) };
}

const msg = (stage: ProgressStage, doneBytes: number, totalBytes = 1000 * MB, doneUnits = 0, totalUnits = 100): InstallProgress => ({
  stage,
  doneBytes,
  totalBytes,
  doneUnits,
  totalUnits,
});

describe('TransferTracker', () => {
  it('measures once a second, takes the first measurement as is and smooths later ones', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    // [time, doneBytes, expected rate]
    const steps: [number, number, number | null][] = [
      [0, 0, null],
      [500, 50 * MB, null],
      [999, 80 * MB, null],
      [1000, 100 * MB, 100 * MB],
      [1500, 150 * MB, 100 * MB],
      [2000, 300 * MB, 0.7 * 100 * MB + 0.3 * 200 * MB],
    ];
    for (const [time, bytes, rate] of steps) {
      clock.set(time);
      const transfer = tracker.onProgress(msg('downloading', bytes));
      if (rate === null) expect(transfer.bytesPerSecond).toBeNull();
      else expect(transfer.bytesPerSecond).toBeCloseTo(rate);
    }
    const last = tracker.transfer!;
    expect(last.secondsLeft).toBeCloseTo((700 * MB) / last.bytesPerSecond!);
  });

  it('measures a new stage from scratch', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    tracker.onProgress(msg('downloading', 0));
    clock.set(1000);
    expect(tracker.onProgress(msg('downloading', 100 * MB)).bytesPerSecond).toBe(100 * MB);
    clock.set(3000);
    const finishing = tracker.onProgress(msg('finishing', 0, 0, 10));
    expect(finishing.bytesPerSecond).toBeNull();
    expect(finishing.secondsLeft).toBeNull();
  });

  it.each([
    ['a zero measurement as 0 B/s without time left', 10 * MB, 10 * MB, 1000 * MB, '10 MB of 1000 MB · 0 B/s'],
    // A resumed install's first message already holds what the staging folder kept.
    ['the rate after a resume from the bytes transferred alone', 5.5 * MB, 5.5 * MB + 64 * KB, 9.5 * MB, '5.6 MB of 9.5 MB · 64 KB/s · about 1 min left'],
  ])('shows %s', (_, first, second, total, detail) => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    tracker.onProgress(msg('downloading', first, total));
    clock.set(1000);
    expect(transferDetail(tracker.onProgress(msg('downloading', second, total)))).toBe(detail);
  });

  it('pulls the rate down on a stall', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    tracker.onProgress(msg('downloading', 10 * MB));
    clock.set(1000);
    expect(tracker.onProgress(msg('downloading', 10 * MB)).bytesPerSecond).toBe(0);
    clock.set(2000);
    tracker.onProgress(msg('downloading', 110 * MB));
    clock.set(3000);
    expect(tracker.onProgress(msg('downloading', 110 * MB)).bytesPerSecond).toBeCloseTo(0.7 * 30 * MB);
  });

  it('lets the silent seconds of a stalled download pull the rate toward zero, and measures afresh when bytes flow again', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    tracker.onProgress(msg('downloading', 0));
    clock.set(1000);
    tracker.onProgress(msg('downloading', 4 * MB));
    // [time, what happens, expected detail line]
    const steps: [number, InstallProgress | 'tick', string | null][] = [
      [2000, msg('downloading', 8 * MB), '8.0 MB of 1000 MB · 4.0 MB/s · about 4 min left'],
      [4000, 'tick', null],
      [4900, 'tick', null],
      [5000, 'tick', '8.0 MB of 1000 MB · 2.8 MB/s'],
      [6000, 'tick', '8.0 MB of 1000 MB · 2.0 MB/s'],
      [7000, 'tick', '8.0 MB of 1000 MB · 1.4 MB/s'],
      [9200, msg('downloading', 9 * MB), '9.0 MB of 1000 MB'],
      [10200, msg('downloading', 11 * MB), '11 MB of 1000 MB · 2.0 MB/s · about 8 min left'],
      [11200, 'tick', null],
    ];
    for (const [time, step, detail] of steps) {
      clock.set(time);
      const transfer = step === 'tick' ? tracker.tick() : tracker.onProgress(step);
      expect(transfer && transferDetail(transfer), `at ${time} ms`).toBe(detail);
    }
  });

  it('has nothing to age before the first message and after reset', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    clock.set(10_000);
    expect(tracker.tick()).toBeNull();
    tracker.onProgress(msg('downloading', 0));
    tracker.reset();
    clock.set(20_000);
    expect(tracker.tick()).toBeNull();
  });

  it('never shows a negative rate when the byte count goes down', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    tracker.onProgress(msg('downloading', 500 * MB));
    clock.set(1000);
    tracker.onProgress(msg('downloading', 600 * MB));
    clock.set(2000);
    const restarted = tracker.onProgress(msg('downloading', 20 * MB));
    expect(restarted.bytesPerSecond).toBeNull();
    expect(restarted.secondsLeft).toBeNull();
    expect(transferDetail(restarted)).toBe('20 MB of 1000 MB');
    clock.set(3000);
    expect(tracker.onProgress(msg('downloading', 70 * MB)).bytesPerSecond).toBe(50 * MB);
  });

  it('forgets everything on reset', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    tracker.onProgress(msg('downloading', 0));
    tracker.reset();
    expect(tracker.transfer).toBeNull();
    clock.set(5000);
    expect(tracker.onProgress(msg('downloading', 100 * MB)).bytesPerSecond).toBeNull();
  });
});

describe('progress figures', () => {
  it.each([
    ['bytes outside finishing', msg('downloading', 250, 1000, 1, 4), 25],
    ['units while finishing, even with bytes', msg('finishing', 250, 1000, 3, 4), 75],
    ['units when there are no bytes', msg('checking', 0, 0, 1, 2), 50],
    ['100 when there is nothing to count', msg('checking', 0, 0, 0, 0), 100],
  ])('percent follows %s', (_, event, percent) => {
    expect(progressPercent(event)).toBe(percent);
  });

  it('never shows more than 100 %', () => {
    expect(shownPercent(msg('finishing', 0, 0, 5, 4))).toBe(100);
  });

  it.each([
    ['bytes form with rate and time', { event: msg('downloading', 1.2 * 1024 * MB, 8.9 * 1024 * MB), bytesPerSecond: 50 * MB, secondsLeft: 30 }, '1.2 GB of 8.9 GB · 50 MB/s · less than a minute left'],
    ['bytes form on a first message', { event: msg('downloading', 1.2 * 1024 * MB, 8.9 * 1024 * MB), bytesPerSecond: null, secondsLeft: null }, '1.2 GB of 8.9 GB'],
    ['items form while finishing', { event: msg('finishing', 5, 10, 1234, 2550), bytesPerSecond: 5, secondsLeft: 1 }, '1,234 of 2,550 items'],
    ['items form with nothing to count', { event: msg('checking', 0, 0, 0, 0), bytesPerSecond: null, secondsLeft: null }, '0 of 0 items'],
  ])('detail line: %s', (_, transfer, text) => {
    expect(transferDetail(transfer)).toBe(text);
  });
});
