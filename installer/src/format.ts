const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

// Rounds half-way values upward, as users read "2.25" as "2.3".
function roundHalfUp(value: number, decimals: number): number {
  const scale = 10 ** decimals;
  return Math.floor(value * scale + 0.5) / scale;
}

/** The one byte formatter of the interface: steps of 1024, one decimal below 10. */
export function formatBytes(bytes: number): string {
  if (bytes < 0) return `-${formatBytes(-bytes)}`;
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  const decimals = value < 10 ? 1 : 0;
  return `${roundHalfUp(value, decimals).toFixed(decimals)} ${UNITS[unit]}`;
}

export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return 'less than a minute left';
  const minutes = Math.floor(seconds / 60 + 0.5);
  if (minutes < 60) return `about ${minutes} min left`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min left`;
}

/** Item counts with the digit grouping of the user's locale. */
export function formatCount(count: number, locale?: string): string {
  return new Intl.NumberFormat(locale).format(count);
}
