import { useEffect, useRef, type ReactNode, type Ref } from 'react';
import { LoaderCircle, Monitor, Moon, Sun } from '../icons';
import type { ThemeChoice } from '../theme';

export const THEME_ICONS: Record<ThemeChoice, typeof Monitor> = { system: Monitor, light: Sun, dark: Moon };

export function Spinner() {
  return <LoaderCircle className="icon spin" aria-hidden="true" />;
}

export function Switch(props: {
  inputRef?: Ref<HTMLInputElement>;
  checked: boolean;
  disabled?: boolean;
  onChange: (on: boolean) => void;
  children: ReactNode;
  detail?: ReactNode;
}) {
  return (
    <label className={`switch-row${props.disabled ? ' is-disabled' : ''}`}>
      <input
        ref={props.inputRef}
        type="checkbox"
        role="switch"
        className="switch-input"
        checked={props.checked}
        aria-checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.target.checked)}
      />
      <span className="switch-track" aria-hidden="true" />
      <span className="switch-text">
        <span className="switch-label">{props.children}</span>
        {props.detail}
      </span>
    </label>
  );
}

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), [href], [tabindex]:not([tabindex="-1"])';

/** A modal box over a dimmed backdrop; keeps keyboard focus inside while it is shown. */
export function Modal(props: { labelledBy: string; onBackdropPress?: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>(FOCUSABLE);
    (first ?? box.current)?.focus();
    return () => before?.focus?.();
  }, []);
  const keepFocus = (event: React.KeyboardEvent) => {
    if (event.key !== 'Tab' || !box.current) return;
    const items = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onBackdropPress?.();
      }}
    >
      <div
        ref={box}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={props.labelledBy}
        tabIndex={-1}
        onKeyDown={keepFocus}
      >
        {props.children}
      </div>
    </div>
  );
}

/** Calls the handler on Escape anywhere in the window while the component is shown. */
export function useEscape(handler: () => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}
