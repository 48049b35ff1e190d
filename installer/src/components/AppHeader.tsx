import { RefreshCw } from '../icons';
import { THEME_CYCLE, THEME_LABELS, setThemeChoice, useThemeChoice } from '../theme';
import { THEME_ICONS } from './common';

export function AppHeader(props: {
  launchWarnings: string[];
  refreshing: boolean;
  refreshDisabled: boolean;
  onRefresh: () => void;
}) {
  const choice = useThemeChoice();
  const label = THEME_LABELS[choice];
  const ThemeIcon = THEME_ICONS[choice];
  return (
    <header className="app-header">
      <div className="header-bar">
        <span className="wordmark" role="img" aria-label="VELKO" />
        <span className="display-label">Installer</span>
        <span className="spacer" />
        <button
          type="button"
          className="btn btn-secondary"
          title="Refresh (re-check this PC and the CDN)"
          aria-label="Refresh"
          disabled={props.refreshDisabled || props.refreshing}
          onClick={props.onRefresh}
        >
          <RefreshCw className={`icon${props.refreshing ? ' spin' : ''}`} aria-hidden="true" />
          Refresh
        </button>
        <button
          type="button"
          className="btn btn-secondary"
          title={`${label} (click to change)`}
          aria-label={`${label}, click to change`}
          onClick={() => setThemeChoice(THEME_CYCLE[choice])}
        >
          <ThemeIcon className="icon" aria-hidden="true" />
          {label}
        </button>
      </div>
      {props.launchWarnings.map((warning, index) => (
        <div key={index} role="alert" className="warning-strip">
          {warning}
        </div>
      ))}
    </header>
  );
}
