// Starts the real program through WebKitWebDriver and offers the few look-ups the tests need.
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { Builder, By, until } from 'selenium-webdriver';

export const env = {
  program: process.env.VELKO_PROGRAM,
  demo: process.env.VELKO_DEMO,
  source: process.env.VELKO_SOURCE,
  shots: process.env.VELKO_SHOTS,
};

const TIMEOUT = 30_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    const ok = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => resolve(socket.end() && true));
      socket.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not start');
}

/** One run of the program: a WebDriver session on its main window. `environment` is the program's. */
export async function startProgram(extraArgs = [], environment = process.env) {
  const port = await freePort();
  const driverProcess = spawn('WebKitWebDriver', [`--port=${port}`], {
    stdio: ['ignore', 'ignore', 'inherit'],
    env: environment,
  });
  await waitForPort(port, driverProcess);
  const driver = await new Builder()
    .usingServer(`http://127.0.0.1:${port}`)
    .withCapabilities({
      browserName: 'Velko Installer',
      'webkitgtk:browserOptions': { binary: env.program, args: ['--automation', '--source', env.source, ...extraArgs] },
    })
    .build();
  const session = {
    driver,
    async close() {
      try {
        await driver.quit();
      } finally {
        driverProcess.kill();
        if (driverProcess.exitCode === null) await once(driverProcess, 'exit');
      }
    },
    /** The first element the XPath finds, once it is there. */
    async find(xpath, timeout = TIMEOUT) {
      return driver.wait(until.elementLocated(By.xpath(xpath)), timeout, `nothing at ${xpath}`);
    },
    async waitGone(xpath, timeout = TIMEOUT) {
      await driver.wait(async () => (await driver.findElements(By.xpath(xpath))).length === 0, timeout, `still at ${xpath}`);
    },
    async count(xpath) {
      return (await driver.findElements(By.xpath(xpath))).length;
    },
    /** The screen as it is drawn (WebKit's own snapshot can lag behind the page under Xvfb). */
    async shot(name) {
      await driver.sleep(300);
      execFileSync('import', ['-window', 'root', path.join(env.shots, `${name}.png`)]);
    },
  };
  try {
    await session.find(card('Base Models'));
  } catch (error) {
    await session.close();
    throw error;
  }
  return session;
}

/** XPath of an add-on card by its title. */
export const card = (title) => `//section[contains(@class,'addon-card')][.//h2[normalize-space()=${quote(title)}]]`;
/** XPath of a button whose visible text starts with `label`. */
export const button = (label) => `.//button[starts-with(normalize-space(), ${quote(label)})]`;
/** XPath of an element whose text, its children's included, contains `t`. */
export const text = (t) => `.//*[contains(normalize-space(.), ${quote(t)})]`;

function quote(s) {
  if (!s.includes("'")) return `'${s}'`;
  return `concat('${s.split("'").join(`', "'", '`)}')`;
}

export const packageFolder = (sim = 'msfs2024') => path.join(env.demo, 'sims', sim, 'Community', 'velko-traffic-base');
export const logFile = () => path.join(env.demo, 'home', 'data', 'com.velko.installer', 'logs', 'velko-installer.log');
export const logText = () => (fs.existsSync(logFile()) ? fs.readFileSync(logFile(), 'utf8') : '');
