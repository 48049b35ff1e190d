import type { AppUpdateProgress } from './types';

const CHANNEL_NAME = /^[A-Za-z0-9_-]*$/;

export function channelNamesInvalid(names: string[]): boolean {
  return names.some((name) => !CHANNEL_NAME.test(name.trim()));
}

export function channelOverrides(activeOverrides: string[]): string[] {
  return activeOverrides.filter((text) => text.toLowerCase().includes('channel'));
}

/** A saved channel shows as an empty field when it is the default. */
export function channelField(saved: string | null | undefined, defaultChannel: string): string {
  return !saved || saved === defaultChannel ? '' : saved;
}

export function downloadComplete(progress: AppUpdateProgress | null): boolean {
  return progress !== null && progress.total !== null && progress.downloaded >= progress.total;
}

export function updatePercent(progress: AppUpdateProgress | null): number {
  if (!progress || progress.total === null || progress.total === 0) return 0;
  return Math.min(100, (progress.downloaded / progress.total) * 100);
}
