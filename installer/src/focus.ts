// When the control that has the keyboard focus is removed or disabled, the browser hands the
// focus to the page's body and the next Tab starts again at the top of the window. One watcher
// for the whole page puts it somewhere useful instead, in this order:
//   1. the control that took the lost one's place: an enabled control of the same
//      `data-focus-slot` in the same container (the card's Cancel for its main action);
//   2. that container, the nearest one around the lost control that can hold the focus (an
//      element with tabIndex -1: the card, the dialog box, the main area). The focus waits there
//      for what it lost: the control itself once it is enabled again, or the control that comes
//      back in its slot later (the main action after "Cancelling…"), unless the user has moved
//      on meanwhile.

const CONTAINER = '[tabindex="-1"]';
// Keys that move the focus or scroll. A key that does neither where the focus waits (Escape or
// Enter that a busy dialog ignores, a letter typed where no field takes it) leaves the wait be.
const MOVING_KEYS = new Set(['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'PageUp', 'PageDown', 'Home', 'End']);
const CONTROL = 'a[href], button, input, select, textarea, label, [contenteditable], [tabindex]:not([tabindex="-1"])';

const disabled = (el: Element) => el.matches(':disabled');

function ancestors(el: HTMLElement): HTMLElement[] {
  const chain: HTMLElement[] = [];
  for (let up = el.parentElement; up; up = up.parentElement) chain.push(up);
  return chain;
}

function successor(lost: HTMLElement, place: HTMLElement | undefined): HTMLElement | null {
  const slot = lost.dataset.focusSlot;
  if (!slot || !place?.isConnected) return null;
  const peers = place.querySelectorAll<HTMLElement>(`[data-focus-slot="${slot}"]`);
  return Array.from(peers).find((el) => el !== lost && !disabled(el)) ?? null;
}

interface Waiting {
  control: HTMLElement;
  // The container whose slot the control held; none when every container around it is gone.
  place: HTMLElement | undefined;
  home: HTMLElement;
}

/** The control that takes the focus back now, or null while there is none. */
const comeBack = ({ control, place }: Waiting) =>
  control.isConnected && !disabled(control) ? control : successor(control, place);

/** Nothing can come back: the control is gone and left no slot to fill. */
const hopeless = ({ control, place }: Waiting) =>
  !control.isConnected && !(control.dataset.focusSlot && place?.isConnected);

/**
 * Whether a key, the wheel or a press means the user went on. A key does when it moves the focus
 * or scrolls; the wheel scrolls; a press always puts the user somewhere of their own choosing,
 * text included. What the page refused (a Tab that a busy dialog keeps, a press beside a dialog)
 * moved nothing.
 */
function wentOn(event: Event): boolean {
  if (event.defaultPrevented) return false;
  if (!(event instanceof KeyboardEvent)) return true;
  if (MOVING_KEYS.has(event.key)) return true;
  // Space scrolls unless a control takes it (a button presses, a field types it).
  return event.key === ' ' && !(event.target as HTMLElement).matches(CONTROL);
}

/**
 * Starts watching; `pageHome` gives the container of last resort (the main area). Returns the
 * function that stops the watcher.
 */
export function keepFocus(pageHome: () => HTMLElement | null): () => void {
  let last: HTMLElement | null = null;
  // Taken when the control gets the focus: once it is removed, its own parents are detached too.
  let chain: HTMLElement[] = [];
  let waiting: Waiting | null = null;

  const onFocusIn = (event: FocusEvent) => {
    const target = event.target as HTMLElement;
    if (waiting && target !== waiting.home) waiting = null;
    last = target;
    chain = ancestors(target);
  };
  // The user clicked somewhere that takes no focus, or left the window: nothing was lost.
  const onFocusOut = (event: FocusEvent) => {
    const target = event.target as HTMLElement;
    if (event.relatedTarget !== null) return;
    queueMicrotask(() => {
      if (target === last && target.isConnected && !disabled(target)) last = null;
    });
  };
  // A key that moves something, the wheel or a press while the focus waits is the user going on
  // from where the focus is, scrolling the main area or reading its text, say; taking the focus
  // away afterwards would undo that. Scroll events themselves don't tell: the page's own changes
  // scroll too, when a reload shortens it.
  const onInput = (event: Event) => {
    if (waiting && wentOn(event)) waiting = null;
  };

  const check = () => {
    const active = document.activeElement;
    if (waiting) {
      const back = comeBack(waiting);
      if (back) {
        if (active === waiting.home) back.focus();
        waiting = null;
      } else if (hopeless(waiting)) waiting = null;
    }
    const lost = last;
    if (!lost || (active !== lost && active !== document.body && active !== null)) return;
    const gone = !lost.isConnected;
    if (!gone && !disabled(lost)) return;
    // Read before anything takes the focus: that replaces the chain with its own.
    const place = chain.find((el) => el.isConnected && el.matches(CONTAINER));
    const next = successor(lost, place);
    if (next) {
      next.focus();
      return;
    }
    const home = place ?? pageHome();
    if (!home?.isConnected) return;
    const lostPlace = { control: lost, place, home };
    home.focus();
    if (!hopeless(lostPlace)) waiting = lostPlace;
  };

  // Called after each change of the page, once the drawing that made it is complete.
  const observer = new MutationObserver(check);
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
  // Heard last, after the page's own handlers had their say.
  const inputs = ['keydown', 'wheel', 'mousedown'] as const;
  document.addEventListener('focusin', onFocusIn);
  document.addEventListener('focusout', onFocusOut);
  for (const input of inputs) document.addEventListener(input, onInput);
  return () => {
    observer.disconnect();
    document.removeEventListener('focusin', onFocusIn);
    document.removeEventListener('focusout', onFocusOut);
    for (const input of inputs) document.removeEventListener(input, onInput);
  };
}
