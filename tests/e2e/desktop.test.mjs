// The real program, its embedded front end and the application shell, driven through the window.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import path from 'node:path';
import { By } from 'selenium-webdriver';
import { button, card, env, logText, packageFolder, startProgram, text } from './driver.mjs';

const BASE = card('Base Models');
const inBase = (rel) => BASE + rel.slice(1);

describe('the desktop program', () => {
  let s;
  before(async () => {
    s = await startProgram();
  });
  after(async () => {
    await s?.close();
  });

  it('installs the Base Models with the VATSIM set, cancelled once and resumed', async () => {
    await s.find(inBase(text('Not installed · latest version 1.0.0')));
    await s.shot('home');
    await (await s.find(inBase(".//*[@role='switch']"))).click();
    await (await s.find(inBase(button('Install')))).click();
    await s.find(inBase(".//*[@role='progressbar']"));
    await s.shot('installing');
    await (await s.find(inBase(button('Cancel')))).click();
    await s.find(inBase(text("Click 'Install' to continue installation.")));
    await s.shot('cancelled');
    assert.ok(logText().includes('Install cancelled'));
    assert.ok(fs.existsSync(path.join(packageFolder(), '.velko-staging')), 'the partial download is kept');

    await (await s.find(inBase(button('Install')))).click();
    await s.find(inBase(text('installed · up to date')), 120_000);
    await s.shot('installed');
    const state = JSON.parse(fs.readFileSync(path.join(packageFolder(), 'velko-install-state.json'), 'utf8'));
    assert.equal(state.version, '1.0.0');
    assert.ok(JSON.stringify(state).includes('vatsim'), 'the VATSIM set is recorded');
    assert.ok(!fs.existsSync(path.join(packageFolder(), '.velko-staging')));
    assert.match(logText(), /velko-traffic-base 1\.0\.0 is ready for MSFS 2024 on the stable channel/);
  });

  it('updates to the release the demo offers on beta, whose one changed unit every selection installs', async () => {
    const channels = path.join(env.demo, 'content', 'channels', 'velko-traffic-base');
    const release = (channel) => {
      const { release: rel } = JSON.parse(fs.readFileSync(path.join(channels, `${channel}.json`), 'utf8'));
      return JSON.parse(fs.readFileSync(path.join(env.demo, 'content', rel), 'utf8'));
    };
    const [installed, beta] = [release('stable'), release('beta')];
    const changed = beta.units.filter((u, i) => u.contentHash !== installed.units[i].contentHash);
    assert.equal(beta.version, '1.1.0');
    assert.deepEqual(changed.map((u) => u.set ?? null), [null], 'one unit in no optional set is changed');
    // The update the demo offers on beta, published on stable.
    fs.copyFileSync(path.join(channels, 'beta.json'), path.join(channels, 'stable.json'));
    await (await s.find("//button[@aria-label='Refresh']")).click();
    await (await s.find(inBase(button('Update')))).click();
    await s.find(inBase(text('v1.1.0 installed · up to date')), 120_000);
    await s.shot('updated');
    assert.match(logText(), /velko-traffic-base 1\.1\.0 is ready for MSFS 2024 on the stable channel: 1 file\(s\) fetched/);
  });

  it('uninstalls', async () => {
    await (await s.find(inBase(button('Uninstall')))).click();
    await s.find(inBase(text('Remove Base Models')));
    await (await s.find(inBase(".//button[contains(@class,'btn-danger')]"))).click();
    await s.find(inBase(text('Not installed · latest version 1.1.0')), 120_000);
    await s.shot('uninstalled');
    assert.ok(!fs.existsSync(path.join(packageFolder(), 'velko-install-state.json')));
  });

  it('saves a custom folder in the settings', async () => {
    const custom = path.join(env.demo, 'custom-2020');
    fs.mkdirSync(custom, { recursive: true });
    await (await s.find("//button[normalize-space()='Settings']")).click();
    const field = await s.find("//input[@aria-label='MSFS 2020: custom folder for Velko']");
    await field.clear();
    await field.sendKeys(custom);
    await s.find(text(`Velko content will be installed in: ${custom}`));
    await (await s.find("//button[normalize-space()='Save']")).click();
    await s.find(text('Settings saved.'));
    await s.shot('settings');
    const settings = JSON.parse(
      fs.readFileSync(path.join(env.demo, 'home', 'config', 'com.velko.installer', 'settings.json'), 'utf8'));
    assert.equal(settings.community.msfs2020, custom);
  });

  it('refuses another origin, and a page there never reaches a command', async () => {
    // A call that would install if it reached a command, as the JSON text the bridge script posts,
    // so that only the origin can be what refuses it.
    const call = JSON.stringify({ cmd: 'install_addon', args: { sim: 'msfs2024', addon: 'velko-traffic-base',
      button: 'evil', adoptExisting: false, confirmRollback: false, sets: null, onProgress: { __channel: 1 } } });
    // A page on the content server that posts it.
    fs.writeFileSync(path.join(env.demo, 'content', 'evil.html'),
      `<script>window.webkit && window.webkit.messageHandlers.velko.postMessage(${JSON.stringify(call)});</script>`);
    const own = await s.driver.getCurrentUrl();
    assert.match(own, /^velko:\/\/localhost\//);
    await s.driver.executeScript((url) => {
      window.location.href = url;
      const frame = document.createElement('iframe');
      frame.src = url;
      document.body.appendChild(frame);
      window.open(url);
    }, `${env.source}/evil.html`);
    await s.driver.sleep(1500);
    assert.match(await s.driver.getCurrentUrl(), /^velko:\/\/localhost\//);
    assert.equal((await s.driver.getAllWindowHandles()).length, 1);
    assert.ok(logText().includes(`Navigation to ${env.source}/evil.html refused`), 'the refusal is logged');

    // The refused page never runs, so the check of the caller's origin is tried where a page of
    // another address does run: the blank page, the one such page the window may show.
    await s.driver.get('about:blank');
    const reply = await s.driver.executeAsyncScript((text, done) => {
      const handler = window.webkit && window.webkit.messageHandlers.velko;
      if (!handler) return done('no message handler');
      handler.postMessage(text).then(done, (e) => done(`rejected: ${e}`));
    }, call);
    assert.equal(reply, '{"ok":false,"error":"Command install_addon not allowed by ACL"}');
    const log = logText();
    assert.ok(log.includes('Command install_addon not allowed by ACL (from about:blank)'), 'the refusal is logged');
    assert.ok(!log.includes("Clicked 'evil'"), 'no command ran');
    await s.driver.get(own);
    await s.find(BASE);
  });
});

describe('the injector', () => {
  const INJECTOR = card('Zudodov Adaduzoz');
  const inInjector = (rel) => INJECTOR + rel.slice(1);
  const folder = fs.realpathSync(env.demo) + '/sims/msfs2024/Community/velko-traffic-injector';
  // Stand-ins started from the demo folder that are still running.
  const standIns = () => fs.readdirSync('/proc').filter((pid) => {
    try {
      return /^\d+$/.test(pid) && fs.readlinkSync(`/proc/${pid}/exe`).startsWith(`${folder}/`);
    } catch {
      return false;
    }
  });
  let s;
  before(async () => {
    s = await startProgram();
  });
  after(async () => {
    await s?.close();
    for (const pid of standIns()) process.kill(Number(pid), 'SIGKILL');
  });

  it('installs, starts and stops through its card', async () => {
    await s.find(inInjector(text('Not installed · latest version 1.0.0')));
    await (await s.find(inInjector(button('Install')))).click();
    await s.find(inInjector(text('installed · up to date')), 120_000);

    await (await s.find(inInjector(button('Start Injector')))).click();
    await s.find(inInjector(button('Stop Injector')));
    await s.shot('injector-running');
    assert.equal(standIns().length, 1, 'the stand-in runs');
    assert.ok(logText().includes(`Zudodov Adaduzoz started from ${folder} (pid ${standIns()[0]})`));

    await (await s.find(inInjector(button('Stop Injector')))).click();
    await s.find(inInjector(button('Start Injector')));
    await s.shot('injector-stopped');
    assert.deepEqual(standIns(), []);
    assert.ok(logText().includes('Zudodov Adaduzoz stopped'));
    assert.equal(await s.count(inInjector(".//*[@role='alert']")), 0, 'no error on the card');
  });
});

describe('after a restart', () => {
  it('keeps the theme', async () => {
    let s = await startProgram();
    try {
      const themeButton = () => s.find("//button[contains(@aria-label, 'theme, click to change')]");
      for (let i = 0; i < 3; i++) {
        if ((await (await themeButton()).getAttribute('aria-label')).startsWith('Dark theme')) break;
        await (await themeButton()).click();
      }
      assert.equal(await (await themeButton()).getAttribute('aria-label'), 'Dark theme, click to change');
    } finally {
      await s.close();
    }
    s = await startProgram();
    try {
      await s.find("//button[@aria-label='Dark theme, click to change']");
      assert.equal(await s.driver.executeScript(() => document.documentElement.dataset.theme), 'dark');
      await s.shot('theme-after-restart');
      assert.ok((await s.driver.findElements(By.css('.addon-card'))).length > 0);
    } finally {
      await s.close();
    }
  });
});

describe('what a page can ask of the program', () => {
  let s;
  before(async () => {
    s = await startProgram();
  });
  after(async () => {
    await s?.close();
  });

  it('gets answers with their keys in the order the program writes them', async () => {
    const keys = await s.driver.executeAsyncScript((done) => {
      window.__VELKO__.invoke('overview', { sim: 'msfs2024', fresh: false }).then(
        (o) => done({ overview: Object.keys(o), addon: Object.keys(o.addons[0]).slice(0, 4) }),
        (e) => done({ error: String(e) }));
    });
    assert.deepEqual(keys, {
      overview: ['sims', 'addons', 'source', 'defaultSource', 'installRoot', 'installTarget', 'preflight', 'appVersion'],
      addon: ['id', 'name', 'description', 'status'],
    });
  });

  it('answers every call, however deeply its arguments are nested', async () => {
    const answers = await s.driver.executeAsyncScript((done) => {
      const nested = (depth) => {
        let value = {};
        for (let i = 0; i < depth; i++) value = { a: value };
        return value;
      };
      Promise.all([200, 30_000, 50_000, 200_000].map((depth) =>
        window.__VELKO__.invoke('overview', nested(depth)).then(() => 'answered', (e) => String(e)))).then(done);
    });
    assert.deepEqual(answers, Array(4).fill('invalid bridge message: nested too deeply (more than 128 levels)'));
    await s.find(card('Base Models'));
  });

  it('logs a refused command name clipped, and answers it whole', async () => {
    const length = await s.driver.executeAsyncScript((done) => {
      window.__VELKO__.invoke(`plugin:${'x'.repeat(8 << 20)}`).then(() => done(-1), (e) => done(String(e).length));
    });
    assert.equal(length, 'Command plugin: not allowed by ACL'.length + (8 << 20));
    const line = logText().split('\n').find((l) => l.includes('Command plugin:xxx'));
    assert.ok(line.includes(`... (${(8 << 20) + 7} bytes in all) not allowed by ACL`), line.slice(-200));
    assert.ok(line.length < 1000);
  });

  it('serves the start document for a path with a stray %', async () => {
    for (const stray of ['/100%', '/%ZZ', '/a%2', '/%']) {
      await s.driver.get(`velko://localhost${stray}`);
      await s.find(card('Base Models'));
    }
  });

  it('offers no navigation in the context menu, and editing in a text field', async () => {
    // Real clicks from the X server: the menu is a window of its own while it is open.
    const shown = () => execFileSync('xwininfo', ['-root', '-children'], { encoding: 'utf8' })
      .split('\n').map((line) => line.match(/^\s+(0x[0-9a-f]+)/)?.[1]).filter(Boolean)
      .filter((id) => execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' }).includes('IsViewable')).length;
    const program = execFileSync('xwininfo', ['-name', 'Velko Installer'], { encoding: 'utf8' });
    const origin = ['X', 'Y'].map((a) => Number(program.match(new RegExp(`Absolute upper-left ${a}:\\s+(-?\\d+)`))[1]));
    const rightClick = async (element) => {
      const [x, y] = await s.driver.executeScript((e) => {
        e.scrollIntoView({ block: 'center' });
        const r = e.getBoundingClientRect();
        return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)];
      }, element);
      execFileSync('xdotool', ['mousemove', String(origin[0] + x), String(origin[1] + y), 'click', '3']);
      await s.driver.sleep(700);
    };
    const before = shown();
    await rightClick(await s.find(card('Base Models') + '//h2'));
    assert.equal(shown(), before, 'a menu of navigation items alone is not opened');
    await (await s.find("//button[normalize-space()='Settings']")).click();
    await rightClick(await s.find("//input[@aria-label='MSFS 2020: custom folder for Velko']"));
    assert.ok(shown() > before, 'a text field keeps its editing menu');
    execFileSync('xdotool', ['key', 'Escape']);
  });
});

describe('under a window manager on a small screen', () => {
  const children = [];
  let s;
  after(async () => {
    await s?.close();
    for (const child of children.reverse()) child.kill();
  });

  it('keeps the whole window, its frame included, on a 728 pixel high screen', async () => {
    // The work area is the whole screen here: 1366 x 728, as a 1366 x 768 screen less a task bar.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1366x728x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    children.push(xvfb);
    const [number] = await once(xvfb.stdio[3], 'data');
    const display = `:${String(number).trim()}`;
    const rc = path.join(env.demo, 'twmrc');
    // No window border: GTK counts a frame's title bar, not the X border around it.
    fs.writeFileSync(rc, ['RandomPlacement', 'UsePPosition "on"', 'BorderWidth 0',
      ...['TitleFont', 'MenuFont', 'IconFont', 'ResizeFont', 'IconManagerFont'].map((f) => `${f} "fixed"`)].join('\n'));
    children.push(spawn('twm', ['-display', display, '-f', rc], { stdio: 'ignore', env: { ...process.env, LC_ALL: 'C' } }));
    s = await startProgram([], { ...process.env, DISPLAY: display });

    const info = (id) => {
      const out = execFileSync('xwininfo', ['-display', display, ...id, '-children', '-stats'],
        { encoding: 'utf8', stdio: 'pipe' });
      const field = (name) => Number(out.match(new RegExp(`${name}:\\s+(-?\\d+)`))[1]);
      return { id: out.match(/Window id: (0x[0-9a-f]+)/)[1], parent: out.match(/Parent window id: (0x[0-9a-f]+)/)[1],
        y: field('Absolute upper-left Y'), height: field('Height'), border: field('Border width') };
    };
    const root = info(['-root']).id;
    let frame;
    await s.driver.wait(async () => {
      let client;
      try {
        client = info(['-name', 'Velko Installer']);
      } catch {
        return false; // not created yet
      }
      frame = client.parent === root ? null : info(['-id', client.parent]);
      return frame !== null && client.height < 728;
    }, 20_000, 'the window was never framed and fitted');
    await s.driver.sleep(500); // let the window manager settle the last move
    frame = info(['-id', frame.id]);
    assert.ok(frame.y >= 0, `frame top at ${frame.y}`);
    assert.ok(frame.y + frame.height + 2 * frame.border <= 728, `frame bottom at ${frame.y + frame.height}`);
  });
});
