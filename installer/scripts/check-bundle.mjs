// Fails when the main script bundle (the one index.html loads) passes 300 KB before compression.
import { readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const LIMIT = 300 * 1024;
const dist = resolve(fileURLToPath(new URL('.', import.meta.url)), '../dist');
const html = readFileSync(join(dist, 'index.html'), 'utf8');
const match = html.match(/<script[^>]*type="module"[^>]*src="\/?([^"]+\.js)"/);
if (!match) {
  console.error('check-bundle: no module script named in dist/index.html');
  process.exit(1);
}
const size = statSync(join(dist, match[1])).size;
const verdict = size <= LIMIT ? 'ok' : 'too large';
console.log(`check-bundle: ${match[1]} is ${size} bytes (limit ${LIMIT}): ${verdict}`);
process.exit(size <= LIMIT ? 0 : 1);
