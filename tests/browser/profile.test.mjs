// The profile view in a real Chromium against a real korvu_desktop --serve on
// a mounted CSV folder: the navigator, column cards and inspector, pins, the
// "[" and "]" keys and the narrow-window rule. What the core cannot do in
// this build (profiling, saving preferences) is asked of the core itself, and
// the view must then say so calmly.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  checkFinishedScreens,
  closeDrawer,
  coreLacks,
  makeScratch,
  numberedShots,
  openDrawer,
  settle,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

async function openProfile(page) {
  await page.getByTestId('nav-home').click();
  await page.getByTestId('home-view').getByTestId('signal-profile').click();
  await page.locator('#korvu-app-shell[data-view="profile"]').waitFor();
  return page.getByTestId('profile-view');
}

async function mountFolder(page, folder) {
  await page.getByTestId('nav-connect').click();
  const drawer = await openDrawer(page);
  await drawer.getByLabel('Local folder').fill(folder);
  await drawer.getByRole('button', { name: 'Mount Directory' }).click();
  await drawer.getByText('sales', { exact: true }).waitFor();
  await closeDrawer(page);
}

test('profile shows the mounted CSV as column cards with an inspector, pins and pane keys', async () => {
  const scratch = makeScratch('korvu-profile-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'id,amount,sold_on,note\n1,10.5,2026-01-01,alpha\n2,,2026-01-02,\n3,30,,beta\n4,20,2026-01-04,alpha\n');
  const shot = numberedShots('profile');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    // Nothing mounted: the navigator says where tables come from.
    let view = await openProfile(page);
    await view.getByTestId('navigator-empty').getByText('No tables yet. Mount a data source in Connect to populate the catalog.', { exact: true }).waitFor();
    await view.getByText('Pick a dataset to begin', { exact: true }).waitFor();

    await mountFolder(page, folder);
    view = await openProfile(page);
    const nav = view.getByRole('complementary', { name: 'Datasets' });
    await nav.locator('[data-table="sales"][aria-current="true"]').waitFor();

    const profiles = !(await coreLacks(server, 'profile_data_source', { schemaJson: '{}', options: {} }));
    const savesPins = !(await coreLacks(server, 'save_workspace_preference', { name: 'x', payload: '[]' }));
    console.log(`profiling in this build: ${profiles}; saving preferences: ${savesPins}`);

    if (!profiles) {
      await view.getByTestId('profiler-unavailable').getByText('Profiling is not available in this build.', { exact: true }).waitFor();
      assert.equal(await view.getByRole('alert').count(), 0, 'no error block');
    } else {
      const card = (name) => view.getByRole('button', { name: `Column ${name}` });
      await card('amount').waitFor();
      const roles = await Promise.all(['id', 'amount', 'sold_on', 'note'].map((c) => card(c).getAttribute('data-role')));
      // The id column is an identifier when the profiler hints so, else a plain number.
      assert.ok(['id', 'metric'].includes(roles[0]), roles[0]);
      // The note's few repeated words group rows: a dimension.
      assert.deepEqual(roles.slice(1), ['metric', 'timestamp', 'dimension']);
      await card('amount').getByTestId('null-rate').getByText('25%', { exact: true }).waitFor();
      await card('amount').getByTestId('range-bar').waitFor();
      // The figures say they come from a sample; with no row count its size is only a bound.
      await view.getByTestId('profile-sample-note').getByText('Null rates, distinct counts and top values from a sample of up to 1,000 rows', { exact: true }).waitFor();
      // Types read as SQL words, never Arrow names.
      assert.equal(await card('amount').getByText('DOUBLE', { exact: true }).count(), 1);
      // The inspector starts closed at 1400 px; "]" opens it.
      assert.equal(await view.getByTestId('pane-inspector').count(), 0);
      await page.keyboard.press(']');
      await card('amount').click();
      const inspector = view.getByTestId('column-inspector');
      await inspector.getByText('Null rate', { exact: true }).waitFor();
      await inspector.getByText('25.0%', { exact: true }).waitFor();
      await shot(page, 'inspector');

      // "Ask Korvu" hands the question to the shell, which opens the Ask tab with it.
      await page.evaluate(() => {
        window.__asked = [];
        window.addEventListener('korvu:ambient-ask', (e) => window.__asked.push(e.detail));
      });
      await inspector.getByRole('button', { name: 'Ask Korvu' }).click();
      await page.locator('#korvu-app-shell[data-view="query"][data-explore-tab="ask"]').waitFor();
      assert.deepEqual(await page.evaluate(() => window.__asked), [{ prompt: 'Tell me about the amount column in sales.', stage: 'profile' }]);
      view = await openProfile(page);
    }

    // A save the core refuses puts the pin back and says why: a pin the AI never sees is not shown as set.
    const saveUrl = `${new URL(server.url).origin}/ipc/invoke/save_workspace_preference`;
    await page.route(saveUrl, (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'workspace preferences are read-only here' }) }),
    );
    await nav.getByRole('button', { name: 'Pin sales' }).click();
    await page.getByText('workspace preferences are read-only here', { exact: true }).waitFor();
    await nav.getByRole('button', { name: 'Pin sales' }).waitFor();
    assert.equal(await nav.getByText('Pinned', { exact: true }).count(), 0);
    await page.unroute(saveUrl);

    // Pinning: kept across a reload when the core saves it, else put back with the core's words.
    await nav.getByRole('button', { name: 'Pin sales' }).click();
    if (savesPins) {
      await nav.getByRole('button', { name: 'Unpin sales' }).waitFor();
      await page.reload({ waitUntil: 'load' });
      await settle(page);
      await closeDrawer(page);
      view = await openProfile(page);
      await nav.getByRole('button', { name: 'Unpin sales' }).waitFor();
      await nav.getByText('Pinned', { exact: true }).waitFor();
    } else {
      await page.getByText('Command save_workspace_preference not found', { exact: true }).waitFor();
      await nav.getByRole('button', { name: 'Pin sales' }).waitFor();
    }

    // "[" toggles the navigator, except while typing in its filter.
    const filter = nav.getByLabel('Filter tables');
    await filter.click();
    await page.keyboard.type('[');
    assert.equal(await filter.inputValue(), '[');
    await nav.getByText('No tables match your filter.', { exact: true }).waitFor();
    await filter.fill('');
    await view.getByTestId('pane-canvas').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('[');
    await nav.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('korvu_nci_profile_nav_open_v1')), '0');
    await view.getByRole('button', { name: 'Show Datasets ([)' }).click();
    await nav.waitFor();

    // At 1200 px the inspector starts closed and the navigator open, whatever was stored.
    await page.evaluate(() => localStorage.setItem('korvu_nci_profile_inspector_open_v1', '1'));
    await page.setViewportSize({ width: 1200, height: 900 });
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await closeDrawer(page);
    view = await openProfile(page);
    await view.getByRole('complementary', { name: 'Datasets' }).waitFor();
    assert.equal(await view.getByTestId('pane-inspector').count(), 0);
    assert.equal(await page.evaluate(() => localStorage.getItem('korvu_nci_profile_inspector_open_v1')), '1');
    await shot(page, 'narrow');

    await checkFinishedScreens(page, 'profile-view', '[data-testid="profile-view"]', async (p) => {
      await closeDrawer(p);
      const v = await openProfile(p);
      await v.getByTestId('pane-inspector').waitFor();
      if (profiles) await v.getByRole('button', { name: 'Column amount' }).click();
    });
  });
});
