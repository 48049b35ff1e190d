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

/**
 * Measures the transfer rate of the running install over windows of at least a second
 * and smooths it, so the figures don't flicker at the back end's message pace.
 */
export class TransferTracker {
  private sample: Sample | null = null;
  transfer: Transfer | null = null;

  constructor(private readonly now: () => number = () => performance.now()) {}

  onProgress(event: InstallProgress): Transfer {
    const now = this.now();
    const sample = this.sample;
    let rate = sample && sample.stage === event.stage ? sample.rate : null;
    if (!sample || sample.stage !== event.stage) {
      this.sample = { at: now, bytes: event.doneBytes, stage: event.stage, rate: null };
    } else if (now - sample.at >= RATE_WINDOW_MS) {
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
    const secondsLeft =
      rate !== null && rate > 0 ? (event.totalBytes - event.doneBytes) / rate : null;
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
