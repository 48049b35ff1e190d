import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Location, Settings, SettingsView, SimEntry } from '../types';
import { bridge, failureText, HELP_LINKS } from '../bridge';
import { ExternalLink, Folder } from '../icons';
import { setThemeChoice, useThemeChoice, type ThemeChoice } from '../theme';
import {
  describeAddonFolder,
  editionLabel,
  fieldsetState,
  pathsMatch,
  saveEnabled,
  settingsChanged,
  withFolder,
} from '../settingsRules';
import { THEME_ICONS } from './common';

const PREVIEW_DELAY_MS = 200;

const THEME_OPTIONS: { id: ThemeChoice; label: string }[] = [
  { id: 'system', label: 'System' },
  { id: 'light', label: 'Light' },
  { id: 'dark', label: 'Dark' },
];

function SettingsSection(props: { title: string; description?: string; children: ReactNode }) {
  const id = `section-${props.title.replace(/\W+/g, '-').toLowerCase()}`;
  return (
    <section className="card settings-section" role="region" aria-labelledby={id}>
      <h2 id={id} className="section-title">
        {props.title}
      </h2>
      {props.description && <p className="small muted">{props.description}</p>}
      <div className="section-body">{props.children}</div>
    </section>
  );
}

function OptionRow(props: {
  group: string;
  checked: boolean;
  onChange: () => void;
  label: string;
  hint?: ReactNode;
}) {
  return (
    <label className="option-row">
      <input type="radio" name={props.group} checked={props.checked} onChange={props.onChange} />
      <span>
        <span className="option-label">{props.label}</span>
        {props.hint && <span className="small muted option-hint">{props.hint}</span>}
      </span>
    </label>
  );
}

function LocationFieldset(props: {
  sim: SimEntry;
  folder: string | undefined;
  setFolder: (folder: string | null) => void;
  location: Location | undefined;
  checking: boolean;
  validationError: string | null;
}) {
  const { sim, location, checking, validationError } = props;
  const [initial] = useState(() => fieldsetState(sim, props.folder, location, false));
  const [customText, setCustomText] = useState(initial.customSelection ? (initial.selection ?? '') : '');
  const [customFlag, setCustomFlag] = useState(initial.customSelection);
  const state = fieldsetState(sim, props.folder, location, customFlag);
  const { editions, selection, matching, customMode, current } = state;
  const group = `location-${sim.id}`;
  const rootMatches = selection !== null && !!location?.root && pathsMatch(location.root, selection);

  const browse = async () => {
    try {
      const folder = await bridge.pickFolder(
        `Choose the folder for Velko (${sim.shortName})`,
        customText || matching?.community || null,
      );
      if (!folder) return;
      setCustomText(folder);
      setCustomFlag(true);
      props.setFolder(folder);
    } catch {
      // The dialog could not be shown; nothing was chosen.
    }
  };

  return (
    <fieldset className="location-fieldset">
      <legend className="fieldset-legend">{sim.shortName}</legend>
      {editions.length === 0 && selection === null && (
        <p className="alert alert-danger" role="alert">
          No Community folder was found for {sim.shortName}. If the sim is installed, choose its Community folder
          below.
        </p>
      )}
      {selection === null && editions.length > 0 && !customMode && (
        <p className="alert alert-warning" role="alert">
          Edition selection required. Choose which copy of {sim.shortName} this installer should use.
        </p>
      )}
      {editions.map((edition) => {
        const choice = location?.choices.find((c) => pathsMatch(c.community, edition.community));
        return (
          <OptionRow
            key={edition.community}
            group={group}
            checked={!customMode && matching === edition}
            onChange={() => {
              setCustomFlag(false);
              props.setFolder(edition.community);
            }}
            label={`Use the ${editionLabel(edition)} edition's Community folder`}
            hint={
              <>
                <span className="line">Community: {edition.community}.</span>
                {choice?.addons.map((addon) => (
                  <span key={addon.name} className="line">
                    {addon.name}: {describeAddonFolder(addon)}
                  </span>
                ))}
              </>
            }
          />
        );
      })}
      <OptionRow
        group={group}
        checked={customMode}
        onChange={() => {
          setCustomFlag(true);
          props.setFolder(customText === '' ? null : customText);
        }}
        label="Use a custom folder"
        hint="Choose a parent folder for Velko content to be installed in."
      />
      <div className="custom-row">
        <input
          type="text"
          className="text-field"
          value={customText}
          placeholder="e.g. D:\MSFS Add-ons"
          aria-label={`${sim.shortName}: custom folder for Velko`}
          spellCheck={false}
          onChange={(event) => {
            const text = event.target.value;
            setCustomText(text);
            setCustomFlag(true);
            props.setFolder(text.trim() === '' ? null : text.trim());
          }}
        />
        <button type="button" className="btn btn-secondary" onClick={browse}>
          <Folder className="icon" aria-hidden="true" />
          Browse…
        </button>
      </div>
      {location?.error && rootMatches && !(customMode && validationError) && (
        <p className="alert alert-danger" role="alert">
          {location.error}
        </p>
      )}
      {customMode && !checking && validationError && (
        <p className="alert alert-danger" role="alert">
          {validationError}
        </p>
      )}
      {customMode && checking && selection !== null && (
        <p className="small muted" role="status">
          Checking folder...
        </p>
      )}
      {customMode && !checking && !validationError && current?.packagePath && !current.error && (
        <CustomStatusBox location={current} />
      )}
      {!customMode && current?.packagePath && <SummaryBox location={current} />}
    </fieldset>
  );
}

function CustomStatusBox({ location }: { location: Location }) {
  if (location.isLink) {
    return (
      <div className="status-box text-warning" role="status">
        <strong className="line">Existing Velko link</strong>
        <span className="line">Destination: {location.packagePath}</span>
        <span className="line">Velko installs and updates will use this folder.</span>
      </div>
    );
  }
  const present = location.addons.filter((addon) => addon.exists && addon.packagePath);
  return (
    <div className="status-box" role="status">
      {present.length > 0 ? (
        present.map((addon) => (
          <span key={addon.name} className="line">
            Velko content already exist at {addon.packagePath}
          </span>
        ))
      ) : (
        <span className="line">Ready to use. Velko content will be installed in: {location.packagePath}</span>
      )}
    </div>
  );
}

function SummaryBox({ location }: { location: Location }) {
  const linked = location.connections.filter((c) => c.status === 'linked');
  return (
    <div className="status-box">
      {location.addons.map((addon, index) => (
        <div key={addon.name}>
          <span className="line">
            {addon.name}:{' '}
            {addon.error
              ? addon.error
              : `${addon.exists ? 'Install Location' : 'Will install into'}: ${addon.packagePath}${
                  addon.edition ? ` (${addon.edition})` : ''
                }`}
          </span>
          {index === 0 &&
            linked.map((c) => (
              <span key={c.path} className="line muted">
                Linked to: {c.path}
                {c.edition ? ` (${c.edition})` : ''}
              </span>
            ))}
        </div>
      ))}
      <span className="line muted">Changing the selection does not move model files or redirect existing links.</span>
    </div>
  );
}

export function SettingsPage(props: {
  sims: SimEntry[];
  appVersion: string | null;
  busy: boolean;
  onSaved: () => void;
}) {
  const [view, setView] = useState<SettingsView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [working, setWorking] = useState<Settings | null>(null);
  const [locations, setLocations] = useState<Record<string, Location>>({});
  const [status, setStatus] = useState<{ kind: 'saved' | 'error'; text: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const [checking, setChecking] = useState(false);
  const [previewError, setPreviewError] = useState<string | null>(null);
  const [resetCounter, setResetCounter] = useState(0);
  const previewSeq = useRef(0);
  const theme = useThemeChoice();

  const applyView = (answer: SettingsView) => {
    setView(answer);
    setWorking(answer.saved);
    setLocations(answer.locations ?? {});
  };

  useEffect(() => {
    let live = true;
    bridge.getSettings().then(
      (answer) => live && applyView(answer),
      (reason) => live && setLoadError(failureText(reason)),
    );
    return () => {
      live = false;
      previewSeq.current += 1; // Answers of previews sent before the page closed count for nothing.
    };
  }, []);

  useEffect(() => {
    if (!working) return;
    const request = ++previewSeq.current;
    setChecking(true);
    const timer = setTimeout(() => {
      bridge.previewSettings(working).then(
        (answer) => {
          if (request !== previewSeq.current) return;
          setLocations(answer);
          setPreviewError(null);
          setChecking(false);
        },
        (reason) => {
          if (request !== previewSeq.current) return;
          setPreviewError(failureText(reason));
          setChecking(false);
        },
      );
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [working]);

  if (!view || !working) {
    return (
      <div className="settings-page">
        <p className={loadError ? 'preserve-lines text-danger' : 'muted'} role={loadError ? 'alert' : undefined}>
          {loadError ?? 'Loading settings…'}
        </p>
      </div>
    );
  }

  const changed = settingsChanged(working, view.saved);
  const edit = (next: Settings) => {
    setWorking(next);
    setStatus(null);
  };
  const save = async () => {
    setSaving(true);
    try {
      await bridge.saveSettings(working);
      const answer = await bridge.getSettings();
      applyView(answer);
      setStatus({ kind: 'saved', text: 'Settings saved.' });
      props.onSaved();
    } catch (reason) {
      setStatus({ kind: 'error', text: failureText(reason) });
    } finally {
      setSaving(false);
    }
  };
  const discard = () => {
    setWorking({ ...view.saved, community: { ...view.saved.community } });
    // The fresh blocks take their selection from the Location when no folder is saved; the last
    // preview's describes the discarded folder, so they start from the saved record's own.
    setLocations(view.locations ?? {});
    setResetCounter((n) => n + 1);
    setStatus(null);
  };
  const canSave = saveEnabled({ changed, saving, busy: props.busy, checking, previewError, locations });
  const ignore = (promise: Promise<unknown>) => promise.catch(() => undefined);

  return (
    <div className="settings-page">
      <h1 className="page-title">Settings</h1>
      {props.busy && (
        <p className="busy-notice" role="status">
          Wait for the current operation to finish before changing settings.
        </p>
      )}
      {previewError !== null && (
        <p className="alert alert-danger" role="alert">
          Couldn't check the selected locations: {previewError}
        </p>
      )}
      {view.activeOverrides.length > 0 && (
        <p className="alert alert-accent text-danger">
          Started with {view.activeOverrides.join(', ')}. These command-line switches override the settings saved here
          until you restart the app without them.
        </p>
      )}
      {view.launchWarnings.map((warning, index) => (
        <p key={index} className="alert alert-warning" role="alert">
          {warning}
        </p>
      ))}
      {working.library && (
        <p className="alert alert-danger" role="alert">
          The saved developer library override ({working.library}) takes precedence over the location selections
          below.
        </p>
      )}
      <SettingsSection
        title="Install location"
        description="Select the edition or custom folder to manage. If its Community entry is a link, updates go to the actual Install Location shown below. Existing files and links are not moved by discovery."
      >
        <fieldset className="plain-fieldset" disabled={props.busy || saving}>
          {props.sims.map((sim, index) => (
            <div key={`${sim.id}-${resetCounter}`}>
              {index > 0 && <hr className="rule" />}
              <LocationFieldset
                sim={sim}
                folder={working.community?.[sim.id]}
                setFolder={(folder) => edit(withFolder(working, sim.id, folder))}
                location={previewError === null ? locations[sim.id] : undefined}
                checking={checking}
                validationError={locations[sim.id]?.validationError ?? null}
              />
            </div>
          ))}
        </fieldset>
      </SettingsSection>
      <SettingsSection title="Appearance">
        <div className="theme-options" role="radiogroup" aria-label="Theme">
          {THEME_OPTIONS.map((option) => {
            const Icon = THEME_ICONS[option.id];
            const selected = theme === option.id;
            return (
              <button
                key={option.id}
                type="button"
                role="radio"
                aria-checked={selected}
                className={`theme-option${selected ? ' is-selected' : ''}`}
                onClick={() => setThemeChoice(option.id)}
              >
                <Icon className="icon" aria-hidden="true" />
                {option.label}
              </button>
            );
          })}
        </div>
      </SettingsSection>
      <SettingsSection title="Help and about">
        <div className="button-row wrap">
          <button type="button" className="btn btn-secondary" onClick={() => ignore(bridge.openExternal(HELP_LINKS.supportFaq))}>
            <ExternalLink className="icon" aria-hidden="true" />
            Support FAQ
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => ignore(bridge.openExternal(HELP_LINKS.website))}>
            <ExternalLink className="icon" aria-hidden="true" />
            Velko website
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => ignore(bridge.openExternal(HELP_LINKS.discord))}>
            <ExternalLink className="icon" aria-hidden="true" />
            Discord
          </button>
          <button type="button" className="btn btn-secondary" onClick={() => ignore(bridge.openLogsFolder())}>
            <Folder className="icon" aria-hidden="true" />
            Open logs folder
          </button>
        </div>
        <p className="small muted">
          Velko Installer {props.appVersion ? `v${props.appVersion}` : ''}
        </p>
      </SettingsSection>
      <div className="save-bar">
        {status && (
          <p
            className={status.kind === 'saved' ? 'text-success' : 'text-danger preserve-lines'}
            role={status.kind === 'saved' ? 'status' : 'alert'}
          >
            {status.text}
          </p>
        )}
        <span className="spacer" />
        <button type="button" className="btn btn-secondary" disabled={!changed || saving || props.busy} onClick={discard}>
          Discard changes
        </button>
        <button type="button" className="btn btn-primary" disabled={!canSave} onClick={save}>
          {saving ? 'Saving…' : 'Save'}
        </button>
      </div>
    </div>
  );
}
