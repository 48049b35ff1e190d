import { describe, expect, it } from 'vitest';
import { TransferTracker, progressPercent, shownPercent, transferDetail, type Transfer } from '../../src/transfer';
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
  it('measures from a second on, over the stage so far and then over its last seconds', () => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    // [time, doneBytes, expected rate]
    const steps: [number, number, number | null][] = [
      [0, 0, null],
      [500, 50 * MB, null],
      [999, 80 * MB, null],
      [1000, 100 * MB, 100 * MB],
      [1500, 150 * MB, 100 * MB],
      [2000, 300 * MB, 150 * MB],
      [8000, 400 * MB, 50 * MB],
      // The window has moved past the first two seconds' 300 MB.
      [10_000, 420 * MB, (120 * MB) / 8],
    ];
    for (const [time, bytes, rate] of steps) {
      clock.set(time);
      const transfer = tracker.onProgress(msg('downloading', bytes));
      if (rate === null) expect(transfer.bytesPerSecond, `at ${time} ms`).toBeNull();
      else expect(transfer.bytesPerSecond, `at ${time} ms`).toBeCloseTo(rate);
    }
    const last = tracker.transfer!;
    expect(last.secondsLeft).toBeCloseTo((580 * MB) / last.bytesPerSecond!);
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
    expect(tracker.onProgress(msg('downloading', 110 * MB)).bytesPerSecond).toBeCloseTo(50 * MB);
    clock.set(3000);
    expect(tracker.onProgress(msg('downloading', 110 * MB)).bytesPerSecond).toBeCloseTo((100 * MB) / 3);
  });

  // Each feed runs on a clock the test moves: a progress message per burst, and the shell's tick
  // every 500 ms between them. Each check reads what the card showed at every message and tick.
  interface Seen {
    at: number;
    rate: number | null;
    left: number | null;
    detail: string;
  }
  // Bursts of `bytes` every `every` ms from `from` to `to`, counting on from `base`.
  const bursts = (from: number, to: number, every: number, bytes: number, base = 0): [number, number][] =>
    Array.from({ length: Math.floor((to - from) / every) + 1 }, (_, i) => [from + i * every, base + (i + 1) * bytes]);
  const run = (messages: [number, number][], until: number, total: number): Seen[] => {
    const clock = fakeClock();
    const tracker = new TransferTracker(clock.read);
    const seen: Seen[] = [];
    const look = (at: number, transfer: Transfer | null) => {
      if (transfer) seen.push({ at, rate: transfer.bytesPerSecond, left: transfer.secondsLeft, detail: transferDetail(transfer) });
    };
    let next = 0;
    for (let at = 0; at <= until; at += 50) {
      clock.set(at);
      while (next < messages.length && messages[next][0] === at) {
        look(at, tracker.onProgress(msg('downloading', messages[next][1], total)));
        next++;
      }
      if (at % 500 === 0) {
        tracker.tick();
        look(at, tracker.transfer);
      }
    }
    return seen;
  };
  const near = (rate: number | null, target: number, within: number) => rate !== null && Math.abs(rate - target) <= within * target;
  it.each<[string, [number, number][], number, number, (seen: Seen[]) => void]>([
    ['256 KiB every 250 ms: about 1.0 MB/s and a time left from 2 s on', [[0, 0], ...bursts(250, 20_000, 250, 256 * KB)], 20_000, 1000 * MB, (seen) => {
      for (const s of seen.filter((s) => s.at >= 2000)) {
        expect(near(s.rate, MB, 0.2) && s.left !== null, `${s.detail} at ${s.at} ms`).toBe(true);
      }
    }],
    ['16 KiB every 4 s: from the third burst on, a rate of 2 to 8 KB/s and a time left at four ticks out of five, never 0 B/s', [[0, 0], ...bursts(4000, 60_000, 4000, 16 * KB)], 60_000, 7.5 * MB, (seen) => {
      const later = seen.filter((s) => s.at >= 12_000);
      const good = later.filter((s) => s.rate !== null && s.rate >= 2 * KB && s.rate <= 8 * KB && s.left !== null);
      expect(good.length / later.length, later.map((s) => s.detail).join('\n')).toBeGreaterThanOrEqual(0.8);
      expect(later.filter((s) => s.detail.includes(' 0 B/s'))).toEqual([]);
    }],
    ['1 MiB/s, then nothing: 10 s after the last byte no time left, and no rate or below a tenth of it', [[0, 0], ...bursts(250, 10_000, 250, 256 * KB)], 30_000, 1000 * MB, (seen) => {
      const was = seen.find((s) => s.at === 10_000)!.rate!;
      expect(near(was, MB, 0.2)).toBe(true);
      for (const s of seen.filter((s) => s.at >= 20_000)) {
        expect(s.left === null && (s.rate === null || s.rate < was / 10), `${s.detail} at ${s.at} ms`).toBe(true);
      }
    }],
    ['1 MiB/s again after 20 s of nothing: at least 0.5 MB/s within 5 s', [[0, 0], ...bursts(250, 5000, 250, 256 * KB), ...bursts(25_250, 40_000, 250, 256 * KB, 5 * MB)], 40_000, 1000 * MB, (seen) => {
      for (const s of seen.filter((s) => s.at >= 30_000)) expect(s.rate, `${s.detail} at ${s.at} ms`).toBeGreaterThanOrEqual(0.5 * MB);
    }],
    ['before the first byte: no rate', [[0, 0], ...bursts(10_000, 15_000, 250, 256 * KB)], 15_000, 1000 * MB, (seen) => {
      const before = seen.filter((s) => s.at < 10_000);
      expect(before.length).toBeGreaterThan(10);
      expect(before.filter((s) => s.rate !== null).map((s) => s.detail)).toEqual([]);
    }],
    ['a resumed install whose first message already counts 5 MB: no inflated rate', [[0, 5 * MB], ...bursts(250, 10_000, 250, 16 * KB, 5 * MB)], 10_000, 7.5 * MB, (seen) => {
      for (const s of seen) expect(s.rate === null || s.rate <= 64 * KB * 1.2, `${s.detail} at ${s.at} ms`).toBe(true);
      expect(seen.at(-1)!.detail).toBe('5.6 MB of 7.5 MB · 64 KB/s · less than a minute left');
    }],
  ])('shows for a feed of %s', (_, messages, until, total, check) => {
    check(run(messages, until, total));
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
