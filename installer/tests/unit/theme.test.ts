import { afterEach, describe, expect, it } from 'vitest';
import { readThemeChoice, resolveTheme, THEME_CYCLE } from '../../src/theme';

function withStorage(value: string | null | 'throws') {
  (globalThis as { window?: unknown }).window = {
    localStorage: {
      getItem: () => {
        if (value === 'throws') throw new Error('denied');
        return value;
      },
    },
  };
}

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe('theme choice', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['auto', 'system'],
    [null, 'system'],
    ['throws', 'system'],
  ])('stored %s reads as %s', (stored, choice) => {
    withStorage(stored);
    expect(readThemeChoice()).toBe(choice);
  });

  it('resolves the system choice from the preference, dark without one', () => {
    expect([resolveTheme('system', true), resolveTheme('system', false), resolveTheme('light', false)]).toEqual(['light', 'dark', 'light']);
  });

  it('cycles system, light, dark', () => {
    expect([THEME_CYCLE.system, THEME_CYCLE.light, THEME_CYCLE.dark]).toEqual(['light', 'dark', 'system']);
  });
});
