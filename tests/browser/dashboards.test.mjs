// The dashboards in a real Chromium against a real korvu_desktop --serve over
// a folder of CSV and Parquet files: SQL Lab results become widgets, are
// dragged and resized on the grid, refreshed through query jobs with lineage
// and the result cache, fail on their own cards, are saved and loaded again
// from the saved-dashboards fold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  activateFolderSource,
  callCore,
  checkFinishedScreens,
  makeScratch,
  numberedShots,
  setEditorText,
  startLlmFake,
  startPrivateKeyring,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const parquetFixture = path.join(here, 'fixtures', 'sqllab', 'stores.parquet');

const suite = suiteBrowser();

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
  await withServedPage(suite.browser, scratch, { viewport: { width: 1400, height: 900 }, shot }, async ({ server, page }) => {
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
    // The fold above the canvas counts the new dashboard at once.
    await page.getByTestId('saved-count').getByText('1', { exact: true }).waitFor();
    const saved = await value(server, 'get_dashboards');
    assert.equal(saved.length, 1);
    const config = JSON.parse(saved[0].configuration);
    assert.equal(config.version, 2);
    assert.equal(config.meta.name, 'Shop overview');
    assert.equal(config.widgets.length, 2);
    assert.ok(config.widgets.every((w) => !('queryResult' in w) && !('loading' in w) && !('error' in w)));
    assert.ok(config.widgets.some((w) => w.gridPosition && w.gridPosition.y >= 1), JSON.stringify(config.widgets.map((w) => w.gridPosition)));

    // The Govern tab lists the curated dashboards in its own full panel.
    await leaveFocus(page);
    await page.getByTestId('nav-monitor').click();
    await page.getByRole('tab', { name: 'Govern' }).click();
    const curated = page.getByTestId('curated-dashboards');
    await curated.getByText('Curated dashboards', { exact: true }).waitFor();
    await curated.getByTestId(`saved-dashboard-${saved[0].id}`).getByText('Shop overview', { exact: true }).waitFor();
    await shot(page, 'govern-curated');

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

    // The Build view's gallery opens the same dashboard onto the canvas, its widgets run again.
    await page.reload({ waitUntil: 'load' });
    await page.locator('#korvu-app-shell').waitFor();
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-publish').click();
    // Each card's thumbnail is drawn from its own charts; an empty dashboard says it has none.
    const emptyId = await value(server, 'save_dashboard', { name: 'Shop overview', description: null, configuration: '{}' });
    await page.getByTestId('build-view').getByRole('tab', { name: 'Recent' }).click();
    await page.getByTestId('build-view').getByRole('tab', { name: 'Gallery' }).click();
    const thumb = (id) => page.getByTestId(`dashboard-card-${id}`).getByTestId('dashboard-thumbnail');
    await thumb(emptyId).getByText('No charts yet', { exact: true }).waitFor();
    assert.equal(await thumb(saved[0].id).getAttribute('data-charts'), '2');
    assert.equal(await thumb(saved[0].id).locator('[data-kind]').count(), 2);
    await page.getByTestId(`dashboard-card-${saved[0].id}`).getByText(/^2 charts · /).waitFor();
    await shot(page, 'gallery-thumbnails');
    await checkFinishedScreens(page, 'dashboards-gallery-thumbnails', '[data-testid="build-view"]', async (p) => {
      await p.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-publish').click();
      await p.getByTestId(`dashboard-card-${emptyId}`).getByText('No charts yet', { exact: true }).waitFor();
    });
    await value(server, 'delete_dashboard', { id: emptyId });
    await page.getByTestId(`dashboard-card-${saved[0].id}`).click();
    await page.locator('#korvu-app-shell[data-view="dashboards"]').waitFor();
    await cards(page).nth(1).waitFor();
    await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
    assert.equal(await cards(page).count(), 2);
    assert.equal(await page.locator('[data-failed="true"]').count(), 1);

    // Save on the open dashboard writes over it; Save as makes a copy, which is then the open one.
    const saveOpen = async () => {
      await page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Save' }).click();
      await save.waitFor();
      return save;
    };
    await saveOpen();
    assert.equal(await save.getByLabel('Dashboard Name').inputValue(), 'Shop overview');
    await save.getByTestId('save-dashboard-target').getByText('Saves over “Shop overview”. Save as keeps it and makes a copy.', { exact: true }).waitFor();
    await shot(page, 'save-open-dashboard');
    await save.getByLabel('Description (optional)').fill('Regions, stores and trends');
    await save.getByRole('button', { name: 'Save Dashboard' }).click();
    await save.waitFor({ state: 'hidden' });
    let rows = await value(server, 'get_dashboards');
    assert.deepEqual(rows.map((r) => [r.id, r.name, r.description]), [[saved[0].id, 'Shop overview', 'Regions, stores and trends']]);
    assert.equal(rows[0].created_at, saved[0].created_at);
    await saveOpen();
    await save.getByLabel('Dashboard Name').fill('Shop overview — Ana');
    await save.getByRole('button', { name: 'Save as' }).click();
    await save.waitFor({ state: 'hidden' });
    rows = await value(server, 'get_dashboards');
    assert.equal(rows.length, 2);
    const copyRow = rows.find((r) => r.id !== saved[0].id);
    assert.equal(copyRow.name, 'Shop overview — Ana');
    assert.equal(JSON.parse(copyRow.configuration).widgets.length, 2);
    await saveOpen();
    assert.equal(await save.getByLabel('Dashboard Name').inputValue(), 'Shop overview — Ana');
    await save.getByRole('button', { name: 'Save Dashboard' }).click();
    await save.waitFor({ state: 'hidden' });
    assert.equal((await value(server, 'get_dashboards')).length, 2);
    await value(server, 'delete_dashboard', { id: copyRow.id });

    // Names, descriptions and titles from the store are text, never markup, however long.
    const markup = '<img src=x onerror="window.__pwned=1">';
    const hostileName = `${markup} ${'Quarterly '.repeat(30)}`;
    const hostileId = await value(server, 'save_dashboard', {
      name: hostileName,
      description: `<script>window.__pwned=2</script> ${'a very long description '.repeat(20)}`,
      configuration: JSON.stringify({ ...config, widgets: config.widgets.map((w, i) => ({ ...w, title: `${markup} widget ${i} ${'x'.repeat(200)}` })) }),
    });
    const openHostile = async (p) => {
      await openDashboards(p);
      await p.getByTestId('saved-fold-toggle').click();
      await p.getByTestId(`saved-dashboard-${hostileId}`).getByText(hostileName.trim(), { exact: true }).waitFor();
    };
    await openHostile(page);
    await page.getByTestId(`saved-dashboard-${hostileId}`).getByText(/^<script>window\.__pwned=2<\/script> a very long/).waitFor();
    await page.getByTestId(`saved-dashboard-${hostileId}`).getByRole('button', { name: 'Load view' }).click();
    await page.locator(`[data-widget-title^="<img src=x"][data-widget-title$="widget 1 ${'x'.repeat(200)}"]`).waitFor();
    await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
    assert.match(await cards(page).nth(0).getByTestId('widget-title').innerText(), /^<img src=x onerror="window\.__pwned=1"> widget 0 x+$/);
    assert.equal(await page.locator('img[src="x"], script:not([src])').evaluateAll((els) => els.filter((e) => e.textContent?.includes('__pwned') || e.getAttribute('src') === 'x').length), 0);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    await shot(page, 'hostile-text');
    await checkFinishedScreens(page, 'dashboards-saved-fold', '[data-testid="saved-fold"]', async (p) => {
      await openHostile(p);
      await p.waitForTimeout(300);
    });

    // Every finished screen of the loaded canvas and its dialogs, each from a copy stored in that
    // colour mode (loading a dashboard applies its own mode to the page).
    let copies = 0;
    const loadCopy = async (p, s) => {
      const id = await value(server, 'save_dashboard', {
        name: `Shop overview copy ${++copies}`,
        description: null,
        configuration: JSON.stringify({ ...config, ui: { ...config.ui, themeMode: s.scheme } }),
      });
      await openDashboards(p);
      await p.getByTestId('saved-fold-toggle').click();
      await p.getByTestId(`saved-dashboard-${id}`).getByRole('button', { name: 'Load view' }).click();
      await cards(p).nth(1).waitFor();
      await p.getByTestId('saved-fold-toggle').click();
      await p.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
      await p.locator(`#korvu-app-shell[data-mode="${s.scheme}"]`).waitFor();
      await p.waitForFunction(() => document.querySelectorAll('[data-testid="result-chart"] svg path').length > 2);
      // The pie grows in; the picture is taken once it has.
      await p.waitForTimeout(1200);
    };
    const more = async (p, item) => {
      await p.getByTestId('dashboard-toolbar').getByRole('button', { name: 'More actions' }).click();
      await p.getByRole('menuitem', { name: item }).click();
    };
    const faces = [
      ['canvas', '[data-testid="dashboards-view"]', async () => {}],
      ['personalization', '[data-testid="personalization-panel"]', async (p) => {
        await more(p, 'Show personalization panel');
        await p.getByTestId('personalization-panel').getByRole('button', { name: 'Advanced' }).click();
        await p.getByTestId('advanced-layout').waitFor();
        await p.getByTestId('personalization-panel').scrollIntoViewIfNeeded();
      }],
      ['editor', '[role="dialog"]', async (p) => {
        await cards(p).nth(0).getByRole('button', { name: 'Edit' }).click();
        await p.getByRole('dialog', { name: 'Edit Widget' }).getByLabel('Accent Color').fill('#12');
        await p.getByText('Use #RRGGBB', { exact: true }).waitFor();
      }],
      ['lineage', '[role="dialog"]', async (p) => {
        await cards(p).nth(0).getByRole('button', { name: 'Lineage' }).click();
        await p.getByRole('dialog').getByText(/\| query_executed$/).first().waitFor();
      }],
      ['save', '[role="dialog"]', async (p) => {
        await p.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Save' }).click();
        // The saved row names the open dashboard, not the name inside its stored document.
        await p.getByTestId('save-dashboard-target').getByText(/^Saves over “Shop overview copy \d+”\./).waitFor();
        await p.getByRole('dialog', { name: 'Save Curated Dashboard' }).getByLabel('Dashboard Name').fill('A name');
      }],
    ];
    for (const [name, root, open] of faces) {
      await checkFinishedScreens(page, `dashboards-${name}`, root, async (p, s) => {
        await loadCopy(p, s);
        await open(p);
        await p.waitForTimeout(300);
      });
    }
  });
});

const SALES_SQL = 'SELECT region, amount FROM sales ORDER BY region';
const STORES_SQL = 'SELECT region, revenue FROM stores ORDER BY region';
const COMPOSED = [
  'Here is your overview.',
  '[TITLE: Amount by region]',
  '```sql\nSELECT region, SUM(amount) AS amount FROM sales GROUP BY region ORDER BY region\n```',
  '[CHART_TYPE: bar]',
  '[TITLE: Store revenue]',
  '```sql\nSELECT region, revenue FROM stores ORDER BY region\n```',
  '[CHART_TYPE: bar]',
].join('\n');
// What the provider fake answers, by text in the request; the first rule that matches wins.
const SCRIPT = {
  default: 'I have nothing to add.',
  rules: [
    { contains: ['Write 3 concise sentences', 'Widget title: Sales by region'], answer: 'EXPLAINED: south sells the most.' },
    { contains: ['executive report annotations', 'Widget Title: Sales by region'], answer: '## **South** leads `sales` > north.' },
    { contains: ['executive report annotations', 'Widget Title: Stores revenue'], answer: '' },
    { contains: 'Regional sales overview', answer: COMPOSED },
  ],
};

async function renameWidget(page, index, title) {
  await cards(page).nth(index).getByRole('button', { name: 'Edit' }).click();
  const editor = page.getByRole('dialog', { name: 'Edit Widget' });
  await editor.getByLabel('Title').fill(title);
  await editor.getByRole('button', { name: 'Apply' }).click();
  await editor.waitFor({ state: 'detached' });
}

test('Explain and the PDF report carry the model\'s words, snapshots load and link back, and the composer and Ask land on the canvas', async () => {
  const scratch = makeScratch('korvu-dash-llm-');
  const folder = shopFolder(scratch);
  const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  const scriptFile = path.join(scratch, 'llm-script.json');
  writeFileSync(scriptFile, JSON.stringify(SCRIPT));
  const fake = await startLlmFake({ scriptFile });
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address, KORVUDB_OPENAI_ENDPOINT: fake.url };
  try {
    await withServedPage(suite.browser, scratch, { viewport: { width: 1400, height: 900 }, shot, env }, async ({ server, page }) => {
      const config = await value(server, 'get_llm_config');
      await value(server, 'update_llm_config', { newConfig: { ...config, provider: 'openai', api_key: 'sk-dash-test', model: 'gpt-4o-mini' } });
      await activateFolderSource(page, folder, 'Shop files', 'shop_files');
      await openDashboards(page);
      await addSqlLabWidget(page, SALES_SQL, '2 rows · 2 columns');
      await addSqlLabWidget(page, STORES_SQL, '3 rows · 2 columns');
      await renameWidget(page, 0, 'Sales by region');
      await renameWidget(page, 1, 'Stores revenue');

      // Explain shows the model's words as text.
      await cards(page).nth(0).getByRole('button', { name: 'Explain' }).click();
      const insight = page.getByRole('dialog', { name: 'Insight: Sales by region' });
      await insight.getByText('EXPLAINED: south sells the most.', { exact: true }).waitFor();
      await shot(page, 'explain');
      await insight.getByRole('button', { name: 'Close' }).click();

      // The PDF report: six pages, two chart pictures, the model's insight cleaned, the fixed
      // sentence where the model gave nothing, and the SQL in the appendix.
      const download = page.waitForEvent('download', { timeout: 120_000 });
      await page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Export PDF' }).click();
      const file = await download;
      assert.equal(file.suggestedFilename(), 'Korvudb_Premium_Report.pdf');
      const pdf = path.join(scratch, 'report.pdf');
      await file.saveAs(pdf);
      await page.waitForFunction(() => {
        for (let i = 0; i < localStorage.length; i++) {
          const k = localStorage.key(i);
          if (k?.startsWith('korvu_ask_chat_v1') && localStorage.getItem(k).includes('Premium dashboard PDF exported successfully')) return true;
        }
        return false;
      });
      const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
      assert.match(info, /^Pages:\s+6$/m);
      const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
      for (const want of ['KPI Summary', 'Sales by region', 'Stores revenue', SALES_SQL, STORES_SQL, 'Page 1 of 6', 'Page 6 of 6', 'South leads sales north.'])
        assert.ok(text.includes(want), `report lacks ${want}`);
      assert.match(text.replace(/\s+/g, ' '), /Stores revenue summarizes 3 records\. Use this view to compare patterns quickly/);
      const images = execFileSync('pdfimages', ['-list', pdf], { encoding: 'utf8' }).trim().split('\n').slice(2);
      assert.equal(images.length, 2, images.join('\n'));
      execFileSync('pdftoppm', ['-png', '-r', '60', pdf, path.join(here, '..', 'artifacts', 'dashboards-report')]);
      const chat = await chatTexts(page);
      assert.ok(chat.includes('📄 Building cover (1/7)') && chat.includes('📄 Finalizing pages (7/7)'), chat.join('\n'));

      // Queue for approval answers as the core does.
      await page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Queue for approval' }).click();
      await page.waitForFunction(() => JSON.stringify(Object.entries(localStorage)).includes('Dashboard queued for approval'));
      const proposals = await value(server, 'list_unified_proposals', {});
      const listed = JSON.stringify(proposals);
      assert.match(listed, /Publish dashboard: Dashboard layout/);
      assert.match(listed, /dashboard-spec:\d+/);

      // A proposal the core approves at once leaves a dashboard and its layout snapshot.
      const schema = await value(server, 'get_schema_info');
      await value(server, 'enqueue_auto_dashboard_proposal', { goal: 'Sales by region', schemaJson: typeof schema === 'string' ? schema : JSON.stringify(schema) });
      const [snapshot] = await value(server, 'list_layout_snapshots', { limit: 100 });
      assert.ok(snapshot?.dashboard_id, JSON.stringify(snapshot));
      await leaveFocus(page);
      await openDashboards(page);
      await page.getByTestId('saved-fold-toggle').click();
      await page.getByTestId('snapshots-tab').click();
      const card = page.getByTestId(`snapshot-${snapshot.snapshot_id}`);
      await card.getByText(`dashboard #${snapshot.dashboard_id}`, { exact: true }).waitFor();
      await shot(page, 'snapshots');
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
      await card.getByRole('button', { name: 'Copy config JSON' }).click();
      await page.waitForFunction((want) => navigator.clipboard.readText().then((t) => t === want), snapshot.configuration);
      await card.getByRole('button', { name: 'Load snapshot layout' }).click();
      await page.getByTestId('dashboard-canvas').waitFor();
      await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
      // "Snapshot diff" opens the compare dialog over the stored snapshots.
      await page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Snapshot diff' }).click();
      const compare = page.getByRole('dialog', { name: 'Compare layout snapshots' });
      await compare.getByRole('button', { name: 'Diff' }).waitFor();
      assert.equal(await compare.getByText(/No snapshots yet/).count(), 0);
      await compare.getByRole('button', { name: 'Close' }).click();
      await compare.waitFor({ state: 'hidden' });
      await card.getByRole('button', { name: 'Open linked dashboard' }).click();
      await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
      await value(server, 'delete_dashboard', { id: snapshot.dashboard_id });
      const alerts = [];
      page.on('dialog', (d) => {
        alerts.push(d.message());
        void d.dismiss();
      });
      await card.getByRole('button', { name: 'Open linked dashboard' }).click();
      await page.waitForFunction(() => true);
      for (let i = 0; i < 50 && alerts.length === 0; i++) await page.waitForTimeout(100);
      assert.deepEqual(alerts, ['Linked dashboard was removed.']);

      // The composer: the fake's two fenced blocks become two widgets and the executor's summary.
      await page.getByTestId('composer-input').fill('Regional sales overview');
      await page.getByRole('button', { name: 'Generate' }).click();
      await page.locator('[data-widget-title="Store revenue"]').waitFor();
      await page.locator('[data-widget-title="Amount by region"]').waitFor();
      await page.getByTestId('dashboard-summary').getByText('0 running', { exact: true }).waitFor();
      await page.waitForFunction(() => JSON.stringify(Object.entries(localStorage)).includes('[Executor] Dashboard execution complete'));
      const executor = (await chatTexts(page)).find((t) => t.startsWith('[Executor]'));
      assert.match(executor, /^\[Executor\] Dashboard execution complete\nSuccess: 2\/2\nOK 1\. Amount by region \| rows: 2\nOK 2\. Store revenue \| rows: 3$/);
      await shot(page, 'composed');

      // "Create an executive dashboard" in Ask opens a fresh canvas, no model asked.
      await leaveFocus(page);
      await page.getByTestId('nav-query').click();
      await page.getByTestId('query-tab-ask').click();
      const ask = page.getByTestId('ask-view');
      await ask.getByTestId('chat-input').fill('Create an executive dashboard');
      await ask.getByTestId('chat-send').click();
      await page.getByTestId('dashboard-empty').getByText('No dashboard tiles yet', { exact: true }).waitFor();
      await shot(page, 'fresh-canvas');
    });
  } finally {
    await fake.stop();
    keyring.stop();
  }
});
