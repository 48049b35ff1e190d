import { useEffect, useRef, useState } from 'react';
import type { SettingsView } from '../types';
import { bridge, failureText } from '../bridge';
import { channelField, channelNamesInvalid, channelOverrides } from '../dialogRules';
import { Modal, useEscape } from './common';

const FIELDS = [
  { key: 'base', label: 'Base Models Channel:' },
  { key: 'injector', label: 'Injector Channel:' },
  { key: 'app', label: 'Installer Channel:' },
] as const;

type FieldKey = (typeof FIELDS)[number]['key'];

export function DeveloperChannelsDialog(props: { busy: boolean; onClose: () => void; onSaved: () => void }) {
  const [view, setView] = useState<SettingsView | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [fields, setFields] = useState<Record<FieldKey, string>>({ base: '', injector: '', app: '' });
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const locked = props.busy || saving;
  const invalid = channelNamesInvalid(Object.values(fields));
  const overrides = view ? channelOverrides(view.activeOverrides) : [];

  useEffect(() => {
    let live = true;
    bridge.getSettings().then(
      (answer) => {
        if (!live) return;
        setView(answer);
        setFields({
          base: channelField(answer.saved.baseChannel, answer.defaultChannel),
          injector: channelField(answer.saved.injectorChannel, answer.defaultChannel),
          app: channelField(answer.saved.appChannel, answer.defaultChannel),
        });
      },
      (reason) => live && setLoadError(failureText(reason)),
    );
    return () => {
      live = false;
    };
  }, []);

  // The box focuses its first enabled control when it opens, and the fields are still disabled
  // then; once they are filled the first one takes over, so typing and Enter reach the form.
  const firstField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (view !== null) firstField.current?.focus();
  }, [view]);

  const close = () => {
    if (!saving) props.onClose();
  };
  useEscape(close);

  const save = async (event: React.FormEvent) => {
    event.preventDefault();
    if (locked || invalid || !view) return;
    setSaving(true);
    setSaveError(null);
    try {
      await bridge.saveDeveloperChannels(fields.base.trim(), fields.injector.trim(), fields.app.trim());
      setSaving(false);
      props.onSaved();
      props.onClose();
    } catch (reason) {
      setSaveError(failureText(reason));
      setSaving(false);
    }
  };

  return (
    <Modal labelledBy="developer-title" onBackdropPress={close}>
      <form onSubmit={save} className="dialog-body">
        <h2 id="developer-title" className="dialog-title">
          Developer channels
        </h2>
        <p className="small muted">Saved to settings.json. Blank uses stable and removes the setting from the file.</p>
        {loadError !== null && (
          <p className="alert alert-danger" role="alert">
            Couldn't read settings.json: {loadError}
          </p>
        )}
        {overrides.length > 0 && (
          <p className="alert alert-warning">
            The installer was started with {overrides.join(', ')}. This overrides the channel saved in settings.json
            for this session. Changes to the fields below will be saved and used in future Installer sessions.
          </p>
        )}
        {FIELDS.map((field, index) => (
          <label key={field.key} className="field">
            <span className="field-label">{field.label}</span>
            <input
              ref={index === 0 ? firstField : undefined}
              type="text"
              className="text-field"
              placeholder="stable"
              spellCheck={false}
              value={fields[field.key]}
              disabled={locked || !view}
              onChange={(event) => setFields((prev) => ({ ...prev, [field.key]: event.target.value }))}
            />
          </label>
        ))}
        {invalid && (
          <p className="alert alert-danger" role="alert">
            Use only letters, numbers, - and _.
          </p>
        )}
        {props.busy && (
          <p className="small muted">An install, update or uninstall is running. Save is available when it finishes.</p>
        )}
        {saveError !== null && (
          <p className="alert alert-danger preserve-lines" role="alert">
            {saveError}
          </p>
        )}
        <div className="button-row end">
          <button type="button" className="btn btn-secondary" disabled={saving} onClick={close}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={locked || invalid || !view}>
            {saving ? 'Checking…' : 'Save'}
          </button>
        </div>
      </form>
    </Modal>
  );
}
