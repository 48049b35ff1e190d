import { useEffect, useRef, type ReactNode, type Ref } from 'react';
import { createPortal } from 'react-dom';
import { LoaderCircle, Monitor, Moon, Sun } from '../icons';
import type { ThemeChoice } from '../theme';

export const THEME_ICONS: Record<ThemeChoice, typeof Monitor> = { system: Monitor, light: Sun, dark: Moon };

export function Spinner() {
  return <LoaderCircle className="icon spin" aria-hidden="true" />;
}

export function Switch(props: {
  inputRef?: Ref<HTMLInputElement>;
  focusSlot?: string;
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
        data-focus-slot={props.focusSlot}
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

const CONTROLS = 'button:not([disabled]), input:not([disabled]), [href]';
const FOCUSABLE = `${CONTROLS}, [tabindex]:not([tabindex="-1"])`;

/**
 * A modal box over a dimmed backdrop. While it is shown the page behind it is inert, so nothing
 * there takes the focus or a press, and Tab goes round inside the box; with every control of the
 * box disabled (a check running) the box itself keeps the focus, and the page's focus watcher
 * hands it back to the control once that is enabled again.
 */
export function Modal(props: { labelledBy: string; onBackdropPress?: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    // The backdrop is drawn straight into the body, so everything else there is the page behind.
    const backdrop = box.current?.parentElement;
    const behind = Array.from(document.body.children).filter(
      (el): el is HTMLElement => el !== backdrop && el instanceof HTMLElement && !el.inert,
    );
    for (const el of behind) el.inert = true;
    const first = box.current?.querySelector<HTMLElement>(CONTROLS);
    (first ?? box.current)?.focus();
    return () => {
      for (const el of behind) el.inert = false;
      before?.focus?.();
    };
  }, []);
  const keepFocus = (event: React.KeyboardEvent) => {
    if (event.key !== 'Tab' || !box.current) return;
    const items = Array.from(box.current.querySelectorAll<HTMLElement>(FOCUSABLE));
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.shiftKey && at <= 0) {
      event.preventDefault();
      items[items.length - 1].focus();
    } else if (!event.shiftKey && at === items.length - 1) {
      event.preventDefault();
      items[0].focus();
    }
  };
  return createPortal(
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        if (event.target !== event.currentTarget) return;
        // A press outside the box leaves the focus in it.
        event.preventDefault();
        props.onBackdropPress?.();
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
    </div>,
    document.body,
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
