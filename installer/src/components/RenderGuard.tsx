import { Component, type ReactNode } from 'react';
import { failureText } from '../bridge';

interface Props {
  /** Reads the shown data again; the children are drawn afresh once it has ended. */
  onReload: () => Promise<unknown>;
  children: ReactNode;
}

interface State {
  failure: string | null;
  reloading: boolean;
}

/**
 * Catches a failure while drawing the window (an answer of a shape the interface doesn't
 * expect) so that the window shows what went wrong and a way back instead of going blank.
 */
export class RenderGuard extends Component<Props, State> {
  state: State = { failure: null, reloading: false };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { failure: failureText(error) };
  }

  private reload = async () => {
    this.setState({ reloading: true });
    try {
      await this.props.onReload();
    } finally {
      this.setState({ failure: null, reloading: false });
    }
  };

  render() {
    if (this.state.failure === null) return this.props.children;
    return (
      <div className="render-failure">
        <p className="alert alert-danger preserve-lines" role="alert">
          Couldn't show this page.
          {'\n'}
          {this.state.failure}
        </p>
        <div className="button-row">
          <button type="button" className="btn btn-primary" disabled={this.state.reloading} onClick={this.reload}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}

/** Draws what `draw` returns, so that its failures happen below a `RenderGuard`. */
export function Drawn({ draw }: { draw: () => ReactNode }) {
  return draw();
}
