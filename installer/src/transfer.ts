import type { InstallProgress, ProgressStage } from './types';
import { formatBytes, formatCount, formatTimeLeft } from './format';

export interface Transfer {
  event: InstallProgress;
  bytesPerSecond: number | null;
  secondsLeft: number | null;
}

interface Sample {
  at: number;
  bytes: number;
  stage: ProgressStage;
  rate: number | null;
}

export const stageLabels: Record<ProgressStage, string> = {
  checking: 'Checking existing files',
  downloading: 'Downloading',
  finishing: 'Finishing up',
};

const RATE_WINDOW_MS = 1000;
const KEEP = 0.7;
// A download that got no byte for this long is stalled: the engine is waiting for the server or
// retrying, and sends nothing meanwhile.
const STALL_MS = 3000;

/**
 * Measures the transfer rate of the running install over windows of at least a second
 * and smooths it, so the figures don't flicker at the back end's message pace.
 */
export class TransferTracker {
  private sample: Sample | null = null;
  // When the byte count last went up (or the stage began).
  private movedAt = 0;
  transfer: Transfer | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  onProgress(event: InstallProgress): Transfer {
    const now = this.now();
    const sample = this.sample;
    const last = this.transfer?.event;
    if (!sample || sample.stage !== event.stage) {
      this.sample = { at: now, bytes: event.doneBytes, stage: event.stage, rate: null };
      this.movedAt = now;
    } else if (last && event.doneBytes > last.doneBytes) {
      // Bytes flow again after a stall: what the silent seconds pulled the rate down to says
      // nothing about the flow now, so it is measured afresh.
      if (now - this.movedAt >= STALL_MS) this.sample = { ...sample, at: now, bytes: event.doneBytes, rate: null };
      this.movedAt = now;
    }
    return this.publish(event, now);
  }

  /**
   * Called every half second or so while an install runs. A stalled transfer sends no messages, so
   * its silent seconds are measured here as if the last message came again: the rate falls
   * toward zero, and there is no time left to tell. Returns the new value, or null when nothing
   * changed.
   */
  tick(): Transfer | null {
    const now = this.now();
    const event = this.transfer?.event;
    if (!event || now - this.movedAt < STALL_MS) return null;
    const before = this.transfer;
    const after = this.publish(event, now);
    return after.bytesPerSecond === before?.bytesPerSecond && after.secondsLeft === before.secondsLeft ? null : after;
  }

  private publish(event: InstallProgress, now: number): Transfer {
    const sample = this.sample!;
    let rate = sample.rate;
    if (now - sample.at >= RATE_WINDOW_MS) {
      const measured = ((event.doneBytes - sample.bytes) * 1000) / (now - sample.at);
      if (measured < 0) {
        // The byte count went down: the download restarted, so earlier measurements
        // say nothing about the new run. Measure it from scratch.
        rate = null;
      } else {
        rate = sample.rate === null ? measured : KEEP * sample.rate + (1 - KEEP) * measured;
      }
      this.sample = { at: now, bytes: event.doneBytes, stage: event.stage, rate };
    }
    const stalled = now - this.movedAt >= STALL_MS;
    const secondsLeft =
      rate !== null && rate > 0 && !stalled ? (event.totalBytes - event.doneBytes) / rate : null;
    this.transfer = { event, bytesPerSecond: rate, secondsLeft };
    return this.transfer;
  }

  reset(): void {
    this.sample = null;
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
