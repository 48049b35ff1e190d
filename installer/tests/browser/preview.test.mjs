// The interface in a plain browser, answered by the preview backend: the user's main roads.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, shot, shotBoth, startServer } from './harness.mjs';

let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.close();
});

async function open(theme = 'dark') {
  const session = await openPage({ theme });
  await session.page.goto(server.url);
  await session.page.getByRole('heading', { name: 'Base Models' }).waitFor();
  return session;
}

const baseCard = (page) => page.getByRole('region', { name: 'Base Models' });

/** Presses Tab until the element has the keyboard focus. */
async function tabTo(page, locator) {
  for (let i = 0; i < 40; i++) {
    if (await locator.evaluate((el) => el === document.activeElement)) return;
    await page.keyboard.press('Tab');
  }
  assert.fail('the element is not reachable with Tab');
}

describe('preview mode', () => {
  it('installs with the VATSIM set, cancels, installs again and uninstalls', async () => {
    const { page, errors, close } = await open();
    try {
      const card = baseCard(page);
      await assert.doesNotReject(card.getByText('Not installed · latest version 1.6.2').waitFor());
      await card.getByRole('switch', { name: 'VATSIM add-on' }).check();
      await card.getByRole('button', { name: 'Install · 52 GB' }).waitFor();
      await card.getByText('9.1 GB download · 52 GB on disk when done').waitFor();

      await card.getByRole('button', { name: 'Install · 52 GB' }).click();
      await card.getByText('Downloading').waitFor();
      await card.getByRole('progressbar', { name: 'Downloading' }).waitFor();
      await shotBoth(page, 'installing');
      assert.equal(await page.getByRole('button', { name: 'Refresh' }).isDisabled(), true);
      await card.getByRole('button', { name: 'Cancel' }).click();
      await card.getByText('Operation cancelled.').waitFor();
      await card.getByText("Click 'Install' to continue installation.").waitFor();

      await card.getByRole('button', { name: 'Install · 52 GB' }).click();
      await card.getByText('Finishing up').waitFor({ timeout: 20_000 });
      await card.getByText('Up to date', { exact: true }).waitFor({ timeout: 20_000 });
      await card.getByText('v1.6.2 installed · up to date').waitFor();
      await card.getByText('61 of 61 models · 2,489 liveries · 52 GB on disk').waitFor();
      assert.equal(await card.getByRole('switch', { name: 'VATSIM add-on' }).isChecked(), true);
      assert.equal(await card.getByText('Operation cancelled.').count(), 0);
      await shotBoth(page, 'up-to-date');

      await card.getByRole('button', { name: 'Uninstall' }).click();
      await card.getByText('Remove Base Models (52 GB) from this PC?', { exact: false }).waitFor();
      await card.getByRole('button', { name: 'Uninstall' }).click();
      await card.getByText('Removing…').waitFor();
      await card.getByText('Not installed · latest version 1.6.2').waitFor();
      assert.equal(await card.getByRole('switch', { name: 'VATSIM add-on' }).isChecked(), false);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('runs the install from the keyboard alone', async () => {
    const { page, close } = await open();
    try {
      await tabTo(page, baseCard(page).getByRole('switch', { name: 'VATSIM add-on' }));
      await page.keyboard.press('Space');
      await tabTo(page, baseCard(page).getByRole('button', { name: 'Install · 52 GB' }));
      await page.keyboard.press('Enter');
      const cancel = baseCard(page).getByRole('button', { name: 'Cancel' });
      await cancel.waitFor();
      await tabTo(page, cancel);
      await page.keyboard.press('Enter');
      await baseCard(page).getByText('Operation cancelled.').waitFor();
    } finally {
      await close();
    }
  });

  it('shows MSFS 2020 with the same cards and its own banner', async () => {
    const { page, close } = await open();
    try {
      await page.getByRole('button', { name: /MSFS 2020/ }).click();
      await page.getByRole('heading', { name: 'Microsoft Flight Simulator 2020' }).waitFor();
      assert.equal(await page.getByRole('region', { name: /Base Models|Zudodov Adaduzoz/ }).count(), 2);
      assert.equal(await page.getByText('X-Plane 12').count(), 0);
    } finally {
      await close();
    }
  });

  for (const theme of ['dark', 'light']) {
    it(`saves a custom folder in the settings (${theme})`, async () => {
      const { page, close } = await open(theme);
      try {
        await shot(page, `not-installed-${theme}`);
        await page.getByRole('button', { name: 'Settings' }).click();
        await page.getByRole('heading', { name: 'Settings' }).waitFor();
        const store = page.getByRole('radio', { name: /Use the Microsoft Store edition's Community folder/ });
        assert.equal(await store.isChecked(), true);
        const save = page.getByRole('button', { name: 'Save' });
        assert.equal(await save.isDisabled(), true);

        await page.getByLabel('MSFS 2020: custom folder for Velko').fill('E:\\Velko');
        await page.getByText('Ready to use. Velko content will be installed in: E:\\Velko\\velko-traffic-base').waitFor();
        assert.equal(await save.isEnabled(), true);
        await shot(page, `settings-${theme}`);
        await save.click();
        await page.getByText('Settings saved.').waitFor();
        assert.equal(await save.isDisabled(), true);

        // A new opening reads the saved record again.
        await page.getByRole('button', { name: /MSFS 2024/ }).click();
        await page.getByRole('button', { name: 'Settings' }).click();
        assert.equal(await page.getByLabel('MSFS 2020: custom folder for Velko').inputValue(), 'E:\\Velko');
      } finally {
        await close();
      }
    });
  }

  it('discards a typed, then browsed folder back to the saved automatic choice', async () => {
    const { page, close } = await open();
    try {
      await page.getByRole('button', { name: 'Settings' }).click();
      const block = page.getByRole('group', { name: 'MSFS 2020' });
      const field = block.getByLabel('MSFS 2020: custom folder for Velko');
      const custom = block.getByRole('radio', { name: /Use a custom folder/ });
      const discard = page.getByRole('button', { name: 'Discard changes' });
      const ready = (folder) => block.getByText(`Ready to use. Velko content will be installed in: ${folder}\\velko-traffic-base`);
      await block.getByText('No Community folder was found for MSFS 2020.', { exact: false }).waitFor();
      await field.fill('E:\\Typed');
      await ready('E:\\Typed').waitFor();
      page.once('dialog', (dialog) => dialog.accept('E:\\Browsed'));
      await block.getByRole('button', { name: 'Browse…' }).click();
      await ready('E:\\Browsed').waitFor();
      await discard.click();
      await block.getByText('No Community folder was found for MSFS 2020.', { exact: false }).waitFor();
      assert.equal(await field.inputValue(), '', 'the field starts empty again');
      assert.equal(await custom.isChecked(), false, 'the custom option is not selected');
      assert.equal(await block.getByText('Ready to use.', { exact: false }).count(), 0, 'no box for the discarded folder');
      assert.equal(await discard.isDisabled(), true);
      assert.equal(
        await page.getByRole('group', { name: 'MSFS 2024' }).getByRole('radio', { name: /Microsoft Store edition/ }).isChecked(),
        true,
      );
    } finally {
      await close();
    }
  });

  it('opens the developer channels dialog with three Ctrl+Shift clicks and checks names', async () => {
    const { page, errors, close } = await open();
    try {
      const version = page.getByText('Installer v1.0.1');
      await version.click({ modifiers: ['Control', 'Shift'] });
      await version.click({ modifiers: ['Control', 'Shift'] });
      await version.click({ modifiers: ['Control'] });
      await version.click({ modifiers: ['Control', 'Shift'] });
      assert.equal(await page.getByRole('dialog').count(), 0);
      await version.click({ modifiers: ['Control', 'Shift'] });
      await version.click({ modifiers: ['Control', 'Shift'] });
      const dialog = page.getByRole('dialog', { name: 'Developer channels' });
      await dialog.waitFor();
      const base = dialog.getByLabel('Base Models Channel:');
      await base.fill('my beta');
      await dialog.getByText('Use only letters, numbers, - and _.').waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Save' }).isDisabled(), true);
      await base.fill(' beta ');
      await shotBoth(page, 'developer');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });

      for (let i = 0; i < 3; i++) await version.click({ modifiers: ['Control', 'Shift'] });
      await dialog.waitFor();
      assert.equal(await dialog.getByLabel('Base Models Channel:').inputValue(), '');
      await dialog.getByLabel('Injector Channel:').fill('dev_1');
      await dialog.getByLabel('Injector Channel:').press('Enter');
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('cycles the theme from the header and keeps it after a reload', async () => {
    const { page, close } = await open('dark');
    try {
      const theme = () => page.evaluate(() => document.documentElement.dataset.theme);
      await page.evaluate(() => localStorage.setItem('velko.theme', 'system'));
      await page.reload();
      await page.getByRole('button', { name: 'System theme, click to change' }).click();
      assert.equal(await theme(), 'light');
      await page.getByRole('button', { name: 'Light theme, click to change' }).click();
      assert.equal(await theme(), 'dark');
      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('radio', { name: 'Light' }).click();
      await page.getByRole('button', { name: 'Light theme, click to change' }).waitFor();
      await page.reload();
      assert.equal(await theme(), 'light');
      assert.equal(await page.evaluate(() => localStorage.getItem('velko.theme')), 'light');
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.equal(await theme(), 'light');

      await page.getByRole('button', { name: 'Settings' }).click();
      await page.getByRole('radio', { name: 'System' }).click();
      assert.equal(await theme(), 'dark');
      await page.emulateMedia({ colorScheme: 'light' });
      await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
      await page.getByRole('button', { name: 'System theme, click to change' }).waitFor();
    } finally {
      await close();
    }
  });
});
