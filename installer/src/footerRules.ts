import { formatBytes } from './format';

export function footerStatus(simRunning: boolean, freeBytes: number | null, shortName: string): string {
  if (simRunning) return `Close ${shortName} before installing or updating.`;
  const free = freeBytes === null ? 'free space unknown' : `${formatBytes(freeBytes)} free`;
  return `Ready: ${free}, ${shortName} is closed`;
}

export const GESTURE_WINDOW_MS = 1000;
export const GESTURE_CLICKS = 3;

/**
 * One click on the version text. Returns the click list to keep and whether the
 * developer gesture (three Ctrl+Shift clicks within a second) is complete.
 */
export function gestureClick(
  clicks: number[],
  modifiers: { ctrl: boolean; shift: boolean },
  now: number,
): { clicks: number[]; open: boolean } {
  if (!modifiers.ctrl || !modifiers.shift) return { clicks: [], open: false };
  const kept = [...clicks.filter((time) => now - time <= GESTURE_WINDOW_MS), now];
  if (kept.length >= GESTURE_CLICKS) return { clicks: [], open: true };
  return { clicks: kept, open: false };
}
