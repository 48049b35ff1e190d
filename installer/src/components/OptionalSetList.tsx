import type { OptionalSet } from '../types';
import { setDisplayName } from '../labels';
import { setDetailLine, toggleSet } from '../sizes';
import { Switch } from './common';

export function OptionalSetList(props: {
  sets: OptionalSet[];
  chosen: string[];
  disabled: boolean;
  onChange: (chosen: string[]) => void;
}) {
  if (props.sets.length === 0) return null;
  return (
    <div className="card-block ruled set-list">
      {props.sets.map((set) => (
        <Switch
          key={set.id}
          checked={props.chosen.includes(set.id)}
          disabled={props.disabled}
          onChange={(on) => props.onChange(toggleSet(props.chosen, set.id, on))}
          detail={<span className="small muted">{setDetailLine(set, props.chosen)}</span>}
        >
          {setDisplayName(set.id)}
        </Switch>
      ))}
    </div>
  );
}
