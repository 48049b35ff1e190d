import type { SimEntry } from './types';

export function simStatusLine(sim: SimEntry): string {
  if (sim.running) return 'Running';
  if (sim.installs.length === 0) return 'Not found';
  return sim.installs.map((install) => (install.edition === 'store' ? 'MS Store' : 'Steam')).join(' + ');
}
