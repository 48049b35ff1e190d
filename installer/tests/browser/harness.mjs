// Serves the built front end on 127.0.0.1 and drives Debian's Chromium through playwright-core.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, mkdir } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = fileURLToPath(new URL('.', import.meta.url));
export const DIST = resolve(here, '../../dist');
export const SHOTS = resolve(here, '../../build-shots');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

export async function startServer(root = DIST) {
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://127.0.0.1').pathname);
    let file = normalize(join(root, path === '/' ? 'index.html' : path));
    if (!file.startsWith(root + sep)) file = join(root, 'index.html');
    if (!existsSync(file)) file = join(root, 'index.html');
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * A fresh browser profile with one page in the given look ("dark" or "light"), 1100 × 860
 * like the app's window. `init` runs in the page before any of its scripts.
 */
export async function openPage({ theme = 'dark', init } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'velko-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 1100, height: 860 },
    colorScheme: theme,
    locale: 'en-US',
  });
  await context.addInitScript((choice) => {
    if (!window.localStorage.getItem('velko.theme')) window.localStorage.setItem('velko.theme', choice);
  }, theme);
  if (init) await context.addInitScript(init.fn, init.arg);
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  return {
    page,
    errors,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export async function shot(page, name) {
  await mkdir(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`), fullPage: false });
}

/** Pictures of the same moment in both looks; the page's own look is restored after. */
export async function shotBoth(page, name) {
  const own = await page.evaluate(() => document.documentElement.dataset.theme);
  for (const look of ['dark', 'light']) {
    await page.evaluate((t) => (document.documentElement.dataset.theme = t), look);
    await page.waitForTimeout(300); // let the 150 ms colour transitions end
    await shot(page, `${name}-${look}`);
  }
  await page.evaluate((t) => (document.documentElement.dataset.theme = t), own);
}
