import { useRef } from 'react';
import type { Overview, SimEntry } from '../types';
import { CircleCheck, TriangleAlert } from '../icons';
import { footerStatus, gestureClick } from '../footerRules';

export function StatusFooter(props: {
  overview: Overview;
  sim: SimEntry;
  appChannel: { channel: string; missing: boolean } | null;
  onDeveloper: () => void;
}) {
  const clicks = useRef<number[]>([]);
  const { preflight, source, defaultSource, appVersion } = props.overview;
  const status = footerStatus(preflight.simRunning, preflight.freeBytes, props.sim.shortName);
  const channel = props.appChannel && props.appChannel.channel !== 'stable' ? props.appChannel : null;

  const onGesture = (modifiers: { ctrl: boolean; shift: boolean }) => {
    const next = gestureClick(clicks.current, modifiers, Date.now());
    clicks.current = next.clicks;
    if (next.open) props.onDeveloper();
  };

  return (
    <footer className="status-footer">
      <p className={preflight.simRunning ? 'text-danger' : ''}>
        {preflight.simRunning ? (
          <TriangleAlert className="icon inline-icon" aria-hidden="true" />
        ) : (
          <CircleCheck className="icon inline-icon text-success" aria-hidden="true" />
        )}
        {status}
      </p>
      <p className="footer-right">
        {source !== defaultSource && <span className="text-danger">Source: {source} · </span>}
        <span className="version-text" onClick={(event) => onGesture({ ctrl: event.ctrlKey, shift: event.shiftKey })}>
          Installer v{appVersion}
        </span>
        {channel && (
          <span
            className="text-danger"
            title={
              channel.missing
                ? 'This app channel no longer exists. Clear it in the Developer dialog to get stable updates.'
                : 'App update channel'
            }
          >
            {' '}
            {channel.channel}
            {channel.missing ? ' (not found)' : ''}
          </span>
        )}
      </p>
    </footer>
  );
}
