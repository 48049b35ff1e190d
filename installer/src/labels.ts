// Small shared tables and texts of the interface.

export const CANCELLED_NOTE = 'Operation cancelled.';

export const OPTIONAL_SET_LABELS: Record<string, { name: string; detail: string }> = {
  vatsim: { name: 'VATSIM add-on', detail: 'Historic & Virtual Airline liveries' },
  additional: { name: 'VATSIM add-on', detail: 'Historic & Virtual Airline liveries' },
};

export function setDisplayName(id: string): string {
  return OPTIONAL_SET_LABELS[id]?.name ?? id.charAt(0).toUpperCase() + id.slice(1);
}

export function setDetail(id: string): string | null {
  return OPTIONAL_SET_LABELS[id]?.detail ?? null;
}

/** A failure as text, unchanged. */
export function failureText(reason: unknown): string {
  return String(reason);
}

/** A failure as the cards and the update dialog show it: one leading "Error: " removed. */
export function errorText(reason: unknown): string {
  const text = String(reason);
  return text.startsWith('Error: ') ? text.slice('Error: '.length) : text;
}

