import type { AddonOverview, OptionalSet } from './types';
import { formatBytes, formatCount } from './format';
import { setDetail } from './labels';

export const MIN_SHOWN_CHANGE = 1_048_576;
export const WORKING_SPACE = 2_147_483_648;

export function installedSelection(sets: OptionalSet[]): string[] {
  return sets.filter((set) => set.selected).map((set) => set.id);
}

/** Compared between records to tell whether an update changed what is installed. */
export function selectionKey(sets: OptionalSet[]): string {
  return installedSelection(sets).join(',');
}

export function toggleSet(chosen: string[], id: string, on: boolean): string[] {
  const without = chosen.filter((c) => c !== id);
  return on ? [...without, id] : without;
}

export function isManagedInstall(addon: AddonOverview): boolean {
  return addon.installedVersion !== null && addon.status !== 'unmanaged';
}

const sum = (sets: OptionalSet[], pick: (set: OptionalSet) => number) =>
  sets.reduce((total, set) => total + pick(set), 0);

export interface SizeFigures {
  addedSets: OptionalSet[];
  removedSets: OptionalSet[];
  selectionChanged: boolean;
  downloadTotal: number;
  sizeWhenDone: number;
  sizeChange: number | null;
  sizeChangeText: string | null;
  installTotal: number;
  requiredSpace: number;
}

export function sizeChangeText(change: number | null): string | null {
  if (change === null) return null;
  if (change >= MIN_SHOWN_CHANGE) return `+${formatBytes(change)}`;
  if (change <= -MIN_SHOWN_CHANGE) return `frees ${formatBytes(-change)}`;
  return null;
}

export function sizeFigures(addon: AddonOverview, chosen: string[]): SizeFigures {
  const sets = addon.optionalSets;
  const addedSets = sets.filter((set) => !set.selected && chosen.includes(set.id));
  const removedSets = sets.filter((set) => set.selected && !chosen.includes(set.id));
  const managed = isManagedInstall(addon);
  const addedInstall = sum(addedSets, (s) => s.installBytes);
  const removedInstalled = sum(removedSets, (s) => s.installedBytes);
  const sizeWhenDone = addon.sizeAfter + addedInstall - removedInstalled;
  let sizeChange: number | null = null;
  if (managed) {
    sizeChange =
      addon.status === 'needsRepair'
        ? addon.installBytes + addedInstall - removedInstalled
        : sizeWhenDone - addon.installedBytes;
  }
  const installTotal = addon.installBytes + addedInstall;
  return {
    addedSets,
    removedSets,
    selectionChanged: managed && addedSets.length + removedSets.length > 0,
    downloadTotal: addon.downloadBytes + sum(addedSets, (s) => s.downloadBytes),
    sizeWhenDone,
    sizeChange,
    sizeChangeText: sizeChangeText(sizeChange),
    installTotal,
    requiredSpace: installTotal > 0 ? installTotal + WORKING_SPACE : 0,
  };
}

export function isShortOfSpace(
  actionable: boolean,
  addon: AddonOverview,
  freeBytes: number | null,
  requiredSpace: number,
): boolean {
  return actionable && addon.status !== 'unmanaged' && freeBytes !== null && requiredSpace > freeBytes;
}

export function spaceWarning(requiredSpace: number, freeBytes: number): string {
  return (
    `Not enough space on this drive: ${formatBytes(requiredSpace)} is needed (including 2 GB of working space) ` +
    `but only ${formatBytes(freeBytes)} is free. Free up at least ${formatBytes(requiredSpace - freeBytes)}, ` +
    'or choose a different folder in Settings.'
  );
}

/** The small muted line under a set's name. */
export function setDetailLine(set: OptionalSet, chosen: string[]): string {
  const parts: string[] = [];
  const detail = setDetail(set.id);
  if (detail) parts.push(detail);
  parts.push(`${formatCount(set.liveries)} liveries`);
  const inChosen = chosen.includes(set.id);
  const download = `+${formatBytes(set.downloadBytes)} download, +${formatBytes(set.installBytes)} on disk`;
  if (set.selected && !inChosen) parts.push(`removed on the next update, freeing ${formatBytes(set.installedBytes)}`);
  if (!set.selected && inChosen) parts.push(`added when you install or update: ${download}`);
  if (!set.selected && !inChosen) parts.push(download);
  return parts.join(' · ');
}

/** The size line's text, without the "Undo changes" button. */
export function sizeLine(figures: SizeFigures, managedInstall: boolean): string {
  let text = figures.downloadTotal > 0 ? `${formatBytes(figures.downloadTotal)} download · ` : '';
  text += `${formatBytes(figures.sizeWhenDone)} on disk when done`;
  if (managedInstall && figures.sizeChangeText) text += ` (${figures.sizeChangeText})`;
  return text;
}
