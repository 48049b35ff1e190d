import { useEffect, useId, useRef, useState } from 'react';
import type { AddonOverview } from '../types';
import type { Transfer } from '../transfer';
import { deriveCard, type PrimaryIcon } from '../cardRules';
import { installedSelection, selectionKey, sizeLine, spaceWarning } from '../sizes';
import { formatBytes } from '../format';
import {
  Ban,
  CircleCheck,
  Download,
  FolderSearch,
  HardDrive,
  Link,
  Play,
  RefreshCw,
  Square,
  Trash2,
  WifiOff,
  Wrench,
  X,
} from '../icons';
import { Spinner, Switch } from './common';
import { OptionalSetList } from './OptionalSetList';
import { TransferProgress } from './TransferProgress';

const PRIMARY_ICONS: Record<PrimaryIcon, typeof Download> = {
  folderSearch: FolderSearch,
  download: Download,
  wrench: Wrench,
  refresh: RefreshCw,
  check: CircleCheck,
  link: Link,
  wifiOff: WifiOff,
  ban: Ban,
};

export interface AddonCardProps {
  addon: AddonOverview;
  busy: boolean;
  transfer: Transfer | null;
  cancelling: boolean;
  removing: boolean;
  disabled: boolean;
  error: string | null;
  freeBytes: number | null;
  injectorRunning: boolean;
  injectorWorking: boolean;
  injectorDisabled: boolean;
  onPrimary: (button: string, adoptExisting: boolean, sets: string[] | null, confirmRollback: boolean) => void;
  onChannelChoice: (useConfigured: boolean) => void;
  onCancel: () => void;
  onUninstall: () => void;
  onRemovePartialInstall: () => void;
  onLink: (linked: boolean, button: string) => void;
  onOpenSettings: () => void;
  onInjector: (start: boolean, button: string) => void;
}

type Question = 'rollback' | 'uninstall' | 'partial' | 'unlink';

type FocusRef<T> = (el: T | null) => void;

/**
 * An open question: its text, the safe "Keep" button, then the confirm button given as child.
 * The text names the group, so a screen reader reads the question with the focused "Keep".
 */
function Confirm(props: {
  ruled: boolean;
  text: React.ReactNode;
  keep: string;
  keepRef: FocusRef<HTMLButtonElement>;
  onKeep: () => void;
  children: React.ReactNode;
}) {
  const textId = useId();
  return (
    <div className={props.ruled ? 'card-block ruled question' : 'question'} role="group" aria-labelledby={textId}>
      <div id={textId} className="question-text">
        {props.text}
      </div>
      <div className="button-row">
        <button ref={props.keepRef} type="button" className="btn btn-secondary" onClick={props.onKeep}>
          {props.keep}
        </button>
        {props.children}
      </div>
    </div>
  );
}

/** The small button of the bottom row that opens a removal question. */
function BottomButton(props: {
  buttonRef: FocusRef<HTMLButtonElement>;
  disabled: boolean;
  onClick: () => void;
  children: React.ReactNode;
}) {
  return (
    <div className="card-block ruled bottom-row">
      <button
        ref={props.buttonRef}
        type="button"
        className="btn-quiet"
        disabled={props.disabled}
        onClick={props.onClick}
      >
        <Trash2 className="icon icon-small" aria-hidden="true" />
        {props.children}
      </button>
    </div>
  );
}

export function AddonCard(props: AddonCardProps) {
  const { addon } = props;
  const titleId = useId();
  const [open, setOpen] = useState<Record<Question, boolean>>({
    rollback: false,
    uninstall: false,
    partial: false,
    unlink: false,
  });
  const key = selectionKey(addon.optionalSets);
  const [seenKey, setSeenKey] = useState(key);
  const [chosen, setChosen] = useState(() => installedSelection(addon.optionalSets));
  if (key !== seenKey) {
    // The installed selection changed (normally after the update that carried the choice out).
    setSeenKey(key);
    setChosen(installedSelection(addon.optionalSets));
  }
  // Opening or closing a question removes the focused control, so focus is moved by hand:
  // into an opened question (its safe button) and back to the control that opened a closed one.
  // When that control is gone or disabled (the confirmed operation runs), the page's focus
  // watcher (focus.ts) gives the focus to the card.
  const openers = useRef<Partial<Record<Question, HTMLButtonElement | HTMLInputElement | null>>>({});
  const keepers = useRef<Partial<Record<Question, HTMLButtonElement | null>>>({});
  const moveFocus = useRef<Question | null>(null);
  useEffect(() => {
    const q = moveFocus.current;
    if (q === null) return;
    moveFocus.current = null;
    const target = open[q] ? keepers.current[q] : openers.current[q];
    if (target && target.isConnected && !target.disabled) target.focus();
  });
  const ask = (q: Question, value: boolean) => {
    moveFocus.current = q;
    setOpen((prev) => ({ ...prev, [q]: value }));
  };
  const openerRef =
    (q: Question): FocusRef<HTMLButtonElement | HTMLInputElement> =>
    (el) => {
      openers.current[q] = el;
    };
  const keepProps = (q: Question) => ({
    keepRef: (el: HTMLButtonElement | null) => {
      keepers.current[q] = el;
    },
    onKeep: () => ask(q, false),
  });
  const view = deriveCard(props, chosen);
  const PrimaryIconView = PRIMARY_ICONS[view.primaryIcon];
  const other = addon.crossSim?.other ?? '';

  const pressPrimary = () => {
    if (addon.rollback) {
      ask('rollback', true);
      return;
    }
    const unmanaged = addon.status === 'unmanaged';
    props.onPrimary(view.primaryButton, unmanaged, unmanaged ? null : chosen, false);
  };

  const action = view.action;
  return (
    <section className="card addon-card" aria-labelledby={titleId} tabIndex={-1}>
      <div className="card-top">
        <div className="card-text">
          <h2 id={titleId} className={`card-title${view.titleChannel ? ' text-danger' : ''}`}>
            {addon.name}
            {view.titleChannel && <span className="title-channel"> ({view.titleChannel} channel)</span>}
          </h2>
          <p className="muted">{addon.description}</p>
          {view.channelSwitch && (
            <Switch
              checked={addon.useConfiguredChannel}
              disabled={view.channelSwitch.disabled}
              onChange={() => props.onChannelChoice(!addon.useConfiguredChannel)}
            >
              Use the {addon.configuredChannel} channel (this session only). Off compares against stable.
            </Switch>
          )}
          <p className="status-line">{view.statusLine}</p>
          {view.summaryLine && <p className="small muted">{view.summaryLine}</p>}
          {view.showSizeLine && (
            <p className="size-line small">
              <HardDrive className="icon inline-icon" aria-hidden="true" />
              <span>{sizeLine(view.figures, view.managedInstall)}</span>
              {view.figures.selectionChanged && (
                <button
                  type="button"
                  className="btn-link"
                  onClick={() => setChosen(installedSelection(addon.optionalSets))}
                >
                  Undo changes
                </button>
              )}
            </p>
          )}
          {view.shortOfSpace && props.freeBytes !== null && (
            <p className="text-danger small" role="alert">
              {spaceWarning(view.figures.requiredSpace, props.freeBytes)}
            </p>
          )}
          {addon.location !== null && (
            <p className="small muted one-line" title={addon.location}>
              Install Location: {addon.location}
              {addon.locationEdition !== null ? ` (${addon.locationEdition})` : ''}
            </p>
          )}
          {view.showTakeOver && (
            <p className="small">
              Check and update checks the files already installed and adds, replaces, or removes Velko content to
              bring it to the current version. From then on, this app keeps Velko up to date.
            </p>
          )}
          {view.partialLines && <WarningLines lines={view.partialLines} />}
          {view.cancelLines && <WarningLines lines={view.cancelLines} />}
          {view.showError && (
            <p className="text-danger error-line" role="alert" title={view.errorTooltip ?? undefined}>
              {view.shownError}
            </p>
          )}
        </div>
        <div className="card-actions">
          {action.kind === 'cancel' && (
            <button
              type="button"
              className="btn btn-secondary"
              data-focus-slot="action"
              disabled={action.disabled}
              onClick={props.onCancel}
            >
              <X className="icon" aria-hidden="true" />
              {action.label}
            </button>
          )}
          {action.kind === 'working' && (
            <span className="working-label">
              <Spinner />
              {action.label}
            </span>
          )}
          {action.kind === 'primary' && (
            <button
              ref={openerRef('rollback')}
              type="button"
              className="btn btn-primary"
              data-focus-slot="action"
              disabled={action.disabled}
              onClick={pressPrimary}
            >
              <PrimaryIconView className="icon" aria-hidden="true" />
              {view.primaryLabel}
            </button>
          )}
          {action.kind === 'settings' && (
            <button type="button" className="btn btn-secondary" data-focus-slot="action" onClick={props.onOpenSettings}>
              <FolderSearch className="icon" aria-hidden="true" />
              Choose in Settings
            </button>
          )}
          {action.kind === 'static' && (
            <span className={`static-label ${action.tone === 'success' ? 'text-success' : 'muted'}`}>
              <PrimaryIconView className="icon" aria-hidden="true" />
              {view.primaryLabel}
            </span>
          )}
          {view.injector && (
            <button
              type="button"
              className={`btn ${view.injector.running ? 'btn-danger' : 'btn-secondary'}`}
              data-focus-slot={view.injector.main ? 'action' : undefined}
              disabled={view.injector.disabled}
              onClick={() => props.onInjector(view.injector!.start, view.injector!.button)}
            >
              {view.injector.working ? (
                <Spinner />
              ) : view.injector.running ? (
                <Square className="icon" aria-hidden="true" />
              ) : (
                <Play className="icon" aria-hidden="true" />
              )}
              {view.injector.label}
            </button>
          )}
        </div>
      </div>

      {open.rollback && (
        <Confirm
          ruled
          text={`Roll back to stable? ${addon.name} is installed from the ${addon.installedChannel} channel. Installing the stable release replaces those files.`}
          keep={`Keep ${addon.installedChannel}`}
          {...keepProps('rollback')}
        >
          <button
            type="button"
            className="btn btn-primary"
            onClick={() => {
              ask('rollback', false);
              props.onPrimary('Roll back to stable', false, chosen, true);
            }}
          >
            Roll back to stable
          </button>
        </Confirm>
      )}

      {view.setList && (
        <OptionalSetList
          sets={addon.optionalSets}
          chosen={chosen}
          disabled={view.setList.disabled}
          onChange={setChosen}
        />
      )}

      {view.sharedWarning && (
        <p className="card-block text-danger" role="status">
          {view.sharedWarning}
        </p>
      )}

      {view.linkBlock && addon.crossSim && (
        <div className="card-block ruled">
          {open.unlink ? (
            <Confirm
              ruled={false}
              text={`Remove the link? ${addon.name} will no longer be available in this sim until you install it or link it again. The files installed for ${other} are not touched.`}
              keep="Keep it"
              {...keepProps('unlink')}
            >
              <button
                type="button"
                className="btn btn-danger"
                onClick={() => {
                  ask('unlink', false);
                  props.onLink(false, 'Remove link');
                }}
              >
                Remove link
              </button>
            </Confirm>
          ) : (
            <Switch
              inputRef={openerRef('unlink')}
              focusSlot="link"
              checked={addon.crossSim.linked}
              disabled={view.linkBlock.switchDisabled}
              onChange={() => {
                if (addon.crossSim!.linked) ask('unlink', true);
                else props.onLink(true, `Use the files installed for ${other}`);
              }}
              detail={
                <>
                  <span className="small muted line">
                    {addon.crossSim.linked
                      ? `Symbolic link to: ${addon.crossSim.target}`
                      : `Creates a symbolic link to the content installed for ${other}, to save disk space.`}
                  </span>
                  {addon.otherRunning && <span className="small text-danger line">Close {other} to change this.</span>}
                </>
              }
            >
              Use the files installed for {other}
            </Switch>
          )}
        </div>
      )}

      {view.showProgress && (
        <div className="card-block">
          <TransferProgress transfer={props.transfer} />
        </div>
      )}

      {view.bottomRow === 'partial' &&
        (open.partial ? (
          <Confirm
            ruled
            text={`Remove the partial install or update data for ${addon.name}? Only temporary download and staging files are removed. Any installed content and other files are kept.`}
            keep="Keep it"
            {...keepProps('partial')}
          >
            <button
              type="button"
              className="btn btn-danger"
              disabled={view.locked}
              onClick={() => {
                ask('partial', false);
                props.onRemovePartialInstall();
              }}
            >
              <Trash2 className="icon" aria-hidden="true" />
              Remove Partial Install
            </button>
          </Confirm>
        ) : (
          <BottomButton buttonRef={openerRef('partial')} disabled={view.locked} onClick={() => ask('partial', true)}>
            Remove Partial Install
          </BottomButton>
        ))}

      {view.bottomRow === 'uninstall' &&
        (open.uninstall ? (
          <Confirm
            ruled
            text={
              <>
                <span className="line">
                  Remove {addon.name} ({formatBytes(addon.installedBytes)}) from this PC? Only the files this app
                  installed are removed. Custom content should remain intact.
                </span>
                {addon.sharedWith !== null && (
                  <span className="line">The symbolic link for {addon.sharedWith} will also be removed.</span>
                )}
              </>
            }
            keep="Keep it"
            {...keepProps('uninstall')}
          >
            <button
              type="button"
              className="btn btn-danger"
              onClick={() => {
                ask('uninstall', false);
                props.onUninstall();
              }}
            >
              <Trash2 className="icon" aria-hidden="true" />
              Uninstall
            </button>
          </Confirm>
        ) : (
          <BottomButton
            buttonRef={openerRef('uninstall')}
            disabled={view.locked}
            onClick={() => ask('uninstall', true)}
          >
            Uninstall
          </BottomButton>
        ))}
    </section>
  );
}

function WarningLines({ lines }: { lines: string[] }) {
  return (
    <p className="notice text-warning" role="status">
      {lines.map((line) => (
        <span key={line} className="line">
          {line}
        </span>
      ))}
    </p>
  );
}
