import type { InstallProgress, ProgressStage } from './types';
import { formatBytes, formatCount, formatTimeLeft } from './format';

export interface Transfer {
  event: InstallProgress;
  bytesPerSecond: number | null;
  secondsLeft: number | null;
}

// A message's byte count and when it came.
interface Point {
  at: number;
  bytes: number;
}

export const stageLabels: Record<ProgressStage, string> = {
  checking: 'Checking existing files',
  downloading: 'Downloading',
  finishing: 'Finishing up',
};

// The rate is the bytes of this many last milliseconds over them, silent ones included, so a slow
// download whose messages come seconds apart reads as steady as a fast one, a stall pulls it to zero
// within the window, and a flow that comes back shows within a few seconds.
const WINDOW_MS = 8000;
// Less than this since a stage began is too little to tell a rate from.
const FIRST_RATE_MS = 1000;

/** Measures the transfer rate of the running install, and from it the time left. */
export class TransferTracker {
  private stage: ProgressStage | null = null;
  // This stage's messages, oldest first, from the last one at or before the window's start: that
  // one gives the byte count when the window opens.
  private points: Point[] = [];
  transfer: Transfer | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  onProgress(event: InstallProgress): Transfer {
    const now = this.now();
    const last = this.points.at(-1);
    // A new stage, or a byte count that went down (the download restarted): what was measured
    // before says nothing about what comes now.
    if (event.stage !== this.stage || !last || event.doneBytes < last.bytes) {
      this.stage = event.stage;
      this.points = [];
    }
    this.points.push({ at: now, bytes: event.doneBytes });
    return this.publish(event, now);
  }

  /**
   * Called every half second while an install runs: a stalled download sends no messages, and its
   * silent seconds count all the same. Returns the new value, or null when nothing changed.
   */
  tick(): Transfer | null {
    const before = this.transfer;
    if (!before) return null;
    const after = this.publish(before.event, this.now());
    return after.bytesPerSecond === before.bytesPerSecond && after.secondsLeft === before.secondsLeft ? null : after;
  }

  private publish(event: InstallProgress, now: number): Transfer {
    const points = this.points;
    const start = Math.max(points[0].at, now - WINDOW_MS);
    while (points.length > 1 && points[1].at <= start) points.shift();
    const elapsed = now - start;
    // Before the first byte nothing flows yet to be measured, not even as zero.
    const rate =
      elapsed >= FIRST_RATE_MS && event.doneBytes > 0 ? ((event.doneBytes - points[0].bytes) * 1000) / elapsed : null;
    const secondsLeft = rate !== null && rate > 0 ? (event.totalBytes - event.doneBytes) / rate : null;
    this.transfer = { event, bytesPerSecond: rate, secondsLeft };
    return this.transfer;
  }

  reset(): void {
    this.stage = null;
    this.points = [];
    this.transfer = null;
  }
}

/** Percentage of one message, not yet clamped at 100. */
export function progressPercent(event: InstallProgress): number {
  if (event.stage !== 'finishing' && event.totalBytes > 0) {
    return (event.doneBytes / event.totalBytes) * 100;
  }
  if (event.totalUnits > 0) return (event.doneUnits / event.totalUnits) * 100;
  return 100;
}

export function shownPercent(event: InstallProgress): number {
  return Math.min(100, progressPercent(event));
}

/** The muted detail line under the progress bar. */
export function transferDetail(transfer: Transfer): string {
  const { event, bytesPerSecond, secondsLeft } = transfer;
  if (event.stage !== 'finishing' && event.totalBytes > 0) {
    const parts = [`${formatBytes(event.doneBytes)} of ${formatBytes(event.totalBytes)}`];
    if (bytesPerSecond !== null && bytesPerSecond >= 0) parts.push(`${formatBytes(bytesPerSecond)}/s`);
    if (secondsLeft !== null) parts.push(formatTimeLeft(secondsLeft));
    return parts.join(' · ');
  }
  return `${formatCount(event.doneUnits)} of ${formatCount(event.totalUnits)} items`;
}
