// The dashboards in a real Chromium against a real korvu_desktop --serve over
// a folder of CSV and Parquet files: SQL Lab results become widgets, are
// dragged and resized on the grid, refreshed through query jobs with lineage
// and the result cache, fail on their own cards, are saved and loaded again
// from the saved-dashboards fold.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  activateFolderSource,
  callCore,
  checkFinishedScreens,
  launchBrowserProcess,
  makeScratch,
  numberedShots,
  setEditorText,
  withServedPage,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const parquetFixture = path.join(here, 'fixtures', 'sqllab', 'stores.parquet');

let browser;
before(async () => {
  browser = await launchBrowserProcess();
});
after(async () => {
  await browser?.close().catch(() => {});
});

const shot = numberedShots('dashboards');

function shopFolder(scratch) {
  const folder = path.join(scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  copyFileSync(parquetFixture, path.join(folder, 'stores.parquet'));
  return folder;
}

async function value(server, name, args = {}) {
  const a = await callCore(server, name, args);
  assert.equal(a.ok, true, `${name}: ${JSON.stringify(a)}`);
  return a.value;
}

/** The page's chat as it keeps it, all workspaces together. */
async function chatTexts(page) {
  return page.evaluate(() => {
    const out = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (!k?.startsWith('korvu_ask_chat_v1')) continue;
      for (const m of JSON.parse(localStorage.getItem(k) ?? '{}').messages ?? []) out.push(m.text);
    }
    return out;
  });
}

/** Opens the dashboards view from the command palette's Navigate list. */
async function openDashboards(page) {
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await page.keyboard.press('Control+k');
  await palette.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
  await page.keyboard.insertText('Dashboards');
  await palette.getByRole('option').filter({ has: page.getByText('Dashboards', { exact: true }) }).first().click();
  await page.getByTestId('dashboard-composer').waitFor();
}

/** Leaves the canvas's focus mode, which hides the side bar. */
async function leaveFocus(page) {
  const exit = page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Exit focus' });
  if (await exit.count()) await exit.click();
  await page.getByTestId('nav-query').waitFor();
}

/** Runs a SELECT in SQL Lab and adds its result to the dashboard from the composer. */
async function addSqlLabWidget(page, sql, rowsText) {
  await leaveFocus(page);
  await page.getByTestId('nav-query').click();
  await page.locator('#korvu-app-shell[data-view="query"]').waitFor();
  await page.getByTestId('query-tab-sql').click();
  const lab = page.getByTestId('sqllab');
  await setEditorText(page, lab.getByTestId('sqllab-editor'), sql);
  await lab.getByTestId('sqllab-run').click();
  await lab.getByTestId('sqllab-rowcount').getByText(rowsText, { exact: true }).waitFor();
  await openDashboards(page);
  await page.getByRole('button', { name: '+ Add current Ask result' }).click();
  await page.getByText('Added current Ask result to dashboard').first().waitFor();
}

const cards = (page) => page.locator('[data-testid^="widget-w_"]');
const jobCount = async (server) => {
  const jobs = await value(server, 'list_query_execution_jobs', { limit: 200 });
  return (Array.isArray(jobs) ? jobs : jobs.jobs ?? []).length;
};
/** The lineage events the core holds for each widget on the canvas. */
async function widgetEvents(page, server) {
  const ids = await cards(page).evaluateAll((els) => els.map((e) => e.getAttribute('data-testid').slice('widget-'.length)));
  const out = {};
  for (const id of ids) out[id] = (await value(server, 'list_lineage_events', { artifactType: 'dashboard_widget', artifactId: id, limit: 100 })).length;
  return out;
}

/** Presses Refresh and waits until every widget recorded its outcome and none is running. */
async function refreshAndWait(page, server) {
  const before = await widgetEvents(page, server);
  await page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Refresh' }).click();
  for (let i = 0; i < 200; i++) {
    const now = await widgetEvents(page, server);
    if (Object.keys(before).every((id) => now[id] > before[id])) break;
    await page.waitForTimeout(100);
  }
  const now = await widgetEvents(page, server);
  assert.ok(Object.keys(before).every((id) => now[id] === before[id] + 1), `${JSON.stringify(before)} -> ${JSON.stringify(now)}`);
  await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
}

test('SQL Lab results become widgets that move, resize, refresh from the cache, fail on their own cards, and come back after a save and reload', async () => {
  const scratch = makeScratch('korvu-dash-');
  const folder = shopFolder(scratch);
  await withServedPage(browser, scratch, { viewport: { width: 1400, height: 900 }, shot }, async ({ server, page }) => {
    await activateFolderSource(page, folder, 'Shop files', 'shop_files');

    // No widget list yet: the composer alone, with its empty fold.
    await openDashboards(page);
    await page.getByText('What would you like to build?', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('dashboard-canvas').count(), 0);
    assert.equal(await page.getByTestId('saved-count').innerText(), '0');
    await page.getByRole('button', { name: '+ Add current Ask result' }).click();
    await page.getByText('No Ask result available yet. Run a query in Ask first.').first().waitFor();

    await addSqlLabWidget(page, 'SELECT region, amount FROM sales ORDER BY region', '2 rows · 2 columns');
    await addSqlLabWidget(page, 'SELECT region, revenue FROM stores ORDER BY region', '3 rows · 2 columns');
    await cards(page).nth(1).waitFor();
    assert.equal(await cards(page).count(), 2);
    await page.getByTestId('dashboard-summary').getByText('2 widgets', { exact: true }).waitFor();
    await shot(page, 'two-widgets');

    // Drag the second card under the first by its header; resize the first from its corner.
    const second = cards(page).nth(1);
    const before = await second.boundingBox();
    const handle = second.locator('.korvu-widget-drag');
    const hb = await handle.boundingBox();
    const first = await cards(page).nth(0).boundingBox();
    await page.mouse.move(hb.x + 40, hb.y + hb.height / 2);
    await page.mouse.down();
    await page.mouse.move(first.x + 60, first.y + first.height + 60, { steps: 12 });
    await page.mouse.move(first.x + 40, first.y + first.height + 80, { steps: 6 });
    await page.mouse.up();
    await page.waitForFunction((x) => {
      const el = document.querySelectorAll('[data-testid^="widget-w_"]')[1];
      return el && Math.abs(el.getBoundingClientRect().x - x) > 50;
    }, before.x);
    const moved = await second.boundingBox();
    assert.ok(moved.y > before.y, `dragged card went down: ${before.y} -> ${moved.y}`);
    const firstItem = page.locator('.react-grid-item').nth(0);
    const resize = firstItem.locator('.react-resizable-handle');
    const rb = await resize.boundingBox();
    const h0 = (await firstItem.boundingBox()).height;
    await page.mouse.move(rb.x + rb.width / 2, rb.y + rb.height / 2);
    await page.mouse.down();
    await page.mouse.move(rb.x + 30, rb.y + 460, { steps: 12 });
    await page.mouse.up();
    await page.waitForFunction((h) => document.querySelector('.react-grid-item').getBoundingClientRect().height > h + 100, h0);
    await shot(page, 'moved-resized');

    // Refresh runs both through query jobs and records lineage; a second one reads the cache.
    const jobsBefore = await jobCount(server);
    await refreshAndWait(page, server);
    assert.equal(await jobCount(server), jobsBefore + 2);
    await cards(page).nth(0).getByRole('button', { name: 'Lineage' }).click();
    const lineage = page.getByRole('dialog');
    await lineage.getByText(/\| query_executed$/).first().waitFor();
    assert.match(await lineage.innerText(), /artifact: dashboard_widget\/w_/);
    await shot(page, 'lineage');
    await lineage.getByRole('button', { name: 'Close' }).click();
    await refreshAndWait(page, server);
    assert.equal(await jobCount(server), jobsBefore + 2, 'a second refresh starts no query job');

    // Bad SQL: the card turns red, "Failed only" narrows to it, the chat has the summary.
    await cards(page).nth(1).getByRole('button', { name: 'Edit' }).click();
    const editor = page.getByRole('dialog', { name: 'Edit Widget' });
    await editor.getByLabel('SQL').fill('SELECT no_such_column FROM sales');
    await editor.getByRole('button', { name: 'Apply' }).click();
    await refreshAndWait(page, server);
    await page.locator('[data-failed="true"]').getByTestId('widget-error').waitFor();
    assert.match(await page.locator('[data-failed="true"]').getByTestId('widget-error').innerText(), /no_such_column/);
    await page.getByRole('button', { name: 'Failed only' }).click();
    await page.getByRole('button', { name: 'Showing failed' }).waitFor();
    assert.equal(await cards(page).count(), 1);
    await page.getByTestId('dashboard-summary').getByText('viewing 1', { exact: true }).waitFor();
    const chat = await chatTexts(page);
    assert.ok(
      chat.some((t) => /^Dashboard refresh completed with 1 failed widget \(execution 1\)\. Check widget errors for details\. Examples -> execution: Ask result /.test(t)),
      chat.join('\n'),
    );
    await shot(page, 'failed-only');
    await page.getByRole('button', { name: 'Showing failed' }).click();

    // Save; the stored form has the moved positions and no results.
    await page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Save' }).click();
    const save = page.getByRole('dialog', { name: 'Save Curated Dashboard' });
    assert.equal(await save.getByRole('button', { name: 'Save Dashboard' }).isDisabled(), true);
    await save.getByLabel('Dashboard Name').fill('Shop overview');
    await save.getByLabel('Description (optional)').fill('Regions and stores');
    await save.getByRole('button', { name: 'Save Dashboard' }).click();
    await save.waitFor({ state: 'hidden' });
    const saved = await value(server, 'get_dashboards');
    assert.equal(saved.length, 1);
    const config = JSON.parse(saved[0].configuration);
    assert.equal(config.version, 2);
    assert.equal(config.meta.name, 'Shop overview');
    assert.equal(config.widgets.length, 2);
    assert.ok(config.widgets.every((w) => !('queryResult' in w) && !('loading' in w) && !('error' in w)));
    assert.ok(config.widgets.some((w) => w.gridPosition && w.gridPosition.y >= 1), JSON.stringify(config.widgets.map((w) => w.gridPosition)));

    // After a reload the canvas is gone; the fold counts 1 and "Load view" brings both back.
    await page.reload({ waitUntil: 'load' });
    await page.locator('#korvu-app-shell').waitFor();
    await openDashboards(page);
    await page.getByTestId('saved-count').getByText('1', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('dashboard-canvas').count(), 0);
    await page.getByTestId('saved-fold-toggle').click();
    const row = page.getByTestId(`saved-dashboard-${saved[0].id}`);
    await row.getByText('2 charts', { exact: true }).waitFor();
    await shot(page, 'saved-fold');

    // Cancel on the delete confirmation sends nothing.
    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      void d.dismiss();
    });
    const calls = [];
    page.on('request', (r) => r.url().includes('/ipc/invoke/delete_dashboard') && calls.push(r.url()));
    await row.getByRole('button', { name: 'Delete dashboard' }).click();
    await page.waitForTimeout(300);
    assert.deepEqual(asked, ['Are you sure you want to delete this curated dashboard?']);
    assert.deepEqual(calls, []);
    assert.equal((await value(server, 'get_dashboards')).length, 1);

    await row.getByRole('button', { name: 'Load view' }).click();
    await cards(page).nth(1).waitFor();
    await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
    assert.deepEqual((await cards(page).locator('[data-testid="widget-title"]').allInnerTexts()).length, 2);
    assert.equal(await page.locator('[data-failed="true"]').count(), 1);
    await shot(page, 'loaded');

    // Every finished screen of the loaded canvas, each from a copy stored in that colour mode
    // (loading a dashboard applies its own mode to the page).
    await checkFinishedScreens(page, 'dashboards-canvas', '[data-testid="dashboards-view"]', async (p, s) => {
      const id = await value(server, 'save_dashboard', {
        name: `Shop overview (${s.scheme}, ${s.width})`,
        description: null,
        configuration: JSON.stringify({ ...config, ui: { ...config.ui, themeMode: s.scheme } }),
      });
      await openDashboards(p);
      await p.getByTestId('saved-fold-toggle').click();
      await p.getByTestId(`saved-dashboard-${id}`).getByRole('button', { name: 'Load view' }).click();
      await cards(p).nth(1).waitFor();
      await p.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
      await p.locator(`#korvu-app-shell[data-mode="${s.scheme}"]`).waitFor();
      await p.waitForFunction(() => document.querySelectorAll('[data-testid="result-chart"] svg path').length > 2);
      // The pie grows in; the picture is taken once it has.
      await p.waitForTimeout(1200);
    });
  });
});
