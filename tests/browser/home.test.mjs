// The first start and the home view in a real Chromium against a real
// korvu_desktop --serve: the first-run and onboarding dialogs on empty
// storage, then the home view's greeting, summary and numbers, checked
// against what the core itself answers (a read this build lacks shows the
// calm "not in this build" state, never an error).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  activateFolderSource,
  callCore,
  checkFinishedScreens,
  closeDrawer,
  coreLacks,
  fillFolderWizard,
  makeScratch,
  newTestContext,
  numberedShots,
  openDrawer,
  openSources,
  removeScratch,
  settle,
  startServer,
  stopServer,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

function csvFolder(scratch) {
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  writeFileSync(path.join(folder, 'customers.csv'), 'id,name\n1,Ada\n2,Lin\n');
  return folder;
}

test('a first start shows the introduction, then onboarding, saves the profile, connects a folder and stays closed after a reload', async () => {
  const scratch = makeScratch('korvu-onboarding-');
  const folder = csvFolder(scratch);
  const shot = numberedShots('onboarding');
  let server;
  let ctx;
  try {
    server = await startServer(scratch);
    ctx = await newTestContext(suite.browser, { fresh: true, viewport: { width: 1400, height: 900 } });
    const page = await ctx.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    // Counts the dialogs open at once over the whole first start, not only at the moments looked at.
    await page.addInitScript(() => {
      window.__mostDialogs = 0;
      new MutationObserver(() => {
        const n = document.querySelectorAll('[data-testid="first-run-dialog"], [data-testid="onboarding-dialog"]').length;
        window.__mostDialogs = Math.max(window.__mostDialogs, n);
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(server.url, { waitUntil: 'load' });
    await settle(page);

    const firstRun = page.getByTestId('first-run-dialog');
    const onboarding = page.getByRole('dialog', { name: 'Welcome to Korvudb' });
    // The introduction comes first, alone; onboarding waits for it.
    await firstRun.getByText('AI-native data intelligence. Query, visualize, and govern your data in one place.', { exact: true }).waitFor();
    await page.waitForTimeout(500);
    assert.equal(await onboarding.count(), 0, 'onboarding waits for the introduction');
    await shot(page, 'introduction');
    // Each reload brings the introduction back: nothing is dismissed yet.
    await checkFinishedScreens(page, 'first-run-dialog', '[data-testid="first-run-dialog"] .MuiDialog-paper', async (p) => {
      await p.getByTestId('first-run-dialog').waitFor();
    });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await firstRun.getByRole('button', { name: 'Start exploring' }).click();
    await firstRun.waitFor({ state: 'hidden' });
    await onboarding.getByText("A few quick steps and you'll be querying your data.", { exact: true }).waitFor();
    assert.equal(await firstRun.count(), 0);
    await shot(page, 'onboarding');
    // Onboarding alone from here on: the closed introduction stays closed across reloads.
    await checkFinishedScreens(page, 'onboarding-dialog', '[data-testid="onboarding-dialog"] .MuiDialog-paper', async (p) => {
      await p.getByRole('dialog', { name: 'Welcome to Korvudb' }).waitFor();
    });
    assert.equal(await firstRun.count(), 0);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.reload({ waitUntil: 'load' });
    await settle(page);

    await onboarding.getByRole('button', { name: 'Next' }).click();
    await onboarding.getByLabel('Display name').fill('Ada Lovelace');
    await onboarding.getByLabel('Workspace name').fill('Marketing analytics');
    await onboarding.getByRole('button', { name: 'Save & continue' }).click();
    await onboarding.getByText('Connect a data source.', { exact: true }).waitFor();

    // Saved in the core, not only on the page.
    const who = await callCore(server, 'get_user_identity');
    assert.equal(who.ok, true);
    assert.equal(who.value.display_name, 'Ada Lovelace');
    const spaces = await callCore(server, 'list_workspaces');
    assert.ok(spaces.value.some((w) => w.name === 'Marketing analytics'), JSON.stringify(spaces.value));

    // "Open connector" opens the Sources wizard on its local-folder path; cancelling it brings the onboarding back.
    await onboarding.getByRole('button', { name: 'Open connector' }).click();
    const wizard = page.getByRole('dialog', { name: 'Add connection' });
    await wizard.getByLabel('Folder or file path').waitFor();
    assert.equal(await onboarding.isVisible(), false);
    assert.equal(await page.getByTestId('connection-dialog').isVisible(), false, 'no database form for local files');
    await shot(page, 'connector');
    await wizard.getByRole('button', { name: 'Close wizard' }).click();
    await wizard.waitFor({ state: 'hidden' });
    await onboarding.getByText('Connect a data source.', { exact: true }).waitFor();
    // Again, through to a saved folder: it becomes the active source and the onboarding moves on.
    await onboarding.getByRole('button', { name: 'Open connector' }).click();
    await wizard.getByLabel('Folder or file path').fill(folder);
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByLabel('Display name').fill('Shop files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    await wizard.waitFor({ state: 'hidden' });
    await onboarding.getByText('Nice — 2 tables are ready.', { exact: true }).waitFor();
    await shot(page, 'tables-ready');
    await onboarding.getByRole('button', { name: 'Next' }).click();
    await onboarding.getByText("You're set.", { exact: true }).waitFor();
    await onboarding.getByRole('button', { name: 'Finish' }).click();
    await onboarding.waitFor({ state: 'hidden' });
    assert.equal(await page.evaluate(() => window.__mostDialogs), 1, 'never two first-start dialogs at once');

    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await page.getByTestId('home-view').waitFor();
    // Start-up has settled (the home numbers are in) and still neither dialog opened.
    await page.getByTestId('home-greeting').getByText(/^Good (morning|afternoon|evening), Ada$/).waitFor();
    await page.waitForTimeout(500);
    assert.equal(await onboarding.isVisible(), false);
    assert.equal(await firstRun.isVisible(), false);
    assert.deepEqual(problems, []);
  } catch (e) {
    for (const p of ctx?.pages() ?? []) await shot(p, 'failure').catch(() => {});
    throw e;
  } finally {
    await ctx?.close().catch(() => {});
    await stopServer(server?.proc);
    removeScratch(scratch);
  }
});

test('onboarding\'s sample question opens Ask with a question about the mounted tables', async () => {
  const scratch = makeScratch('korvu-onboarding-ask-');
  const folder = csvFolder(scratch);
  const shot = numberedShots('onboarding-ask');
  let server;
  let ctx;
  try {
    server = await startServer(scratch);
    ctx = await newTestContext(suite.browser, { fresh: true, viewport: { width: 1400, height: 900 } });
    await ctx.addInitScript(() => localStorage.setItem('korvu_first_run', 'false'));
    const page = await ctx.newPage();
    await page.goto(server.url, { waitUntil: 'load' });
    await settle(page);
    const onboarding = page.getByRole('dialog', { name: 'Welcome to Korvudb' });
    await onboarding.getByRole('button', { name: 'Next' }).click();
    await onboarding.getByRole('button', { name: 'Save & continue' }).click();
    await onboarding.getByRole('button', { name: 'Open connector' }).click();
    const wizard = page.getByRole('dialog', { name: 'Add connection' });
    await wizard.getByLabel('Folder or file path').fill(folder);
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByLabel('Display name').fill('Shop files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    await onboarding.getByRole('button', { name: 'Try a sample question' }).click();
    await onboarding.waitFor({ state: 'hidden' });
    await page.locator('#korvu-app-shell[data-view="query"][data-explore-tab="ask"]').waitFor();
    // The question names one of the folder's tables (the turn itself may fail: no model runs here).
    const asked = page.getByTestId('chat-messages').locator('[data-role="user"]').first();
    await asked.waitFor();
    assert.match(await asked.innerText(), /\b(customers|sales)\b/);
    await shot(page, 'asked');
    // The chat column has room for a sentence with the examples open or closed.
    const ask = page.getByTestId('ask-view');
    await ask.getByRole('button', { name: 'Show examples' }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid="ask-chat-column"]').getBoundingClientRect().width >= 319);
    await ask.getByRole('button', { name: 'Hide examples' }).click();
    await ask.getByRole('button', { name: 'Show examples' }).waitFor();
    assert.ok((await page.getByTestId('ask-chat-column').boundingBox()).width >= 319);
  } catch (e) {
    for (const p of ctx?.pages() ?? []) await shot(p, 'failure').catch(() => {});
    throw e;
  } finally {
    await ctx?.close().catch(() => {});
    await stopServer(server?.proc);
    removeScratch(scratch);
  }
});

// Which home reads the core answers decides what each number shows.
const READS = [
  { command: 'list_catalog_datasets', args: { limit: 200 }, tiles: [], signals: ['model'] },
  { command: 'list_pipeline_specs', args: { limit: 200 }, tiles: ['pipelines'], signals: ['wrangle'] },
  { command: 'list_recent_pipeline_runs', args: { limit: 60 }, tiles: ['runs', 'issues'], signals: ['operate'] },
  { command: 'list_dashboard_collections', args: {}, tiles: [], signals: [] },
  { command: 'list_saved_questions', args: { limit: 40 }, tiles: [], signals: [] },
  { command: 'list_recent_nl_drafts', args: { limit: 10 }, tiles: [], signals: [] },
  { command: 'list_connection_profiles', args: {}, tiles: [], signals: ['connect'] },
  { command: 'list_dq_rules', args: { limit: 200 }, tiles: [], signals: ['quality'] },
  { command: 'list_published_assets', args: { limit: 200 }, tiles: [], signals: ['publish'] },
];

test('home greets by first name, sums up the saved source and shows each read as the core answers it', async () => {
  const scratch = makeScratch('korvu-home-');
  const folder = csvFolder(scratch);
  const shot = numberedShots('home');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    assert.equal((await callCore(server, 'update_user_identity', { displayName: 'Grace Hopper', email: null })).ok, true);
    // The identity holder reads the name at start.
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await closeDrawer(page);
    const view = await openSources(page);
    const wizard = await fillFolderWizard(page, view, folder, 'Sales files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    const detail = page.getByTestId('source-detail');
    await detail.getByRole('button', { name: 'Set active' }).click();

    await page.getByTestId('nav-home').click();
    const home = page.getByTestId('home-view');
    await home.getByRole('heading', { name: /^Good (morning|afternoon|evening), Grace$/ }).waitFor();
    await home.getByTestId('home-summary').getByText(/1 source ready\.$/).waitFor();
    await home.getByRole('button', { name: 'Ask a question' }).waitFor();
    const sources = home.getByTestId('home-recent-sources');
    await sources.getByText('Sales files', { exact: true }).waitFor();
    await sources.locator('[data-testid="source-dot"][data-active="true"]').waitFor();

    // Each read as the core answers it now.
    const lacking = [];
    for (const r of READS) {
      const missing = await coreLacks(server, r.command, r.args);
      if (missing) lacking.push(r.command);
      const answer = missing ? null : await callCore(server, r.command, r.args);
      const count = answer?.ok && Array.isArray(answer.value) ? answer.value.length : 0;
      for (const tile of r.tiles) {
        const t = home.getByTestId(`home-tile-${tile}`);
        if (missing) {
          await t.getByText('Not in this build', { exact: true }).waitFor();
          assert.equal(await t.getByText('—', { exact: true }).count(), 1, `${tile} shows a dash`);
        } else {
          assert.equal(await t.getAttribute('data-unavailable'), null, `${tile} is known`);
          // A fresh workspace has no runs, so both run tiles read 0 like the counts of the lists.
          const want = tile === 'runs' || tile === 'issues' ? 0 : count;
          await t.getByText(String(want), { exact: true }).waitFor();
        }
      }
      for (const s of r.signals) {
        const sig = home.getByTestId(`signal-${s}`);
        if (missing) await sig.getByText('Not available in this build', { exact: true }).waitFor();
        else assert.equal(await sig.getByText('Not available in this build', { exact: true }).count(), 0, `${s} is known`);
      }
    }
    console.log(`home reads not in this build: ${lacking.join(', ') || 'none'}`);
    // Tables, Profile and Ask follow the core's present state, whatever lists this build lacks:
    // the active folder's two tables, and the default provider (a local Ollama) set.
    await home.getByTestId('home-tile-tables').getByText('2', { exact: true }).waitFor();
    assert.equal(await home.getByTestId('home-tile-tables').getAttribute('data-unavailable'), null);
    await home.getByTestId('signal-profile').getByText('2 tables', { exact: true }).waitFor();
    // Explore counts the saved questions and collections once the core keeps them; without
    // those lists it says whether Ask is ready.
    const exploreKnown = !lacking.includes('list_saved_questions') && !lacking.includes('list_dashboard_collections');
    await home.getByTestId('signal-explore').getByText(exploreKnown ? '0 saved · 0 dashboards' : 'Ready', { exact: true }).waitFor();
    // The status bar counts the one source, not its two tables.
    await page.getByTestId('status-strip').getByTestId('status-sources').getByText('1 source', { exact: true }).waitFor();
    // The summary never claims quiet while the run list cannot be read.
    const summary = await home.getByTestId('home-summary').innerText();
    if (lacking.includes('list_recent_pipeline_runs')) assert.equal(summary, '1 source ready.');
    else assert.equal(summary, 'Everything looks quiet. 1 source ready.');
    // A missing publish list gives its stage no badge; the one saved source badges Sources.
    await page.getByTestId('badge-connect').getByText('1', { exact: true }).waitFor();
    assert.equal(await home.getByRole('alert').count(), 0, 'no error block on home');
    await shot(page, 'home');

    // A new browser on this workspace, onboarding not dismissed: start-up activates the saved
    // folder, so tables are mounted and the onboarding must never show, not even for a moment.
    const other = await newTestContext(suite.browser, { fresh: true, viewport: { width: 1400, height: 900 } });
    try {
      await other.addInitScript(() => {
        localStorage.setItem('korvu_first_run', 'false');
        window.__onboardingSeen = false;
        new MutationObserver(() => {
          if (document.querySelector('[aria-labelledby="onboarding-title"]')) window.__onboardingSeen = true;
        }).observe(document, { childList: true, subtree: true });
      });
      const fresh = await other.newPage();
      await fresh.goto(server.url, { waitUntil: 'load' });
      await settle(fresh);
      await fresh.getByTestId('home-recent-sources').locator('[data-testid="source-dot"][data-active="true"]').waitFor();
      await fresh.waitForTimeout(800);
      assert.equal(await fresh.evaluate(() => window.__onboardingSeen), false, 'onboarding flashed while the saved source was activating');
    } finally {
      await other.close();
    }

    await checkFinishedScreens(page, 'home-view', '[data-testid="home-view"]', async (p) => {
      await p.getByTestId('home-view').getByTestId('home-summary').waitFor();
    });
  });
});

test('home and Monitor count the saved dashboards and the run the screens that own them list', async () => {
  const scratch = makeScratch('korvu-home-bi-');
  const folder = csvFolder(scratch);
  const shot = numberedShots('home-bi');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await activateFolderSource(page, folder, 'Shop files', 'shop_files');
    const question = await callCore(server, 'upsert_saved_question', {
      questionId: 'q-revenue', title: 'Revenue by region', sqlText: 'SELECT 1', questionSpecJson: '{}', collectionId: null,
    });
    assert.equal(question.ok, true, JSON.stringify(question));
    // Two dashboards saved the way Build and the canvas save them.
    for (const name of ['Board pack', 'Ops review']) {
      const saved = await callCore(server, 'save_dashboard', { name, description: null, configuration: '{}', owner: null });
      assert.equal(saved.ok, true, JSON.stringify(saved));
    }
    // One pipeline, run once on this machine.
    const spec = JSON.stringify({ version: 2, nodes: [{ id: 'a', sql: 'SELECT 1 AS one' }], edges: [] });
    assert.equal((await callCore(server, 'upsert_pipeline_spec', { pipelineId: 'orders_daily', name: 'Orders daily', specJson: spec })).ok, true);
    const ran = await callCore(server, 'run_pipeline_phase3_stub', { pipelineId: 'orders_daily', dryRun: false });
    assert.equal(ran.ok, true, JSON.stringify(ran));
    let runs;
    for (;;) {
      runs = (await callCore(server, 'list_recent_pipeline_runs', { limit: 60 })).value;
      if (runs.length === 1 && !['queued', 'running'].includes(runs[0].status)) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(runs[0].status, 'succeeded', JSON.stringify(runs));

    await page.getByTestId('nav-home').click();
    const home = page.getByTestId('home-view');
    // Ask counts its saved question and the dashboards; Build holds the two dashboards.
    await home.getByTestId('signal-explore').getByText('1 saved · 2 dashboards', { exact: true }).waitFor();
    await home.getByTestId('signal-publish').getByText('2 saved', { exact: true }).waitFor();
    await home.getByTestId('home-tile-runs').getByText('1', { exact: true }).waitFor();
    await home.getByTestId('home-tile-pipelines').getByText('1', { exact: true }).waitFor();
    await home.getByRole('button', { name: 'Resume: Revenue by region' }).waitFor();
    await home.getByRole('button', { name: 'Resume: Board pack' }).waitFor();
    await home.getByRole('button', { name: 'Resume: Ops review' }).waitFor();
    // The guides whose outcome is already here do not say "Not started".
    for (const g of ['Connect your first source', 'Build your first pipeline', 'Compose a dashboard']) {
      await home.getByRole('article', { name: `Guide: ${g}` }).getByTestId('guide-status').getByText('Done', { exact: true }).waitFor();
    }
    assert.equal(await home.getByRole('alert').count(), 0, 'no error block on home');
    await shot(page, 'home-with-bi-assets');
    // The Build gallery lists the same two.
    await page.getByTestId('nav-publish').click();
    const build = page.getByTestId('build-view');
    await build.getByText('Board pack', { exact: true }).waitFor();
    await build.getByText('Ops review', { exact: true }).waitFor();

    // Monitor reads the same run: one run, all of it a success.
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-monitor').click();
    const ws = page.getByTestId('monitor-workspace');
    const tile = (label) => ws.getByTestId(`tile-${label}`).getByTestId('tile-value');
    await tile('Runs').getByText('1', { exact: true }).waitFor();
    await tile('Success').getByText('100.0%', { exact: true }).waitFor();
    assert.equal(await ws.getByTestId('observe-empty').count(), 0, 'bars over a real run');
  });
});
