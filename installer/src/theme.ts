import { useEffect, useState } from 'react';

export type ThemeChoice = 'system' | 'light' | 'dark';

const STORAGE_KEY = 'velko.theme';

export const THEME_CYCLE: Record<ThemeChoice, ThemeChoice> = {
  system: 'light',
  light: 'dark',
  dark: 'system',
};

export const THEME_LABELS: Record<ThemeChoice, string> = {
  system: 'System theme',
  light: 'Light theme',
  dark: 'Dark theme',
};

const systemLight: MediaQueryList | null =
  typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: light)')
    : null;

const watchers = new Set<(choice: ThemeChoice) => void>();

export function readThemeChoice(): ThemeChoice {
  try {
    const value = window.localStorage.getItem(STORAGE_KEY);
    if (value === 'light' || value === 'dark' || value === 'system') return value;
  } catch {
    // Storage may be unavailable; the system look is the default.
  }
  return 'system';
}

export function resolveTheme(choice: ThemeChoice, prefersLight: boolean): 'light' | 'dark' {
  if (choice === 'system') return prefersLight ? 'light' : 'dark';
  return choice;
}

export function applyTheme(choice: ThemeChoice): void {
  document.documentElement.setAttribute('data-theme', resolveTheme(choice, systemLight?.matches ?? false));
}

export function setThemeChoice(choice: ThemeChoice): void {
  try {
    window.localStorage.setItem(STORAGE_KEY, choice);
  } catch {
    // Not kept between runs, but still applied for this page.
  }
  applyTheme(choice);
  for (const watcher of watchers) watcher(choice);
}

/** The current choice, following every change and the system look while it is shown. */
export function useThemeChoice(): ThemeChoice {
  const [choice, setChoice] = useState<ThemeChoice>(readThemeChoice);
  useEffect(() => {
    watchers.add(setChoice);
    const onSystemChange = () => {
      if (readThemeChoice() === 'system') applyTheme('system');
    };
    systemLight?.addEventListener('change', onSystemChange);
    return () => {
      watchers.delete(setChoice);
      systemLight?.removeEventListener('change', onSystemChange);
    };
  }, []);
  return choice;
}
