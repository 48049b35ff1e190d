import type { InstallTarget, SimEntry } from '../types';

export function SimHero(props: { sim: SimEntry; target: InstallTarget | null }) {
  return (
    <section className="hero" aria-labelledby="hero-title">
      <p className="hero-kicker">VELKO Traffic</p>
      <h1 id="hero-title" className="hero-title">
        {props.sim.name}
      </h1>
      {props.target === null && (
        <p className="hero-note">
          Choose an edition or installation folder for {props.sim.shortName} in Settings before continuing.
        </p>
      )}
    </section>
  );
}
