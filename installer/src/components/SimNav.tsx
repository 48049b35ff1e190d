import type { SimEntry } from '../types';
import { CircleHelp, ExternalLink, Plane, Settings } from '../icons';
import { simStatusLine } from '../navRules';

export function SimNav(props: {
  sims: SimEntry[];
  selected: string;
  inSettings: boolean;
  onSelect: (sim: string) => void;
  onSettings: () => void;
  onHelp: () => void;
}) {
  return (
    <nav className="sim-nav" aria-label="Main">
      <h2 className="display-label nav-heading">Simulator</h2>
      {props.sims.map((sim) => {
        const current = !props.inSettings && sim.id === props.selected;
        return (
          <button
            key={sim.id}
            type="button"
            className={`nav-entry${current ? ' is-current' : ''}`}
            aria-current={current ? 'page' : undefined}
            onClick={() => props.onSelect(sim.id)}
          >
            <Plane className="icon nav-icon" aria-hidden="true" />
            <span className="nav-text">
              <span className="nav-name">{sim.shortName}</span>
              <span className="nav-status">{simStatusLine(sim)}</span>
            </span>
          </button>
        );
      })}
      <span className="spacer" />
      <button
        type="button"
        className={`nav-entry${props.inSettings ? ' is-current' : ''}`}
        aria-current={props.inSettings ? 'page' : undefined}
        onClick={props.onSettings}
      >
        <Settings className="icon nav-icon" aria-hidden="true" />
        <span className="nav-name">Settings</span>
      </button>
      <button
        type="button"
        className="nav-entry"
        title="Opens the VELKO support FAQ in your browser"
        onClick={props.onHelp}
      >
        <CircleHelp className="icon nav-icon" aria-hidden="true" />
        <span className="nav-name">Help and support</span>
        <ExternalLink className="icon icon-small nav-external" aria-hidden="true" />
      </button>
    </nav>
  );
}
