import { useState } from 'react';
import type { AppUpdateInfo, AppUpdateProgress } from '../types';
import { bridge, errorText } from '../bridge';
import { downloadComplete, updatePercent } from '../dialogRules';
import { formatBytes } from '../format';
import { Download } from '../icons';
import { Modal, useEscape } from './common';

export function AppUpdateDialog(props: {
  update: AppUpdateInfo;
  channel: string;
  busy: boolean;
  onLater: () => void;
}) {
  const { update } = props;
  const [progress, setProgress] = useState<AppUpdateProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const installing = progress !== null;
  const actionLabel = update.downgrade ? 'Switch now' : 'Update now';
  const percent = updatePercent(progress);

  const postpone = (button: 'Later' | 'Escape') => {
    bridge.dismissAppUpdate(button).catch(() => undefined);
    props.onLater();
  };
  useEscape(() => {
    if (!installing) postpone('Escape');
  });

  const install = async () => {
    setError(null);
    setProgress({ downloaded: 0, total: null });
    // A message that comes after the call has answered would bring back the progress
    // display, which has no button and ignores Escape, for a call that is over.
    let ended = false;
    try {
      await bridge.installAppUpdate(actionLabel, (message) => {
        if (!ended) setProgress(message);
      });
    } catch (reason) {
      setError(errorText(reason));
      setProgress(null);
    } finally {
      ended = true;
    }
  };

  return (
    <Modal labelledBy="update-title">
      <div className="dialog-body">
        <h2 id="update-title" className="dialog-title">
          <Download className="icon text-accent" aria-hidden="true" />
          {update.downgrade ? `Switch to stable version ${update.version}?` : 'Update available'}
          {props.channel !== 'stable' && <span className="pill text-danger">{props.channel}</span>}
        </h2>
        <p>
          {update.downgrade
            ? `You have Velko Installer ${update.currentVersion}. Switching installs stable version ${update.version}, which is older.`
            : `Velko Installer ${update.version} is available.`}
        </p>
        {update.notes && update.notes.trim() !== '' && (
          // A focusable region, so that the keyboard scrolls the notes too.
          <div className="release-notes muted" tabIndex={0} role="region" aria-label="Release notes">
            {update.notes}
          </div>
        )}
        {installing &&
          (downloadComplete(progress) ? (
            <p>Installing… a short progress window will appear and Velko Installer will reopen.</p>
          ) : (
            <div className="transfer">
              <div className="transfer-head">
                <span>Downloading</span>
                {progress.total !== null && <span className="figures">{Math.floor(percent)}%</span>}
              </div>
              <div
                className="progress-track"
                role="progressbar"
                aria-label="Downloading"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.floor(percent)}
              >
                <div className="progress-fill" style={{ width: `${percent}%` }} />
              </div>
              <p className="transfer-detail figures">
                {formatBytes(progress.downloaded)}
                {progress.total !== null ? ` of ${formatBytes(progress.total)}` : ''}
              </p>
            </div>
          ))}
        {props.busy && !installing && (
          <p className="small muted">
            An install, update or uninstall is running. {actionLabel} is available when it finishes.
          </p>
        )}
        {error !== null && (
          <p className="alert alert-danger preserve-lines" role="alert">
            {error}
          </p>
        )}
        {!installing && (
          <div className="button-row end">
            <button type="button" className="btn btn-secondary" onClick={() => postpone('Later')}>
              Later
            </button>
            <button type="button" className="btn btn-primary" data-focus-slot="action" disabled={props.busy} onClick={install}>
              {actionLabel}
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}
