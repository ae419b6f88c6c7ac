// What the page keeps in the core's knowledge base, in a real Chromium against a
// real korvu_desktop --serve: appearance, the data drawer and the SQL trace
// switch come back in a browser profile that has never seen them, and the
// catalog a folder source registers shows in the status strip, the Catalog view
// and SQL Lab's schema browser after a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  closeDrawer,
  makeScratch,
  newTestContext,
  numberedShots,
  openDrawer,
  removeScratch,
  startServer,
  stopServer,
  suiteBrowser,
} from './harness.mjs';

const suite = suiteBrowser();

const shot = numberedShots('prefs');

/** The commands these journeys lean on; none may answer that it does not exist. */
const KB_COMMANDS = new Set([
  'get_app_preferences', 'update_app_preferences', 'save_workspace_preference', 'list_workspace_preferences',
  'delete_workspace_preference', 'set_active_workspace_preference', 'list_style_profiles', 'save_style_profile',
  'delete_style_profile', 'set_active_style_profile', 'profile_data_source', 'get_data_profile',
  'build_insight_catalog', 'get_insight_catalog', 'get_semantic_model_for_signature', 'list_catalog_datasets',
  'upsert_catalog_dataset', 'delete_catalog_dataset', 'set_catalog_engine_binding', 'list_published_assets',
  'upsert_published_asset', 'upsert_ingest_registration', 'auto_register_bronze_from_active_engine',
]);

/** One command over the bridge, as the page sends it; the envelope's value, or a failed assertion. */
async function invokeCore(server, command, args = {}) {
  const base = new URL(server.url).origin;
  const res = await fetch(`${base}/ipc/invoke/${command}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Korvu-Key': server.key },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  assert.equal(body.ok, true, `${command}: ${JSON.stringify(body)}`);
  return body.value;
}

/** Polls `check` until it holds (the page writes its preferences in the background). */
async function eventually(what, check, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) assert.fail(`${what} did not happen within ${timeoutMs / 1000} s`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Waits for the shell and its start-up reads of the core's preferences. */
async function loadAndSettle(page, base, go) {
  const reads = Promise.all(
    ['get_app_preferences', 'list_style_profiles', 'list_workspace_preferences', 'list_catalog_datasets'].map((c) =>
      page.waitForResponse((r) => r.url() === `${base}/ipc/invoke/${c}`),
    ),
  );
  await go();
  await page.locator('#korvu-app-shell').waitFor();
  await page.getByTestId('greet-answer').waitFor({ state: 'attached' });
  await reads;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/**
 * A page on the server in a browser context of its own (empty storage), loaded
 * and settled. `problems` collects page and console errors, `answers` every
 * bridge envelope the page received.
 */
async function openFresh(server, { storage = {} } = {}) {
  const base = new URL(server.url).origin;
  const ctx = await newTestContext(suite.browser);
  // Values the profile holds before the page first loads (kept where the page changed them since).
  await ctx.addInitScript((values) => {
    for (const [k, v] of Object.entries(values)) if (window.localStorage.getItem(k) === null) window.localStorage.setItem(k, v);
  }, storage);
  const page = await ctx.newPage();
  const problems = [];
  const answers = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('response', async (r) => {
    if (!r.url().startsWith(`${base}/ipc/invoke/`)) return;
    try {
      answers.push({ command: decodeURIComponent(r.url().slice(`${base}/ipc/invoke/`.length)), ...(await r.json()) });
    } catch {
      /* the page is gone */
    }
  });
  await loadAndSettle(page, base, () => page.goto(server.url, { waitUntil: 'load' }));
  return { ctx, page, problems, answers, base };
}

/** Every page answered cleanly: no errors, and each command above was found. */
function assertClean(opened, server) {
  for (const { problems, answers } of opened) {
    assert.deepEqual(problems, []);
    const missing = answers.filter((a) => KB_COMMANDS.has(a.command) && /not found/i.test(String(a.error ?? '')));
    assert.deepEqual(missing, []);
    assert.ok(answers.some((a) => KB_COMMANDS.has(a.command) && a.ok), 'no command of the knowledge base answered');
  }
  assert.doesNotMatch(server.log(), /\bERROR\b|panicked/);
}

/** Starts a server on a fresh scratch folder, runs `body`, and always cleans up. */
async function withServer(prefix, setup, body) {
  const scratch = makeScratch(prefix);
  const opened = [];
  let server;
  try {
    setup?.(scratch);
    server = await startServer(scratch);
    await body({ server, scratch, opened });
    assertClean(opened, server);
  } catch (e) {
    for (const o of opened) for (const p of o.ctx.pages()) await shot(p, 'failure').catch(() => {});
    throw e;
  } finally {
    for (const o of opened) await o.ctx.close().catch(() => {});
    await stopServer(server?.proc);
    removeScratch(scratch);
  }
}

async function traceSwitch(page) {
  await page.getByTestId('status-strip').getByRole('button', { name: 'Workspace actions' }).click();
  const toggle = page.getByLabel('SQL reasoning trace');
  await toggle.waitFor();
  return toggle;
}

test('appearance, the data drawer and the SQL trace switch come back from the core in a new browser profile', () =>
  withServer('korvu-prefs-', null, async ({ server, opened }) => {
    const first = await openFresh(server);
    opened.push(first);
    const { page } = first;
    // Nothing is stored yet: the page starts light, its drawer closed until asked for.
    assert.equal(await page.locator('#korvu-app-shell').getAttribute('data-mode'), 'light');
    assert.equal(await page.getByText('Data Connections', { exact: true }).isVisible(), false);
    await openDrawer(page);
    await closeDrawer(page);
    await page.getByRole('button', { name: 'Appearance', exact: true }).click();
    const menu = page.getByTestId('appearance-menu');
    await menu.getByRole('button', { name: 'Dark', exact: true }).click();
    await menu.getByRole('button', { name: 'Dracula', exact: true }).click();
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    const toggle = await traceSwitch(page);
    assert.equal(await toggle.isChecked(), false);
    await toggle.check();
    await page.keyboard.press('Escape');
    await shot(page, 'chosen');

    await eventually('the core holds the appearance', async () => {
      const stored = JSON.parse((await invokeCore(server, 'get_app_preferences')) ?? 'null');
      return stored?.defaultThemeMode === 'dark' && stored?.uiThemePreset === 'dracula' && stored?.showRightSidebar === false;
    });
    await eventually('the core holds the trace switch', async () =>
      (await invokeCore(server, 'list_workspace_preferences')).some(
        (p) => p.name === 'nl_sql_trace_disclosure' && JSON.parse(p.payload).show === true,
      ),
    );

    // A profile that never saw these choices: empty storage, a light system scheme.
    const second = await openFresh(server);
    opened.push(second);
    const fresh = second.page;
    await fresh.locator('#korvu-app-shell[data-mode="dark"]').waitFor();
    await fresh.getByText('Data Connections', { exact: true }).waitFor({ state: 'hidden' });
    await fresh.getByRole('button', { name: 'Appearance', exact: true }).click();
    const freshMenu = fresh.getByTestId('appearance-menu');
    await freshMenu.waitFor();
    assert.equal(await freshMenu.getByRole('button', { name: 'Dracula', exact: true }).getAttribute('aria-pressed'), 'true');
    await fresh.keyboard.press('Escape');
    await freshMenu.waitFor({ state: 'detached' });
    const freshToggle = await traceSwitch(fresh);
    await eventually('the trace switch is on', () => freshToggle.isChecked());
    await fresh.keyboard.press('Escape');
    await shot(fresh, 'new-profile');
  }));

test('a core that holds no preferences yet keeps the appearance this browser profile stored, and learns it from the page', () =>
  withServer('korvu-prefs-local-', null, async ({ server, opened }) => {
    // The knowledge base opens in the background after the serving line.
    await eventually('the knowledge base is open', async () => {
      const res = await fetch(`${new URL(server.url).origin}/ipc/invoke/get_app_preferences`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Korvu-Key': server.key },
        body: '{}',
      });
      return (await res.json()).ok === true;
    });
    // A light system scheme: the stored dark Dracula is the user's choice, not the scheme's default.
    const view = await openFresh(server, { storage: { korvu_appearance_v1: JSON.stringify({ mode: 'dark', themePresetKey: 'dracula' }) } });
    opened.push(view);
    const { page, answers } = view;
    // The page's start-up read found the knowledge base ready and empty.
    assert.deepEqual(
      answers.filter((a) => a.command === 'get_app_preferences').map((a) => ({ ok: a.ok, value: a.value })),
      [{ ok: true, value: null }],
    );
    await page.locator('#korvu-app-shell[data-mode="dark"]').waitFor();
    // The first change (the drawer opened and closed) writes the page's choices to the core.
    await openDrawer(page);
    await closeDrawer(page);
    await page.getByRole('button', { name: 'Appearance', exact: true }).click();
    const menu = page.getByTestId('appearance-menu');
    assert.equal(await menu.getByRole('button', { name: 'Dracula', exact: true }).getAttribute('aria-pressed'), 'true');
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    await eventually('the core holds the page\'s appearance', async () => {
      const stored = JSON.parse((await invokeCore(server, 'get_app_preferences')) ?? 'null');
      return stored?.defaultThemeMode === 'dark' && stored?.uiThemePreset === 'dracula' && stored?.showRightSidebar === false;
    });
    assert.equal(await page.locator('#korvu-app-shell').getAttribute('data-mode'), 'dark');
    await shot(page, 'local-appearance-kept');
  }));

test('bronze registration and an upserted dataset show in the status strip, the Catalog view and SQL Lab', () => {
  let folder;
  return withServer(
    'korvu-catalog-',
    (scratch) => {
      folder = path.join(scratch, 'shop');
      mkdirSync(folder);
      writeFileSync(path.join(folder, 'orders.csv'), 'id,amount\n1,10\n2,32\n');
      writeFileSync(path.join(folder, 'Order Items (2024).csv'), 'order_id,sku\n1,a\n');
    },
    async ({ server, opened }) => {
      const view = await openFresh(server);
      opened.push(view);
      const { page, base } = view;

      await invokeCore(server, 'register_connection_profile', {
        profileKey: 'shop',
        label: 'Shop files',
        provider: 'local',
        publicConfigJson: JSON.stringify({ path: folder }),
        hasSecret: false,
      });
      await invokeCore(server, 'activate_profile', { profileKey: 'shop' });
      const report = await invokeCore(server, 'auto_register_bronze_from_active_engine');
      assert.deepEqual(
        { registered: report.registered.map((r) => r.dataset_id).sort(), errors: report.errors, key: report.profile_key },
        { registered: ['ds_order_items_2024', 'ds_orders'], errors: [], key: 'shop' },
      );
      const gold = await invokeCore(server, 'upsert_catalog_dataset', {
        dataset: { datasetId: 'ds_revenue_gold', name: 'revenue_gold', layer: 'gold', sinkUri: 's3://lake/gold/revenue' },
      });
      assert.equal(gold.datasetId, 'ds_revenue_gold');
      const core = await invokeCore(server, 'list_catalog_datasets', { limit: 300, layer: null });
      assert.equal(core.length, 3);

      await loadAndSettle(page, base, () => page.reload({ waitUntil: 'load' }));
      await closeDrawer(page);
      // The strip counts sources (the one saved folder), not its tables nor the catalog's datasets.
      await page.getByTestId('status-strip').getByText('1 source', { exact: true }).waitFor();

      await page.getByTestId('nav-model').click();
      await page.locator('#korvu-app-shell[data-view="model"]').waitFor();
      const catalog = page.getByTestId('view-model').getByTestId('dataset-list');
      for (const d of core) await catalog.locator(`[data-dataset-id="${d.datasetId}"]`).waitFor();
      assert.equal(await catalog.locator('[data-dataset-id]').count(), core.length);
      await shot(page, 'catalog');

      await page.getByTestId('nav-query').click();
      await page.locator('#korvu-app-shell[data-view="query"]').waitFor();
      await page.getByTestId('query-tab-sql').click();
      const schema = page.getByTestId('sqllab').getByTestId('sqllab-schema');
      for (const t of ['revenue_gold', 'orders', 'Order Items (2024)']) await schema.locator(`[data-table="${t}"]`).waitFor();
      await shot(page, 'sqllab-schema');
    },
  );
});
