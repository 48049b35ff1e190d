// The interface against a scripted desktop bridge: the commands it sends, and the states,
// failures, update offers and late answers that the preview never produces.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, shot, startServer } from './harness.mjs';
import { GIB, addon, answers, fakeBridge, injector, overview, settingsView } from './fake.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

async function open(state, theme = 'dark') {
  const session = await openPage({ theme, init: { fn: fakeBridge, arg: state } });
  await session.page.goto(server.url);
  return session;
}

const fake = (page, fn, arg) => page.evaluate(fn, arg);
const callsOf = (page, cmd) => page.evaluate((c) => window.__FAKE__.of(c), cmd);
const setAnswer = (page, cmd, value) => page.evaluate(([c, v]) => (window.__FAKE__.answers[c] = v), [cmd, value]);
const hold = (page, cmd) => page.evaluate((c) => window.__FAKE__.hold(c), cmd);
const settle = (page, cmd, ok, value, newest = false) =>
  page.evaluate(([c, o, v, n]) => window.__FAKE__.settle(c, o, v, n), [cmd, ok, value, newest]);
const deliver = (page, id, seq, message, end) =>
  page.evaluate(([i, s, m, e]) => window.__FAKE__.deliver(i, s, m, e), [id, seq, message, end]);
/** Whether the element is there and has the keyboard focus; doesn't wait for it to come. */
const hasFocus = (locator) => locator.evaluateAll((els) => els.length === 1 && els[0] === document.activeElement);
/** Waits until the element has the keyboard focus; fails with the message when it doesn't. */
const focusOn = async (locator, message) => {
  for (let i = 0; i < 50; i++) {
    if (await hasFocus(locator)) return;
    await locator.page().waitForTimeout(20);
  }
  assert.fail(message);
};

describe('desktop bridge', () => {
  it('sends each command with its arguments and shows progress in sequence order', async () => {
    const update = addon({ status: 'updateAvailable', installedVersion: '1.6.0', sizeAfter: 41 * GIB });
    const { page, errors, close } = await open({ answers: answers({ overview: overview([update, injector()]) }) });
    try {
      const card = page.getByRole('region', { name: 'Base Models' });
      await card.getByText('v1.6.0 installed · v1.6.2 available').waitFor();
      assert.deepEqual(await callsOf(page, 'overview'), [{ sim: 'msfs2024', fresh: false }]);
      assert.deepEqual(await callsOf(page, 'show_window'), [null]);
      assert.equal((await callsOf(page, 'check_app_update')).length, 1);

      await hold(page, 'install_addon');
      await card.getByRole('button', { name: 'Update · +1.0 GB' }).click();
      const [args] = await callsOf(page, 'install_addon');
      assert.deepEqual(args, {
        sim: 'msfs2024',
        addon: 'velko-traffic-base',
        button: 'Update',
        adoptExisting: false,
        confirmRollback: false,
        sets: [],
        onProgress: args.onProgress,
      });
      const id = args.onProgress.__channel;
      assert.equal(typeof id, 'number');

      const at = (done) => ({ stage: 'downloading', doneBytes: done * GIB, totalBytes: 4 * GIB, doneUnits: 0, totalUnits: 10 });
      await deliver(page, id, 1, at(2));
      await card.getByText('Preparing…').waitFor();
      await deliver(page, id, 0, at(1));
      await card.getByText('2.0 GB of 4.0 GB').waitFor();
      await card.getByText('50%').waitFor();

      await card.getByRole('button', { name: 'Cancel' }).click();
      await card.getByRole('button', { name: 'Cancelling…' }).waitFor();
      assert.equal(await card.getByRole('button', { name: 'Cancelling…' }).isDisabled(), true);
      assert.deepEqual(await callsOf(page, 'cancel_install'), [{ button: 'Cancel' }]);

      await setAnswer(page, 'overview', overview([{ ...update, partialInstall: true }, injector()]));
      await settle(page, 'install_addon', false, 'Cancelled');
      await card.getByText('Partial install or update detected. Content already downloaded remains.').waitFor();
      await card.getByText("Click 'Update' to continue the update.").waitFor();
      assert.equal(await card.getByText('Operation cancelled.').count(), 0);
      assert.equal(await card.getByRole('alert').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('lets the rate of a stalled download fall to nothing without a time left, and measures the flow again at once', async () => {
    const MB = 1024 ** 2;
    const record = addon({ status: 'notInstalled', installedVersion: null, installedBytes: 0, installBytes: 400 * MB, downloadBytes: 400 * MB });
    const session = await openPage({ init: { fn: fakeBridge, arg: { answers: answers({ overview: overview([record, injector()]) }) } } });
    const { page, close } = session;
    try {
      // The page's clock moves only when the test moves it.
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);
      await page.goto(server.url);
      const card = page.getByRole('region', { name: 'Base Models' });
      await hold(page, 'install_addon');
      await card.getByRole('button', { name: /^Install/ }).click();
      const id = (await callsOf(page, 'install_addon'))[0].onProgress.__channel;
      const detail = card.locator('.transfer-detail');
      const at = (mb) => ({ stage: 'downloading', doneBytes: mb * MB, totalBytes: 400 * MB, doneUnits: 0, totalUnits: 10 });
      await deliver(page, id, 0, at(0));
      await page.clock.runFor(1000);
      await deliver(page, id, 1, at(4));
      await detail.getByText('4.0 MB of 400 MB · 4.0 MB/s · about 2 min left', { exact: true }).waitFor();
      // The server goes silent: the silent seconds count, by the shell's tick alone.
      await page.clock.runFor(3000);
      await detail.getByText('4.0 MB of 400 MB · 1.0 MB/s · about 7 min left', { exact: true }).waitFor();
      await page.clock.runFor(7000);
      await detail.getByText('4.0 MB of 400 MB · 0 B/s', { exact: true }).waitFor();
      // Bytes again: measured at once, over the last seconds, silent ones and all.
      await deliver(page, id, 2, at(8));
      await detail.getByText('8.0 MB of 400 MB · 512 KB/s · about 13 min left', { exact: true }).waitFor();
      await page.clock.runFor(1000);
      await deliver(page, id, 3, at(16));
      await detail.getByText('16 MB of 400 MB · 1.5 MB/s · about 4 min left', { exact: true }).waitFor();
    } finally {
      await close();
    }
  });

  it('keeps the running install when a second operation is refused', async () => {
    const update = addon({ status: 'updateAvailable', installedVersion: '1.6.0', sizeAfter: 41 * GIB });
    const refusal = 'Another install or uninstall is in progress';
    const state = { answers: answers({ overview: overview([update, injector()]), uninstall_addon: { __fail: `Error: ${refusal}` } }) };
    const { page, errors, close } = await open(state);
    try {
      const base = page.getByRole('region', { name: 'Base Models' });
      const other = page.getByRole('region', { name: 'Zudodov Adaduzoz' });
      // The question is opened before the install starts; its confirm stays usable.
      await other.getByRole('button', { name: 'Uninstall' }).click();
      await other.getByRole('button', { name: 'Keep it' }).waitFor();
      await hold(page, 'install_addon');
      await base.getByRole('button', { name: 'Update · +1.0 GB' }).click();
      const id = (await callsOf(page, 'install_addon'))[0].onProgress.__channel;
      const at = (done) => ({ stage: 'downloading', doneBytes: done * GIB, totalBytes: 4 * GIB, doneUnits: 0, totalUnits: 10 });
      await deliver(page, id, 0, at(1));
      await base.getByText('1.0 GB of 4.0 GB').waitFor();

      const overviews = (await callsOf(page, 'overview')).length;
      await other.getByRole('button', { name: 'Uninstall' }).click();
      await other.getByRole('alert').getByText(refusal, { exact: true }).waitFor();
      assert.deepEqual(await callsOf(page, 'uninstall_addon'), [{ sim: 'msfs2024', addon: 'velko-traffic-injector', button: 'Uninstall' }]);
      await page.waitForFunction((n) => window.__FAKE__.of('overview').length === n + 1, overviews);

      await deliver(page, id, 1, at(2));
      await base.getByText('2.0 GB of 4.0 GB').waitFor();
      assert.equal(await base.getByRole('button', { name: 'Cancel' }).isEnabled(), true);
      assert.equal(await page.getByRole('button', { name: 'Refresh' }).isDisabled(), true);
      assert.equal(await other.getByRole('button', { name: 'Start Injector' }).isDisabled(), true);
      assert.equal(await other.getByRole('button', { name: 'Uninstall' }).isDisabled(), true);

      await settle(page, 'install_addon', true, { version: '1.6.2', fetched: 1, removed: 0, downloadedBytes: 1 });
      await base.getByRole('button', { name: 'Cancel' }).waitFor({ state: 'detached' });
      assert.equal(await page.getByRole('button', { name: 'Refresh' }).isEnabled(), true);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('asks before a roll-back, takes over foreign files and reloads on focus only when idle', async () => {
    const rollback = addon({ status: 'updateAvailable', rollback: true, installedChannel: 'beta', installedVersion: '1.7.0-beta' });
    const foreign = injector({ status: 'unmanaged', installedVersion: null, foreignInstall: 'the FlyByWire Installer (v1.2.0)' });
    const { page, close } = await open({ answers: answers({ overview: overview([rollback, foreign]) }) });
    try {
      const base = page.getByRole('region', { name: 'Base Models' });
      await base.getByRole('button', { name: 'Update' }).click();
      await base.getByText('Roll back to stable? Base Models is installed from the beta channel.', { exact: false }).waitFor();
      await base.getByRole('button', { name: 'Keep beta' }).click();
      assert.equal(await base.getByRole('button', { name: 'Roll back to stable' }).count(), 0);
      await base.getByRole('button', { name: 'Update' }).click();
      await base.getByRole('button', { name: 'Roll back to stable' }).click();

      const other = page.getByRole('region', { name: 'Zudodov Adaduzoz' });
      await other.getByText('Installed by the FlyByWire Installer (v1.2.0) · latest version 1.6.2').waitFor();
      const overviews = (await callsOf(page, 'overview')).length;
      await hold(page, 'install_addon');
      await other.getByRole('button', { name: 'Check and update' }).click();
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      assert.equal((await callsOf(page, 'overview')).length, overviews);
      await settle(page, 'install_addon', true, { version: '1.6.2', fetched: 1, removed: 0, downloadedBytes: 1 });
      await page.waitForFunction((n) => window.__FAKE__.of('overview').length === n + 1, overviews);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForFunction((n) => window.__FAKE__.of('overview').length === n + 2, overviews);

      const installs = await callsOf(page, 'install_addon');
      assert.deepEqual(
        installs.map(({ onProgress, ...rest }) => rest),
        [
          { sim: 'msfs2024', addon: 'velko-traffic-base', button: 'Roll back to stable', adoptExisting: false, confirmRollback: true, sets: [] },
          { sim: 'msfs2024', addon: 'velko-traffic-injector', button: 'Check and update', adoptExisting: true, confirmRollback: false, sets: null },
        ],
      );
    } finally {
      await close();
    }
  });

  // Base Models installed from beta and linked from MSFS 2020: every question of the card can open.
  const asking = addon({
    status: 'updateAvailable',
    rollback: true,
    installedChannel: 'beta',
    installedVersion: '1.7.0-beta',
    crossSim: { other: 'MSFS 2020', linked: true, target: 'C:\\Steam\\Community\\velko-traffic-base' },
  });

  it('moves focus into each card question and back, and keeps the version text out of the Tab order', async () => {
    const { page, errors, close } = await open({ answers: answers({ overview: overview([asking, injector({ partialInstall: true })]) }) });
    try {
      const questions = [
        { card: 'Base Models', opener: ['button', 'Update'], key: 'Enter', keep: 'Keep beta', confirm: 'Roll back to stable', cmd: 'install_addon', asks: 'Roll back to stable? Base Models is installed from the beta channel. Installing the stable release replaces those files.' },
        { card: 'Base Models', opener: ['switch', 'Use the files installed for MSFS 2020'], key: 'Space', keep: 'Keep it', confirm: 'Remove link', cmd: 'set_sim_link', asks: 'Remove the link? Base Models will no longer be available in this sim until you install it or link it again. The files installed for MSFS 2020 are not touched.' },
        { card: 'Base Models', opener: ['button', 'Uninstall'], key: 'Enter', keep: 'Keep it', confirm: 'Uninstall', cmd: 'uninstall_addon', asks: 'Remove Base Models (40 GB) from this PC? Only the files this app installed are removed. Custom content should remain intact.' },
        { card: 'Zudodov Adaduzoz', opener: ['button', 'Remove Partial Install'], key: 'Enter', keep: 'Keep it', confirm: 'Remove Partial Install', cmd: 'remove_partial_install', asks: 'Remove the partial install or update data for Zudodov Adaduzoz? Only temporary download and staging files are removed. Any installed content and other files are kept.' },
      ];
      for (const q of questions) {
        const card = page.getByRole('region', { name: q.card });
        const opener = card.getByRole(q.opener[0], { name: q.opener[1] });
        const keep = card.getByRole('button', { name: q.keep, exact: true });
        await opener.focus();
        await page.keyboard.press(q.key);
        await focusOn(keep, `${q.confirm}: focus on "${q.keep}" when the question opens`);
        // A screen reader reads the question with its focused button, not the button alone.
        const group = card.getByRole('group', { name: q.asks, exact: true });
        assert.equal(await group.evaluate((el) => el.contains(document.activeElement)), true, `${q.confirm}: the question names its group`);
        await page.keyboard.press('Enter');
        await focusOn(opener, `${q.confirm}: focus back on the opener after "${q.keep}"`);

        await page.keyboard.press(q.key);
        await hold(page, q.cmd);
        await card.getByRole('button', { name: q.confirm, exact: true }).press('Enter');
        await focusOn(card, `${q.confirm}: focus on the card while its operation runs`);
        const overviews = (await callsOf(page, 'overview')).length;
        await settle(page, q.cmd, true, null);
        await page.waitForFunction((n) => window.__FAKE__.of('overview').length === n + 1, overviews);
        await page.keyboard.press('Tab');
        assert.equal(await card.evaluate((el) => el.contains(document.activeElement) && el !== document.activeElement), true);
      }

      const version = page.getByText('Installer v1.0.1');
      for (let i = 0; i < 30; i++) {
        await page.keyboard.press('Tab');
        assert.equal(await version.evaluate((el) => el === document.activeElement), false);
      }
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('focuses the first developer channel once the saved names are in', async () => {
    const { page, close } = await open({ answers: answers() });
    try {
      await page.getByRole('region', { name: 'Base Models' }).waitFor();
      await page.waitForFunction(() => window.__FAKE__.of('get_settings').length === 1);
      await hold(page, 'get_settings');
      const version = page.getByText('Installer v1.0.1');
      for (let i = 0; i < 3; i++) await version.click({ modifiers: ['Control', 'Shift'] });
      const dialog = page.getByRole('dialog', { name: 'Developer channels' });
      await dialog.waitFor();
      await settle(page, 'get_settings', true, settingsView({ saved: { ...settingsView().saved, appChannel: 'beta' } }));
      await focusOn(dialog.getByLabel('Base Models Channel:'), 'focus on the first field');
      await page.keyboard.type('dev');
      await page.keyboard.press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(await callsOf(page, 'save_developer_channels'), [{ baseChannel: 'dev', injectorChannel: '', appChannel: 'beta' }]);
    } finally {
      await close();
    }
  });

  // Each row presses a control with the keyboard that removes or disables itself, checks where
  // the focus is at each step (never the page's body, its ring whole) and that the next Tab goes
  // on from there.
  const notInstalled = addon({ status: 'notInstalled', installedVersion: null, installedBytes: 0, location: null, installBytes: 40 * GIB, downloadBytes: 40 * GIB });
  const injectorToInstall = injector({ status: 'notInstalled', installedVersion: null, installedBytes: 0, installBytes: 179 * 1024, downloadBytes: 179 * 1024, sizeAfter: 179 * 1024, injectorLaunchable: false });
  // The two cards with the named one's record in its place.
  const linkable = (name, record) => (name === 'Base Models' ? [record, injector()] : [addon(), record]);
  const vatsim = { id: 'vatsim', liveries: 400, downloadBytes: GIB, installBytes: GIB, installedBytes: 0, selected: false };
  const steamChosen = settingsView({ saved: { ...settingsView().saved, community: { msfs2024: 'C:\\Steam\\Community' } } });
  const openDeveloper = async (page) => {
    await page.getByRole('region', { name: 'Base Models' }).waitFor();
    for (let i = 0; i < 3; i++) await page.getByText('Installer v1.0.1').click({ modifiers: ['Control', 'Shift'] });
    const dialog = page.getByRole('dialog', { name: 'Developer channels' });
    await focusOn(dialog.getByLabel('Base Models Channel:'), 'focus on the first field');
    return dialog;
  };
  const chooseSteam = async (page) => {
    await page.getByRole('button', { name: 'Settings' }).click();
    await page.getByRole('radio', { name: /Steam edition/ }).click();
    await page.getByRole('button', { name: 'Save' }).and(page.locator(':enabled')).waitFor();
  };
  // While a dialog has no enabled control, Tab, Shift+Tab, a press beside its box, and Escape and
  // Enter, which the busy dialog ignores, send nothing (neither the dialog's own answer to Escape
  // nor a press of a control behind it) and leave the focus on the box, and a screen reader is
  // offered nothing behind it. None of them moved anything, so the focus still goes back once a
  // control is enabled again.
  const keptIn = async (page, dialog) => {
    const sentBefore = await page.evaluate(() => window.__FAKE__.calls.length);
    for (const key of [...Array(10).fill('Tab'), 'Shift+Tab', 'press', 'Escape', 'Enter']) {
      if (key === 'press') await page.mouse.click(5, 300);
      else await page.keyboard.press(key);
      const sent = await page.evaluate(
        (n) => window.__FAKE__.calls.slice(n).map((c) => c.cmd).filter((cmd) => cmd !== 'injector_running'),
        sentBefore,
      );
      assert.deepEqual(sent, [], `nothing sent after ${key}`);
      assert.equal(await hasFocus(dialog), true, `focus on the dialog after ${key}`);
    }
    const { nodes } = await (await page.context().newCDPSession(page)).send('Accessibility.getFullAXTree');
    const offered = nodes.filter((node) => !node.ignored && node.name?.value === 'Start Injector');
    assert.equal(offered.length, 0, 'Start Injector offered to a screen reader');
  };
  // Enter in the developer dialog's first field, with the check held open.
  const saveChannels = async (page, at) => {
    const dialog = await openDeveloper(page);
    await hold(page, 'save_developer_channels');
    await page.keyboard.press('Enter');
    await dialog.getByRole('button', { name: 'Checking…' }).waitFor();
    return at(dialog, 'the dialog while it checks');
  };
  const losses = [
    // While the operation runs every later control is disabled, so Shift+Tab shows where focus is.
    ...[
      ['Install', notInstalled, 'cancel'],
      ['Update', addon({ status: 'updateAvailable', installedVersion: '1.6.0', sizeAfter: 41 * GIB }), 'fail'],
    ].map(([label, record, then]) => ({
      what: `${label} turns into Cancel${then === 'cancel' ? ', then Cancelling…, which goes when the install stops' : ', which goes when the update fails'}`,
      answers: { overview: overview([record, injector()]) },
      back: then === 'cancel',
      async run({ page, at }) {
        const card = page.getByRole('region', { name: 'Base Models' });
        const main = card.getByRole('button', { name: new RegExp(`^${label}`) });
        await hold(page, 'install_addon');
        await main.press('Enter');
        await at(card.getByRole('button', { name: 'Cancel' }), 'Cancel');
        if (then === 'cancel') {
          await page.keyboard.press('Enter');
          await card.getByRole('button', { name: 'Cancelling…' }).waitFor();
          await at(card, 'the card');
          await settle(page, 'install_addon', false, 'Cancelled');
          await card.getByText('Operation cancelled.').waitFor();
        } else {
          await settle(page, 'install_addon', false, 'Error: The server went away.');
        }
        return at(main, 'the main action again');
      },
    })),
    // The second card, whose own action comes back: its Install, then the new main action.
    {
      what: "the injector's Install turns into Cancel, then Finishing…, and the install ends",
      answers: { overview: overview([notInstalled, injectorToInstall]) },
      async run({ page, at }) {
        const card = page.getByRole('region', { name: 'Zudodov Adaduzoz' });
        await hold(page, 'install_addon');
        await card.getByRole('button', { name: 'Install · 179 KB' }).press('Enter');
        await at(card.getByRole('button', { name: 'Cancel' }), 'Cancel');
        const id = (await callsOf(page, 'install_addon'))[0].onProgress.__channel;
        await deliver(page, id, 0, { stage: 'finishing', doneBytes: 0, totalBytes: 0, doneUnits: 1, totalUnits: 1 });
        await at(card, 'the card while it finishes');
        await setAnswer(page, 'overview', overview([notInstalled, injector()]));
        await settle(page, 'install_addon', true, { version: '1.6.2', fetched: 1, removed: 0, downloadedBytes: 1 });
        return at(card.getByRole('button', { name: 'Start Injector' }), "Start Injector, the card's new main action");
      },
    },
    // The link block is away while the link is made, and its switch takes the focus back.
    ...[
      ['Base Models', notInstalled, 'MSFS 2024', 'MSFS 2020'],
      ['Zudodov Adaduzoz', injectorToInstall, 'MSFS 2020', 'MSFS 2024'],
    ].map(([name, record, sim, other]) => ({
      what: `the link switch of the ${name} on the ${sim} page hides the link block`,
      answers: { overview: overview(linkable(name, { ...record, crossSim: { other, linked: false, target: 'D:\\Other' } })) },
      async run({ page, at }) {
        if (sim === 'MSFS 2020') await page.getByRole('button', { name: /MSFS 2020/ }).click();
        const card = page.getByRole('region', { name });
        const link = card.getByRole('switch', { name: `Use the files installed for ${other}` });
        await hold(page, 'set_sim_link');
        await link.press('Space');
        await card.getByText('Preparing…').waitFor();
        await at(card, 'the card while the link is made');
        const shared = { ...record, status: 'shared', installedVersion: '1.6.2', crossSim: { other, linked: true, target: 'D:\\Other' } };
        await setAnswer(page, 'overview', overview(linkable(name, shared)));
        await settle(page, 'set_sim_link', true, null);
        await card.getByText(`Uses the files installed for ${other}`).waitFor();
        return at(link, 'the switch once the link is made');
      },
    })),
    // Refresh takes the focus back once it is enabled again, unless the user went on meanwhile.
    ...[
      ['', null],
      [' and Down scrolls meanwhile', (page) => page.keyboard.press('ArrowDown'), true],
      [' and PgDn scrolls meanwhile', (page) => page.keyboard.press('PageDown'), true],
      [' and the wheel scrolls meanwhile', (page) => page.mouse.wheel(0, 300), true],
      // As a drag of its scroll bar starts (headless Chromium draws none to press on).
      [' and the main area is pressed meanwhile', (page) => page.mouse.down().then(() => page.mouse.up())],
      // A press on text moves nothing, but the user has gone on all the same.
      [" and the main area's text is pressed meanwhile", (page) => page.getByRole('heading', { name: 'Microsoft Flight Simulator 2024' }).click()],
    ].map(([meanwhile, goOn, scrolls]) => ({
      what: `Refresh is disabled while it reloads${meanwhile}`,
      answers: {},
      async run({ page, at }) {
        await page.setViewportSize({ width: 900, height: 600 });
        await page.getByRole('region', { name: 'Base Models' }).waitFor();
        const refresh = page.getByRole('button', { name: 'Refresh' });
        const main = page.getByRole('main');
        await hold(page, 'overview');
        await refresh.press('Enter');
        await at(main, 'the main area while it reloads');
        if (goOn) {
          // Over the main area's own padding, beside the cards.
          const box = await main.boundingBox();
          await page.mouse.move(box.x + 8, box.y + box.height / 2);
          await goOn(page);
          if (scrolls) await page.waitForFunction(() => document.querySelector('main').scrollTop > 0);
        }
        await settle(page, 'overview', true, overview([addon(), injector()]));
        await refresh.and(page.locator(':enabled')).waitFor();
        return goOn ? at(main, 'the main area, where the user went on') : at(refresh, 'Refresh once it is enabled again');
      },
    })),
    {
      what: 'Undo changes removes itself',
      answers: { overview: overview([addon({ optionalSets: [vatsim] }), injector()]) },
      async run({ page, at }) {
        const card = page.getByRole('region', { name: 'Base Models' });
        await card.getByRole('switch', { name: /VATSIM/ }).press('Space');
        await card.getByRole('button', { name: 'Undo changes' }).press('Enter');
        return at(card, 'the card');
      },
    },
    {
      what: 'Choose in Settings switches the view',
      answers: { overview: overview([addon({ status: 'locationRequired', location: null }), injector()]), preview_settings: {} },
      async run({ page, at }) {
        await page.getByRole('button', { name: 'Choose in Settings' }).press('Enter');
        await page.getByRole('heading', { name: 'Settings' }).waitFor();
        return at(page.getByRole('main'), 'the main area');
      },
    },
    {
      what: 'Save disables itself, then is refused, then saves',
      answers: { preview_settings: {} },
      async run({ page, at }) {
        await chooseSteam(page);
        const save = page.getByRole('button', { name: 'Save' });
        await hold(page, 'save_settings');
        await save.press('Enter');
        await at(page.getByRole('main'), 'the main area while it saves');
        await settle(page, 'save_settings', false, 'Another install or settings change is in progress');
        await at(save, 'Save once it is enabled again');
        await setAnswer(page, 'get_settings', steamChosen);
        await page.keyboard.press('Enter');
        await page.getByText('Settings saved.').waitFor();
        return at(page.getByRole('main'), 'the main area after the save');
      },
    },
    {
      what: 'Discard changes disables itself',
      answers: { preview_settings: {} },
      async run({ page, at }) {
        await chooseSteam(page);
        await page.getByRole('button', { name: 'Discard changes' }).press('Enter');
        return at(page.getByRole('main'), 'the main area');
      },
    },
    // A press on the dialog's own text is the user going on there: the focus stays on the box.
    ...[false, true].map((pressed) => ({
      what: `Update now takes the update dialog's buttons away until it fails${pressed ? ', and its heading is pressed meanwhile' : ''}`,
      back: !pressed,
      answers: { check_app_update: { channel: 'stable', channelMissing: false, update: { version: '1.1.0', currentVersion: '1.0.1', notes: null, downgrade: false } } },
      async run({ page, at }) {
        const dialog = page.getByRole('dialog', { name: 'Update available' });
        await hold(page, 'install_app_update');
        await dialog.getByRole('button', { name: 'Update now' }).press('Enter');
        await dialog.getByRole('progressbar').waitFor();
        await at(dialog, 'the dialog while it downloads');
        if (pressed) await dialog.getByRole('heading', { name: 'Update available' }).click();
        else await keptIn(page, dialog);
        await settle(page, 'install_app_update', false, 'Error: The update could not be downloaded.');
        await dialog.getByRole('alert').waitFor();
        return pressed
          ? at(dialog, 'the dialog box, where the user pressed')
          : at(dialog.getByRole('button', { name: 'Update now' }), 'Update now once it is back');
      },
    })),
    {
      what: 'a developer channel save disables every control of its dialog',
      answers: {},
      async run({ page, at }) {
        const dialog = await saveChannels(page, at);
        await keptIn(page, dialog);
        await settle(page, 'save_developer_channels', true, null);
        await dialog.waitFor({ state: 'detached' });
        return at(page.getByRole('main'), 'the main area once the dialog has closed');
      },
    },
    {
      what: 'a refused developer channel save disables the fields',
      answers: {},
      async run({ page, at }) {
        const dialog = await saveChannels(page, at);
        await keptIn(page, dialog);
        await settle(page, 'save_developer_channels', false, "Channel 'dev' doesn't exist");
        await dialog.getByRole('alert').waitFor();
        return at(dialog.getByLabel('Base Models Channel:'), 'the field once it is enabled again');
      },
    },
    {
      // It opens by itself at start, when nothing has the focus that it could give back.
      what: 'the update dialog closes',
      answers: { check_app_update: { channel: 'stable', channelMissing: false, update: { version: '1.1.0', currentVersion: '1.0.1', notes: null, downgrade: false } } },
      async run({ page, at }) {
        const dialog = page.getByRole('dialog', { name: 'Update available' });
        const later = dialog.getByRole('button', { name: 'Later' });
        await at(later, 'Later');
        // A press on the text puts the focus on the box itself; Shift+Tab from there goes round.
        await dialog.getByText('Velko Installer 1.1.0 is available.').click();
        await at(dialog, 'the dialog after a press on its text');
        await page.keyboard.press('Shift+Tab');
        await at(dialog.getByRole('button', { name: 'Update now' }), 'Update now after Shift+Tab from the box');
        await page.keyboard.press('Shift+Tab');
        await at(later, 'Later again');
        await page.keyboard.press('Enter');
        await dialog.waitFor({ state: 'detached' });
        return at(page.getByRole('main'), 'the main area');
      },
    },
  ];
  // What cuts off part of an element's focus ring (the window, a scrolling box around it), or null.
  const ringCut = (locator) =>
    locator.evaluate((el) => {
      const style = getComputedStyle(el);
      if (style.outlineStyle === 'none' || parseFloat(style.outlineWidth) === 0) return null;
      const grow = parseFloat(style.outlineOffset) + parseFloat(style.outlineWidth);
      const r = el.getBoundingClientRect();
      const ring = { left: r.left - grow, top: r.top - grow, right: r.right + grow, bottom: r.bottom + grow };
      const boxes = [{ name: 'the window', left: 0, top: 0, right: innerWidth, bottom: innerHeight }];
      for (let up = el.parentElement; up; up = up.parentElement) {
        const { overflowX, overflowY } = getComputedStyle(up);
        if (overflowX === 'visible' && overflowY === 'visible') continue;
        const b = up.getBoundingClientRect();
        const left = b.left + up.clientLeft;
        const top = b.top + up.clientTop;
        boxes.push({ name: up.className || up.tagName, left, top, right: left + up.clientWidth, bottom: top + up.clientHeight });
      }
      const cut = boxes.find((b) => ring.left < b.left - 0.5 || ring.top < b.top - 0.5 || ring.right > b.right + 0.5 || ring.bottom > b.bottom + 0.5);
      return cut?.name ?? null;
    });
  for (const row of losses) {
    it(`keeps the keyboard focus off the page when ${row.what}`, async () => {
      const { page, errors, close } = await open({ answers: answers(row.answers) });
      const at = async (locator, what) => {
        await focusOn(locator, `${row.what}: focus on ${what}, not on ${await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 80))}`);
        assert.equal(await ringCut(locator), null, `${row.what}: the focus ring of ${what} is whole`);
        return locator;
      };
      try {
        const holder = await row.run({ page, at });
        await page.keyboard.press(row.back ? 'Shift+Tab' : 'Tab');
        const goesOn = await holder.evaluate((el, back) => {
          const now = document.activeElement;
          if (now === document.body || now === el) return false;
          if (back) return !!(el.compareDocumentPosition(now) & Node.DOCUMENT_POSITION_PRECEDING) && !now.contains(el);
          return el.contains(now) || !!(el.compareDocumentPosition(now) & Node.DOCUMENT_POSITION_FOLLOWING);
        }, row.back);
        assert.equal(goesOn, true, `${row.what}: ${row.back ? 'Shift+Tab' : 'Tab'} goes on from the focused control`);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it('draws a rule over the question, set, link and bottom blocks only', async () => {
    const base = {
      ...asking,
      optionalSets: [{ id: 'vatsim', liveries: 400, downloadBytes: GIB, installBytes: GIB, installedBytes: GIB, selected: true }],
    };
    const { page, close } = await open({ answers: answers({ overview: overview([base, injector()]) }) });
    // Each block of the card with the number of rules (lines over the top edge alone) drawn in it.
    const blocks = () =>
      page.getByRole('region', { name: 'Base Models' }).evaluate((card) =>
        Array.from(card.children, (block) => {
          const rules = [block, ...block.querySelectorAll('*')].filter((el) => {
            const style = getComputedStyle(el);
            return parseFloat(style.borderTopWidth) > 0 && parseFloat(style.borderBottomWidth) === 0;
          });
          return [block.textContent.slice(0, 16), rules.length];
        }),
      );
    try {
      const card = page.getByRole('region', { name: 'Base Models' });
      await card.getByRole('button', { name: 'Update' }).click();
      await card.getByRole('switch', { name: 'Use the files installed for MSFS 2020' }).click();
      const overviews = (await callsOf(page, 'overview')).length;
      await setAnswer(page, 'overview', overview([{ ...base, sharedWith: 'MSFS 2020', otherRunning: true }, injector()]));
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForFunction((n) => window.__FAKE__.of('overview').length === n + 1, overviews);
      await card.getByText('MSFS 2020 is running and uses these files too.', { exact: false }).waitFor();
      assert.deepEqual(await blocks(), [
        ['Base ModelsAircr', 0],
        ['Roll back to sta', 1],
        ['VATSIM add-onHis', 1],
        ['MSFS 2020 is run', 0],
        ['Remove the link?', 1],
        ['Uninstall', 1],
      ]);

      await hold(page, 'install_addon');
      await card.getByRole('button', { name: 'Roll back to stable' }).click();
      await card.getByText('Preparing…').waitFor();
      assert.deepEqual(await blocks(), [
        ['Base ModelsAircr', 0],
        ['VATSIM add-onHis', 1],
        ['MSFS 2020 is run', 0],
        ['Preparing…', 0],
      ]);
    } finally {
      await close();
    }
  });

  it('puts the card actions under the text in a narrow window', async () => {
    const { page, close } = await open({ answers: answers() });
    try {
      const card = page.getByRole('region', { name: 'Zudodov Adaduzoz' });
      const description = card.getByText('The program that puts live traffic into the sim', { exact: false });
      const start = card.getByRole('button', { name: 'Start Injector' });
      for (const [width, under] of [[1100, false], [550, true]]) {
        await page.setViewportSize({ width, height: 860 });
        await start.waitFor();
        const text = await description.boundingBox();
        const button = await start.boundingBox();
        assert.equal(button.y >= text.y + text.height, under, `${width} px wide`);
        assert.equal(text.width > 200, true, `${width} px wide: ${text.width} px for the text`);
      }
      await card.scrollIntoViewIfNeeded();
      await shot(page, 'narrow-dark');
    } finally {
      await close();
    }
  });

  for (const theme of ['dark', 'light']) {
    it(`shows repair, offline and failures as plain text (${theme})`, async () => {
      const hostile = '<img src=x onerror="window.__pwned=1">Bad path';
      const state = {
        answers: answers({
          overview: overview([
            addon({ status: 'needsRepair', damagedUnits: 1234, installBytes: 350 * 1024 ** 2 }),
            injector({ status: 'offline', error: hostile, errorDetail: "Couldn't check for updates on the stable channel: timeout" }),
          ]),
          get_settings: settingsView({ launchWarnings: ['The stored source is invalid; the default is used.', 'Second warning'] }),
          start_injector: { __fail: 'Error: Couldn\'t start velko-zudodovadaduzoz.exe' },
        }),
      };
      const { page, close } = await open(state, theme);
      try {
        const base = page.getByRole('region', { name: 'Base Models' });
        await base.getByText('v1.6.2 installed · 1,234 items have missing or damaged files').waitFor();
        await base.getByRole('button', { name: 'Repair · +350 MB' }).waitFor();
        const strips = page.locator('.warning-strip');
        await strips.nth(1).waitFor();
        assert.deepEqual(await strips.allTextContents(), ['The stored source is invalid; the default is used.', 'Second warning']);

        const injectorCard = page.getByRole('region', { name: 'Zudodov Adaduzoz' });
        const error = injectorCard.getByRole('alert');
        assert.equal(await error.textContent(), hostile);
        assert.equal(await error.getAttribute('title'), "Couldn't check for updates on the stable channel: timeout");
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        await shot(page, `needs-repair-${theme}`);

        await injectorCard.getByRole('button', { name: 'Start Injector' }).click();
        await injectorCard.getByText("Couldn't start velko-zudodovadaduzoz.exe", { exact: true }).waitFor();
        assert.deepEqual(await callsOf(page, 'start_injector'), [{ sim: 'msfs2024', button: 'Start Injector' }]);
        assert.equal((await callsOf(page, 'injector_running')).length >= 1, true);
      } finally {
        await close();
      }
    });
  }

  it('wraps long words of the card texts inside the card', async () => {
    const blob = `http://127.0.0.1:45678/blobs/94/94c9${'0b7e4d21a6f3'.repeat(5)}.zip`;
    const failure = `Gave up after 4 attempts; check your internet connection and try again: downloading ${blob}: connection refused`;
    const target = `D:\\${'VelkoSharedContentFolder'.repeat(3)}\\Community\\velko-traffic-base`;
    const linked = addon({
      status: 'updateAvailable',
      installedVersion: '1.6.0',
      crossSim: { other: 'MSFS 2020', linked: true, target },
    });
    const state = { answers: answers({ overview: overview([linked, injector()]), install_addon: { __fail: `Error: ${failure}` } }) };
    const { page, close } = await open(state);
    try {
      await page.setViewportSize({ width: 900, height: 600 });
      const card = page.getByRole('region', { name: 'Base Models' });
      await card.getByRole('button', { name: /^Update/ }).click();
      await card.getByRole('alert').getByText(failure, { exact: true }).waitFor();
      const texts = [
        { what: 'the error line', locator: card.getByRole('alert') },
        { what: 'the link target', locator: card.getByText(`Symbolic link to: ${target}`, { exact: true }) },
      ];
      for (const { what, locator } of texts) {
        const inside = await locator.evaluate((el) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const text = range.getBoundingClientRect();
          const box = el.closest('.card').getBoundingClientRect();
          return text.left >= box.left && text.right <= box.right;
        });
        assert.equal(inside, true, `${what} within the card`);
      }
      const main = page.getByRole('main');
      assert.equal(await main.evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'no sideways scrolling of the main area');
      await card.getByRole('alert').scrollIntoViewIfNeeded();
      await shot(page, 'long-error-900x600');
    } finally {
      await close();
    }
  });

  for (const theme of ['dark', 'light']) {
    it(`offers an app update with progress, failure and postponing (${theme})`, async () => {
      const offer = { version: '1.1.0', currentVersion: '1.0.1', notes: 'Faster downloads.\nFixed the footer.', downgrade: false };
      const state = { answers: answers({ check_app_update: { channel: 'beta', channelMissing: false, update: offer } }) };
      const { page, close } = await open(state, theme);
      try {
        const dialog = page.getByRole('dialog', { name: /Update available/ });
        await dialog.waitFor();
        await dialog.getByText('Velko Installer 1.1.0 is available.').waitFor();
        await dialog.getByText('beta', { exact: true }).waitFor();
        await page.getByText('Installer v1.0.1').waitFor();
        await shot(page, `update-${theme}`);

        await hold(page, 'install_app_update');
        await dialog.getByRole('button', { name: 'Update now' }).click();
        const [args] = await callsOf(page, 'install_app_update');
        assert.equal(args.button, 'Update now');
        await deliver(page, args.onProgress.__channel, 0, { downloaded: 50, total: 200 });
        await dialog.getByText('25%').waitFor();
        assert.equal(await dialog.getByRole('progressbar', { name: 'Downloading' }).getAttribute('aria-valuenow'), '25');
        await page.keyboard.press('Escape');
        assert.equal(await dialog.isVisible(), true);
        await settle(page, 'install_app_update', false, 'Error: The update could not be downloaded.');
        await dialog.getByRole('alert').getByText('The update could not be downloaded.', { exact: true }).waitFor();

        await page.keyboard.press('Escape');
        await dialog.waitFor({ state: 'detached' });
        assert.deepEqual(await callsOf(page, 'dismiss_app_update'), [{ button: 'Escape' }]);

        // A save of the developer channels checks again, and a still offered build comes back.
        await setAnswer(page, 'check_app_update', { channel: 'stable', channelMissing: false, update: { ...offer, version: '1.0.0', downgrade: true } });
        const version = page.getByText('Installer v1.0.1');
        for (let i = 0; i < 3; i++) await version.click({ modifiers: ['Control', 'Shift'] });
        const developer = page.getByRole('dialog', { name: 'Developer channels' });
        await developer.getByRole('button', { name: 'Save' }).click();
        await developer.waitFor({ state: 'detached' });
        assert.deepEqual(await callsOf(page, 'save_developer_channels'), [{ baseChannel: '', injectorChannel: '', appChannel: '' }]);
        const downgrade = page.getByRole('dialog', { name: 'Switch to stable version 1.0.0?' });
        await downgrade.getByText('You have Velko Installer 1.0.1. Switching installs stable version 1.0.0, which is older.').waitFor();
        await downgrade.getByRole('button', { name: 'Later' }).click();
        await downgrade.waitFor({ state: 'detached' });
        assert.deepEqual((await callsOf(page, 'dismiss_app_update')).at(-1), { button: 'Later' });
      } finally {
        await close();
      }
    });
  }

  // Both dialogs at their tallest in the smallest window the app allows: the developer dialog
  // (channel overrides, a refused long name) is taller than the window and scrolls inside its
  // box; the update dialog's notes scroll in an area of their own, by keyboard too.
  it('keeps the dialogs, their buttons and their texts within the smallest window', async () => {
    const refused = 'velko_traffic_base_nightly_channel_for_the_internal_testers_of_the_new_model_set';
    const state = {
      answers: answers({
        check_app_update: {
          channel: 'beta',
          channelMissing: false,
          update: { version: '1.1.0', currentVersion: '1.0.1', notes: 'A note.\n'.repeat(20), downgrade: false },
        },
        install_app_update: { __fail: 'Error: The update could not be downloaded.\nThe server did not answer.' },
        get_settings: settingsView({
          activeOverrides: ['--base-channel beta', 'VELKO_INJECTOR_CHANNEL=dev', '--app-channel beta'],
        }),
        save_developer_channels: { __fail: `The channel '${refused}' doesn't exist on the content server.` },
      }),
    };
    const { page, close } = await open(state);
    // On screen, inside the window, and not clipped away by a scrolling box around it.
    const onScreen = (locator) =>
      locator.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && el.contains(hit);
      });
    try {
      await page.setViewportSize({ width: 900, height: 600 });
      await page.getByRole('region', { name: 'Base Models' }).waitFor();
      const update = page.getByRole('dialog', { name: 'Update available' });
      await update.getByRole('button', { name: 'Update now' }).click();
      await update.getByRole('alert').waitFor();
      await shot(page, 'dialog-900x600-update-available');
      const notes = update.getByRole('region', { name: 'Release notes' });
      assert.equal(await notes.count(), 1, 'the release notes are a region named "Release notes"');
      await page.keyboard.press('Tab');
      await focusOn(notes, 'Tab from the box reaches the release notes');
      assert.equal(await notes.evaluate((el) => el.matches(':focus-visible') && getComputedStyle(el).outlineStyle !== 'none'), true, 'a focus ring round the notes');
      await page.keyboard.press('End');
      await page.waitForFunction((el) => el.scrollTop > 0 && el.scrollTop + el.clientHeight >= el.scrollHeight - 1, await notes.elementHandle());
      await update.getByRole('button', { name: 'Later' }).click();

      const name = 'Developer channels';
      const dialog = page.getByRole('dialog', { name });
      for (let i = 0; i < 3; i++) await page.getByText('Installer v1.0.1').click({ modifiers: ['Control', 'Shift'] });
      await dialog.getByText('The installer was started with', { exact: false }).waitFor();
      await dialog.getByLabel('Base Models Channel:').fill(refused);
      await dialog.getByRole('button', { name: 'Save' }).click();
      const alert = dialog.getByRole('alert');
      await alert.waitFor();
      const box = await dialog.boundingBox();
      assert.equal(box.y >= 0 && box.y + box.height <= 600, true, `the box within the window: ${JSON.stringify(box)}`);
      await shot(page, 'dialog-900x600-developer-channels');
      // The refused name breaks inside the box: nothing cut at its edge, no sideways scrolling.
      const inside = await alert.evaluate((el) => {
        const range = document.createRange();
        range.selectNodeContents(el);
        const text = range.getBoundingClientRect();
        const modal = el.closest('.modal');
        const edges = modal.getBoundingClientRect();
        return text.left >= edges.left && text.right <= edges.right && modal.scrollWidth <= modal.clientWidth;
      });
      assert.equal(inside, true, 'the refusal within the box');

      await dialog.evaluate((el) => (el.scrollTop = 0));
      assert.equal(await onScreen(dialog.getByRole('heading', { name })), true, 'the heading on screen');
      // The wheel over the box brings its buttons up.
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.wheel(0, 2000);
      await page.waitForFunction((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1, await dialog.elementHandle());
      const buttons = ['Cancel', 'Save'];
      for (const button of buttons) assert.equal(await onScreen(dialog.getByRole('button', { name: button })), true, `${button} after the wheel`);
      // So does Tab, from the top of the box.
      await dialog.evaluate((el) => (el.scrollTop = 0));
      for (const button of buttons) {
        const control = dialog.getByRole('button', { name: button });
        for (let i = 0; i < 10 && !(await control.evaluate((el) => el === document.activeElement)); i++) {
          await page.keyboard.press('Tab');
        }
        assert.equal(await control.evaluate((el) => el === document.activeElement), true, `${button} takes the focus`);
        assert.equal(await onScreen(control), true, `${button} after Tab`);
      }
    } finally {
      await close();
    }
  });

  it('ignores update progress that arrives after the install failed', async () => {
    const offer = { version: '1.1.0', currentVersion: '1.0.1', notes: null, downgrade: false };
    const state = { answers: answers({ check_app_update: { channel: 'stable', channelMissing: false, update: offer } }) };
    const { page, close } = await open(state);
    try {
      const dialog = page.getByRole('dialog', { name: 'Update available' });
      await hold(page, 'install_app_update');
      await dialog.getByRole('button', { name: 'Update now' }).click();
      const [args] = await callsOf(page, 'install_app_update');
      await settle(page, 'install_app_update', false, 'Another install or settings change is in progress');
      await dialog.getByRole('alert').waitFor();
      await deliver(page, args.onProgress.__channel, 0, { downloaded: 50, total: 200 });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      assert.equal(await dialog.getByRole('progressbar').count(), 0);
      assert.equal(await dialog.getByRole('button', { name: 'Update now' }).isEnabled(), true);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    } finally {
      await close();
    }
  });

  const malformed = [
    { what: 'an overview without preflight', bad: { overview: overview([addon()], { preflight: undefined }) }, good: { overview: overview([addon()]) } },
    { what: 'settings without launch warnings', bad: { get_settings: settingsView({ launchWarnings: undefined }) }, good: { get_settings: settingsView() } },
    { what: 'a folder preview answering null', bad: { preview_settings: null }, good: { preview_settings: {} }, settings: true },
  ];
  for (const { what, bad, good, settings } of malformed) {
    it(`shows a drawing failure from ${what} and reloads`, async () => {
      const { page, errors, close } = await open({ answers: answers(bad) });
      try {
        if (settings) await page.getByRole('button', { name: 'Settings' }).click();
        const notice = page.getByRole('alert').filter({ hasText: "Couldn't show this page." });
        await notice.waitFor();
        assert.match(await notice.innerText(), /^Couldn't show this page\.\n\S/);
        for (const [cmd, value] of Object.entries(good)) await setAnswer(page, cmd, value);
        const overviews = (await callsOf(page, 'overview')).length;
        await page.getByRole('button', { name: 'Reload' }).click();
        await page.getByRole('region', { name: 'Base Models' }).waitFor();
        assert.equal((await callsOf(page, 'overview')).length, overviews + 1);
        assert.equal(await notice.count(), 0);
        assert.deepEqual(errors, []);
      } finally {
        await close();
      }
    });
  }

  it('shows an overview failure, drops late answers and recovers on Refresh', async () => {
    const { page, close } = await open({ answers: answers() });
    try {
      await page.getByRole('region', { name: 'Base Models' }).waitFor();
      await hold(page, 'overview');
      await page.getByRole('button', { name: /MSFS 2020/ }).click();
      assert.equal(await page.getByRole('region', { name: 'Base Models' }).count(), 0);
      await hold(page, 'overview');
      await page.getByRole('button', { name: /MSFS 2024/ }).click();
      await settle(page, 'overview', false, 'Settings could not be read:\nexpected a value at line 3', true);
      await page.getByText("Couldn't check what's installed.", { exact: false }).waitFor();
      // The answer for MSFS 2020 arrives after the newer failure: it is dropped.
      await settle(page, 'overview', true, overview([addon({ name: 'Stale Models' })]));
      const notice = page.getByRole('alert');
      assert.equal(await notice.innerText(), "Couldn't check what's installed.\nSettings could not be read:\nexpected a value at line 3");
      assert.equal(await page.getByText('Stale Models').count(), 0);
      assert.equal(await page.getByRole('navigation', { name: 'Main' }).getByRole('button', { name: /MSFS/ }).count(), 0);

      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('heading', { name: 'Microsoft Flight Simulator 2024' }).waitFor();
      assert.deepEqual((await callsOf(page, 'overview')).at(-1), { sim: 'msfs2024', fresh: true });
      assert.equal(await page.getByText("Couldn't check what's installed.", { exact: false }).count(), 0);
    } finally {
      await close();
    }
  });

  const settingsWindows = [
    { width: 900, height: 600, launchWarnings: [] },
    {
      width: 1100,
      height: 860,
      launchWarnings: [
        'The saved base channel "my beta" is not a valid channel name; stable is used.',
        'VELKO_SOURCE is not a valid address; the default content address is used.',
      ],
    },
  ];
  for (const { width, height, launchWarnings } of settingsWindows) {
    it(`keeps each focused settings control clear of the save bar at ${width} x ${height}`, async () => {
      const state = { answers: answers({ get_settings: settingsView({ launchWarnings }), preview_settings: {} }) };
      const { page, close } = await open(state);
      try {
        await page.setViewportSize({ width, height });
        await page.getByRole('button', { name: 'Settings' }).click();
        await page.getByRole('heading', { name: 'Settings' }).waitFor();
        await page.waitForFunction(() => window.__FAKE__.of('preview_settings').length === 1);
        const seen = [];
        for (let i = 0; i < 40; i++) {
          await page.keyboard.press('Tab');
          const place = await page.evaluate(() => {
            const el = document.activeElement;
            const main = document.querySelector('main');
            if (!main.contains(el)) return null;
            const bar = document.querySelector('.save-bar').getBoundingClientRect();
            const r = el.getBoundingClientRect();
            const top = main.getBoundingClientRect().top;
            const name = el.getAttribute('aria-label') ?? el.textContent.trim() ?? el.tagName;
            return { name, clear: r.top >= top && r.bottom <= bar.top };
          });
          if (place === null && seen.length > 0) break;
          if (place === null) continue;
          seen.push(place.name);
          assert.equal(place.clear, true, `"${place.name}" is focused under the save bar or above the page`);
        }
        assert.equal(seen.includes('MSFS 2024: custom folder for Velko'), true, seen.join(', '));
        assert.equal(seen.includes('Open logs folder'), true, seen.join(', '));
      } finally {
        await close();
      }
    });
  }

  it('previews unsaved folders once per pause and shows refusals', async () => {
    const locations = {
      msfs2024: { root: null, packagePath: null, exists: false, hasContent: false, isLink: false, edition: null, connections: [], error: 'Choose the edition or installation folder for MSFS 2024 in Settings before continuing', validationError: null, addons: [], choices: [] },
      msfs2020: { root: null, packagePath: null, exists: false, hasContent: false, isLink: false, edition: null, connections: [], error: null, validationError: null, addons: [], choices: [] },
    };
    const preview = `fn:const f = args.settings.community.msfs2024; const l = ${JSON.stringify(locations)};
      if (f === 'D:\\\\Bad') l.msfs2024 = { ...l.msfs2024, root: f, error: null, validationError: 'The folder chosen for MSFS 2024 doesn\\'t exist: D:\\\\Bad' };
      if (f === 'D:\\\\Good') l.msfs2024 = { ...l.msfs2024, root: f, error: null, packagePath: 'D:\\\\Good\\\\velko-traffic-base' };
      return l;`;
    const state = {
      answers: answers({
        get_settings: settingsView({ locations, activeOverrides: ['--base-channel beta'] }),
        preview_settings: preview,
        save_settings: { __fail: 'Another install or settings change is in progress' },
      }),
    };
    const { page, close } = await open(state);
    try {
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByText('Edition selection required. Choose which copy of MSFS 2024 this installer should use.').waitFor();
      await page.getByText('Started with --base-channel beta.', { exact: false }).waitFor();
      await page.waitForFunction(() => window.__FAKE__.of('preview_settings').length === 1);
      const field = page.getByLabel('MSFS 2024: custom folder for Velko');
      await field.focus();
      await page.keyboard.type('D:\\Bad');
      await page.getByText("The folder chosen for MSFS 2024 doesn't exist: D:\\Bad").waitFor();
      assert.equal((await callsOf(page, 'preview_settings')).length, 2);
      assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true);

      await field.fill('D:\\Good');
      await page.getByText('Ready to use. Velko content will be installed in: D:\\Good\\velko-traffic-base').waitFor();
      await page.getByRole('button', { name: 'Save' }).click();
      await page.getByRole('alert').filter({ hasText: 'Another install or settings change is in progress' }).waitFor();
      const [saved] = await callsOf(page, 'save_settings');
      assert.deepEqual(saved.settings.community, { msfs2024: 'D:\\Good' });
      assert.equal(await field.inputValue(), 'D:\\Good');
    } finally {
      await close();
    }
  });
});
