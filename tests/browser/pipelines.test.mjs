// The pipeline screens in a real Chromium against a real korvu_desktop
// --serve: with specs, a rule and a run written over the bridge, Home,
// Pipelines, Quality and Monitor show the counts the core holds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  checkFinishedScreens,
  core,
  fillFolderWizard,
  makeScratch,
  numberedShots,
  openSources,
  startLlmFake,
  startPrivateKeyring,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

test('stored specs, a rule and a finished run show as counts on Home, Pipelines, Quality and Monitor', async () => {
  const scratch = makeScratch('korvu-pipelines-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  const shot = numberedShots('pipelines');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    // A source first: the pipelines screen shows its surface only with data.
    const sources = await openSources(page);
    const wizard = await fillFolderWizard(page, sources, folder, 'Sales files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    await page.getByTestId('source-detail').getByRole('button', { name: 'Set active' }).click();

    const spec = (sql) => JSON.stringify({ version: 2, nodes: [{ id: 'a', sql }], edges: [] });
    await core(server, 'upsert_pipeline_spec', { pipelineId: 'orders', name: 'Orders', specJson: spec('SELECT * FROM sales') });
    await core(server, 'upsert_pipeline_spec', { pipelineId: 'totals', name: 'Totals', specJson: spec('SELECT SUM(amount) AS s FROM sales') });
    await core(server, 'upsert_dq_rule', { ruleId: 'has_rows', name: 'Has rows', ruleJson: 'SELECT COUNT(*) FROM sales' });
    const run = await core(server, 'submit_pipeline_run', { pipelineId: 'orders', runTargetId: 'rt_local_stub' });
    assert.equal(run.status, 'succeeded', JSON.stringify(run));

    const nav = page.getByRole('navigation', { name: 'Main navigation' });
    await nav.getByTestId('nav-home').click();
    const home = page.getByTestId('home-view');
    await home.getByTestId('home-tile-pipelines').getByText('2', { exact: true }).waitFor();
    await home.getByTestId('home-tile-runs').getByText('1', { exact: true }).waitFor();
    await home.getByTestId('home-tile-issues').getByText('0', { exact: true }).waitFor();
    await home.getByTestId('signal-quality').getByText('1 rule', { exact: true }).waitFor();
    await shot(page, 'home');

    // The pipelines entry opens the workspace, whose build list holds both specs.
    await nav.getByTestId('nav-pipelines').click();
    await page.getByTestId('pipeline-workspace').getByRole('button', { name: 'Builds (2)' }).waitFor();
    await shot(page, 'pipelines');

    // Quality shows the stored rule as its one card, evaluated by the run.
    await nav.getByTestId('nav-quality').click();
    const board = page.getByTestId('rules-board');
    await board.locator('[data-rule="has_rows"]').getByText('Has rows', { exact: true }).waitFor();
    await board.getByRole('button', { name: 'All 1' }).waitFor();
    await board.locator('[data-rule="has_rows"] [data-testid="history"] [data-outcome]').first().waitFor();
    await shot(page, 'quality');
    await nav.getByTestId('nav-monitor').click();
    await page.getByTestId('tile-Runs').getByText('1', { exact: true }).waitFor();
    await shot(page, 'monitor');
  });
});

/** A folder of sales with one missing amount, mounted as the active source and registered as bronze datasets. */
async function mountSales(page, server, scratch) {
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,\neast,7\n');
  const sources = await openSources(page);
  const wizard = await fillFolderWizard(page, sources, folder, 'Sales files');
  await wizard.getByRole('button', { name: 'Save connection' }).click();
  await page.getByTestId('source-detail').getByRole('button', { name: 'Set active' }).click();
  const report = await core(server, 'auto_register_bronze_from_active_engine');
  assert.deepEqual(report.errors, []);
  assert.equal(report.registered.length, 1, JSON.stringify(report));
}

async function openWorkspace(page) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-pipelines').click();
  const ws = page.getByTestId('pipeline-workspace');
  await ws.waitFor();
  return ws;
}

const stepNodes = (ws) => ws.locator('.react-flow__node-step');
// The schedule overlay draws edges of its own; these are the pipeline's own.
const stepEdges = (ws) => ws.locator('.react-flow__edge:not([data-id^="__korvu_"])');

/** Selects a step on the canvas and replaces its SQL in the inspector. */
async function setStepSql(ws, id, sql) {
  await ws.getByTestId(`step-node-${id}`).click();
  const inspector = ws.getByTestId('step-inspector');
  await inspector.getByText(id, { exact: true }).waitFor();
  await inspector.getByLabel('SQL').fill(sql);
  return inspector;
}

// The canvas's view once it stops moving (zooms animate).
async function settledTransform(ws) {
  const read = () => ws.locator('.react-flow__viewport').evaluate((el) => el.style.transform);
  let last = await read();
  for (;;) {
    await new Promise((r) => setTimeout(r, 400));
    const now = await read();
    if (now === last) return now;
    last = now;
  }
}

async function runAndWait(ws, label) {
  await ws.getByRole('button', { name: 'Run', exact: true }).click();
  await ws.getByTestId('runs-tab').waitFor();
  await ws.getByTestId('run-card').first().getByText(label, { exact: true }).waitFor();
}

test('the starter draft says what to fill in before Run, and a toast leaves every control free', async () => {
  const scratch = makeScratch('korvu-pipeblock-');
  const shot = numberedShots('pipeblock');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await mountSales(page, server, scratch);
    const ws = await openWorkspace(page);
    const run = ws.getByRole('button', { name: 'Run', exact: true });
    const blockers = ws.getByTestId('run-blockers');
    await blockers.getByText('Before Run: fill in the Output / sink URI of step "promote".', { exact: true }).waitFor();
    assert.equal(await run.isDisabled(), true, 'Run waits for the sink');
    await shot(page, 'blocked');
    await ws.getByTestId('step-node-promote').click();
    const inspector = ws.getByTestId('step-inspector');
    await inspector.getByRole('button', { name: /Output & schema/ }).click();
    await inspector.getByLabel('Output / sink URI').fill('orders_curated');
    await blockers.waitFor({ state: 'detached' });
    assert.equal(await run.isDisabled(), false);

    // The toast of a save takes a place over no control: the refine bar's Update stays in view.
    await ws.getByRole('button', { name: 'Save', exact: true }).click();
    const toast = page.getByTestId('toast').filter({ hasText: 'Build saved' });
    await toast.waitFor();
    await page.waitForTimeout(400);
    const covered = await page.evaluate(() => {
      const t = document.querySelector('[data-testid="toast-box"]');
      const a = t.getBoundingClientRect();
      const sel = 'button, a[href], input, textarea, select, [role="button"], [role="tab"], [role="menuitem"]';
      return [...document.querySelectorAll(sel)]
        .filter((el) => !t.contains(el))
        .filter((el) => {
          const b = el.getBoundingClientRect();
          return b.width > 0 && b.height > 0 && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        })
        .map((el) => el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30) || el.tagName);
    });
    assert.deepEqual(covered, [], 'controls under the toast');
    await ws.getByRole('button', { name: 'Update', exact: true }).waitFor();
    await shot(page, 'toast-placed');
  });
});

test('a template build is edited on the canvas, saved, run, gated by a blocking rule, explained when it fails, and kept', async () => {
  const scratch = makeScratch('korvu-pipews-');
  const shot = numberedShots('pipews');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await mountSales(page, server, scratch);
    const ws = await openWorkspace(page);
    await ws.getByRole('button', { name: 'Builds (0)' }).waitFor();

    // The promotion template of the bronze dataset: source, clean, DQ and publish in a chain.
    await ws.getByRole('button', { name: 'Start from template…' }).click();
    await page.getByRole('menuitem', { name: /^Promote sales/ }).click();
    await stepNodes(ws).nth(3).waitFor();
    assert.equal(await stepNodes(ws).count(), 4);
    assert.equal(await stepEdges(ws).count(), 3);
    assert.equal((await ws.getByTestId('save-state').innerText()).trim(), 'Not saved');

    // SQL steps read the mounted table; the preview shows its rows, the missing amount as NULL.
    const inspector = await setStepSql(ws, 'clean', 'SELECT * FROM sales');
    await inspector.getByRole('button', { name: 'Preview 100 rows' }).click();
    const preview = inspector.getByTestId('step-preview');
    await preview.getByText('south', { exact: true }).waitFor();
    await preview.getByText('NULL', { exact: true }).waitFor();
    await setStepSql(ws, 'publish', 'SELECT region, amount FROM sales');
    await shot(page, 'template-edited');

    await ws.getByRole('button', { name: 'Save', exact: true }).click();
    await ws.getByTestId('save-state').getByText('Saved', { exact: true }).waitFor();
    await ws.getByRole('button', { name: 'Builds (1)' }).waitFor();

    await runAndWait(ws, 'Done');
    await ws.getByTestId('run-log').getByText(/Step clean: ok \(3 rows\)/).waitFor();
    await shot(page, 'run-done');

    // A blocking not-null rule on amount, built from the dialog's fields: the
    // next run is blocked and its report failed. A check the rule store cannot
    // evaluate is refused in the store's words first, the dialog left as typed.
    await ws.getByRole('tab', { name: /^Govern/ }).click();
    await ws.getByRole('button', { name: 'Add rule' }).click();
    const dialog = page.getByRole('dialog', { name: 'Add data-quality rule' });
    await dialog.getByLabel('Rule name (optional)').fill('Amount present');
    await dialog.getByLabel('Column', { exact: true }).fill('amount');
    await dialog.getByLabel('Severity').click();
    await page.getByRole('option', { name: 'Block — fails the run' }).click();
    await dialog.getByLabel('Check', { exact: true }).click();
    await page.getByRole('option', { name: 'Between min and max' }).click();
    await dialog.getByLabel('min,max').fill('0,100');
    await dialog.getByRole('button', { name: 'Save rule' }).click();
    await dialog.getByRole('alert').getByText(/Unsupported DQ expectation: between/).waitFor();
    assert.equal(await dialog.getByLabel('Column', { exact: true }).inputValue(), 'amount');
    await dialog.getByLabel('Check', { exact: true }).click();
    await page.getByRole('option', { name: 'Not null' }).click();
    await dialog.getByRole('button', { name: 'Save rule' }).click();
    await dialog.waitFor({ state: 'hidden' });
    const [stored] = await core(server, 'list_dq_rules', { limit: 10 });
    assert.equal(stored.severity, 'block');
    assert.deepEqual(JSON.parse(stored.rule_json).checks.map((c) => [c.expectation, c.column]), [['not_null', 'amount']]);
    await ws.getByText('Amount present', { exact: true }).waitFor();
    await ws.getByText('Block — fails the run', { exact: true }).waitFor();

    // The mapping studio: no drafting before both datasets are chosen; a
    // mapping typed as JSON goes to the review queue.
    await ws.getByRole('button', { name: 'Source → target mapping…' }).click();
    const studio = page.getByRole('dialog', { name: 'Mapping Studio' });
    assert.equal(await studio.getByLabel('Describe the draft').isDisabled(), true);
    await studio.getByLabel('Source dataset').click();
    await page.getByRole('option', { name: /^sales/ }).click();
    await studio.getByLabel('Target dataset').click();
    await page.getByRole('option', { name: /^sales/ }).click();
    assert.equal(await studio.getByLabel('Describe the draft').isDisabled(), false);
    await studio.getByLabel('Tweak JSON').check();
    await studio.getByLabel('Mapping JSON').fill('{"mapping_id":"<b>sales_to_sales</b>"}');
    await shot(page, 'mapping-studio');
    await studio.getByRole('button', { name: 'Send for approval' }).click();
    await studio.waitFor({ state: 'hidden' });
    await page.getByTestId('toast').filter({ hasText: 'Mapping queued for review' }).waitFor();
    const mapping = (await core(server, 'list_unified_proposals', { filter: { limit: 50 } })).find((p) => p.kind === 'mapping_spec');
    assert.match(mapping.title, /^Mapping: \S+ → \S+$/);
    assert.match(mapping.requestId, /^ui:mapping_spec:\d+$/);

    await runAndWait(ws, 'Blocked');
    await ws.getByTestId('dq-reports').getByText(/— Failed$/).waitFor();
    await shot(page, 'run-blocked');

    // A step whose SQL the engine refuses: the failure panel names the core's own line.
    await ws.getByRole('tab', { name: 'Build' }).click();
    await setStepSql(ws, 'clean', 'SELECT no_such_column FROM sales');
    await runAndWait(ws, 'Failed');
    const failure = ws.getByTestId('failure-panel');
    await failure.getByText('Why this run failed', { exact: true }).waitFor();
    await failure.getByText(/^ERROR: Step clean: failed — .*no_such_column/).waitFor();
    await shot(page, 'run-failed');

    // An edge from the DQ step back to clean makes a cycle: both are marked and the check says so.
    await ws.getByRole('tab', { name: 'Build' }).click();
    // The inspector would cover the last step's output handle.
    await ws.getByTestId('step-inspector').waitFor();
    await ws.getByRole('button', { name: 'Close', exact: true }).click();
    await ws.getByTestId('step-inspector').waitFor({ state: 'detached' });
    const from = await ws.locator('[data-id="dq_not_empty"] .react-flow__handle.source').boundingBox();
    const to = await ws.locator('[data-id="clean"] .react-flow__handle.target').boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 12 });
    await page.mouse.up();
    await ws.locator('[data-testid="step-node-clean"][data-problem="cyclic"]').waitFor();
    await ws.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'Check setup' }).click();
    const check = page.getByRole('dialog', { name: 'DAG has issues' });
    await check.waitFor();
    await shot(page, 'dag-issues');
    await check.getByRole('button', { name: 'Close' }).click();

    // Undo takes the edge away again; redo brings it back.
    await ws.getByRole('button', { name: 'Undo (⌘Z)' }).click();
    await ws.locator('[data-testid="step-node-clean"][data-problem=""]').waitFor();
    await ws.getByRole('button', { name: 'Redo (⇧⌘Z)' }).click();
    await ws.locator('[data-testid="step-node-clean"][data-problem="cyclic"]').waitFor();

    // The saved build outlives the page.
    await page.reload({ waitUntil: 'load' });
    const again = await openWorkspace(page);
    await again.getByRole('button', { name: 'Builds (1)' }).waitFor();

    // Opening and closing the side panes keeps the canvas's view and what the
    // inspector holds, even a mapping row only half typed.
    await again.getByRole('button', { name: 'Builds (1)' }).click();
    await page.getByRole('menuitem', { name: /^Promote sales/ }).click();
    await stepNodes(again).nth(3).waitFor();
    const group = await again.getByTestId('three-pane-pipelines_visual_layout').boundingBox();
    const nav = await again.getByTestId('pane-nav').boundingBox();
    const share = nav.width / group.width;
    assert.ok(share >= 0.14 && share <= 0.28, `palette share ${share}`);
    const palettePane = again.getByTestId('step-palette');
    await palettePane.getByRole('button', { name: /More transforms/ }).click();
    await palettePane.getByText('Column mapping', { exact: true }).click();
    const mappingNode = again.locator('[data-testid^="step-node-transform"]').first();
    await mappingNode.waitFor();
    await mappingNode.click();
    const stepInspector = again.getByTestId('step-inspector');
    await stepInspector.getByText('Column mapping', { exact: true }).click();
    await stepInspector.getByRole('button', { name: '+ Add mapping' }).click();
    await stepInspector.getByLabel('Target column').fill('amount_usd');
    await shot(page, 'mapping-half-typed');
    await again.getByRole('button', { name: 'Zoom in' }).click();
    const view = await settledTransform(again);
    await again.getByRole('button', { name: 'Hide Step palette ([)' }).click();
    await again.getByTestId('pane-nav').waitFor({ state: 'detached' });
    assert.equal(await stepInspector.getByLabel('Target column').inputValue(), 'amount_usd');
    await again.getByRole('button', { name: 'Add step' }).click();
    await again.getByTestId('pane-nav').waitFor();
    assert.equal(await stepInspector.getByLabel('Target column').inputValue(), 'amount_usd');
    await again.getByRole('button', { name: 'Close', exact: true }).click();
    await stepInspector.waitFor({ state: 'detached' });
    assert.equal(await settledTransform(again), view, 'the canvas keeps its zoom and pan');
    const sizes = JSON.parse(await page.evaluate(() => localStorage.getItem('pipelines_visual_layout')));
    assert.ok(sizes.nav >= 14 && sizes.nav <= 28, JSON.stringify(sizes));

    const openBuildTab = async (tab) => {
      const w = await openWorkspace(page);
      await w.getByRole('button', { name: 'Builds (1)' }).click();
      await page.getByRole('menuitem', { name: /^Promote sales/ }).click();
      await w.getByRole('tab', { name: tab }).click();
      return w;
    };
    await checkFinishedScreens(page, 'pipews-runs', '[data-testid="pipeline-workspace"]', async () => {
      const w = await openBuildTab(/^Runs/);
      await w.getByTestId('run-card').first().click();
      await w.getByTestId('failure-panel').waitFor();
    });
    await checkFinishedScreens(page, 'pipews-govern', '[data-testid="pipeline-workspace"]', async () => {
      const w = await openBuildTab(/^Govern/);
      await w.getByText('Amount present', { exact: true }).waitFor();
    });
    await checkFinishedScreens(page, 'pipews-mapping-studio', '[role="dialog"]', async () => {
      const w = await openBuildTab(/^Govern/);
      await w.getByRole('button', { name: 'Source → target mapping…' }).click();
      await page.getByRole('dialog', { name: 'Mapping Studio' }).getByLabel('Source dataset').waitFor();
    });
    await checkFinishedScreens(page, 'pipews-inspector', '[data-testid="pipeline-workspace"]', async () => {
      const w = await openBuildTab('Build');
      await w.getByTestId('step-node-clean').click();
      await w.getByTestId('step-inspector').waitFor();
    });
    await checkFinishedScreens(page, 'pipews-settings', '[data-testid="pipeline-workspace"]', async () => {
      const w = await openBuildTab('Settings');
      await w.getByTestId('lineage-spine').waitFor();
    });
  });
});

const DRAFTED = { version: 2, description: 'Regional totals', nodes: [{ id: 'totals', kind: 'sql', sql: 'SELECT region, SUM(amount) AS total FROM sales GROUP BY region' }], edges: [] };
const REFINED = {
  version: 2,
  description: 'Regional totals without gaps',
  nodes: [
    { id: 'present', kind: 'sql', sql: 'SELECT * FROM sales WHERE amount IS NOT NULL' },
    { id: 'totals', kind: 'sql', sql: 'SELECT region, SUM(amount) AS total FROM present GROUP BY region' },
  ],
  edges: [{ from: 'present', to: 'totals' }],
};
// A drafted rule whose suggested name is markup: it must show as text.
const DRAFTED_RULE = {
  scope: 'global',
  expectations: [{ id: 'nn_amount', expectation: 'not_null', column: 'amount' }],
  severity_default: 'block',
  name_suggestion: '<img src=x onerror=alert(1)>Amount <b>present</b>',
};
// The model's one proposal; its reason carries markup that must stay text.
const PROPOSALS = { proposals: [{ node: { id: 'dedupe', kind: 'sql', sql: 'SELECT DISTINCT * FROM src' }, rationale: 'Regions <b>repeat</b> in the source.', confidence: 'high' }] };
const DRAFT_SCRIPT = {
  default: 'I have nothing to add.',
  rules: [
    { contains: "amount can't be null on orders", answer: JSON.stringify(DRAFTED_RULE) },
    { contains: 'Target dataset:', answer: JSON.stringify(PROPOSALS) },
    { contains: 'skip the rows without an amount', answer: JSON.stringify(REFINED) },
    { contains: 'total amount per region', answer: JSON.stringify(DRAFTED) },
  ],
};

test('a build drafted by the model and saved unchanged is recorded as accepted, and a refinement rewrites the graph', async () => {
  const scratch = makeScratch('korvu-pipews-draft-');
  const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  const scriptFile = path.join(scratch, 'llm-script.json');
  writeFileSync(scriptFile, JSON.stringify(DRAFT_SCRIPT));
  const fake = await startLlmFake({ scriptFile });
  const shot = numberedShots('pipews-draft');
  try {
    const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address, KORVUDB_OPENAI_ENDPOINT: fake.url };
    await withServedPage(suite.browser, scratch, { shot, env, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
      const config = await core(server, 'get_llm_config');
      await core(server, 'update_llm_config', { newConfig: { ...config, provider: 'openai', api_key: 'sk-draft-test', model: 'gpt-4o-mini' } });
      await mountSales(page, server, scratch);
      const ws = await openWorkspace(page);

      await ws.getByRole('button', { name: /^Builds \(/ }).click();
      await page.getByRole('menuitem', { name: 'Describe a build…' }).click();
      const dialog = page.getByRole('dialog', { name: 'Draft pipeline with AI' });
      await dialog.getByLabel('Pipeline goal').fill('total amount per region');
      await shot(page, 'draft-dialog');
      await dialog.getByRole('button', { name: 'Draft pipeline' }).click();
      await dialog.waitFor({ state: 'hidden' });
      await ws.getByTestId('step-node-totals').waitFor();
      assert.equal(await stepNodes(ws).count(), 1);

      await ws.getByRole('button', { name: 'Save', exact: true }).click();
      await ws.getByTestId('save-state').getByText('Saved', { exact: true }).waitFor();
      await ws.getByRole('button', { name: 'Builds (1)' }).waitFor();
      const drafts = await core(server, 'list_recent_nl_drafts', { kind: 'pipeline', limit: 5 });
      assert.equal(drafts.length, 1, JSON.stringify(drafts));
      assert.equal(drafts[0].outcome, 'accepted');
      assert.equal(drafts[0].intent, 'total amount per region');

      const refine = ws.getByPlaceholder(/^Ask Korvudb to change this build/);
      await refine.fill('skip the rows without an amount');
      await refine.press('Enter');
      await ws.getByTestId('step-node-present').waitFor();
      assert.equal(await stepNodes(ws).count(), 2);
      assert.equal(await stepEdges(ws).count(), 1);
      assert.equal((await ws.getByTestId('save-state').innerText()).trim(), 'Unsaved changes');
      await shot(page, 'refined');

      // The rule dialog drafts from a sentence: the fields follow the draft,
      // and the draft saved unchanged through the raw switch is accepted.
      await ws.getByRole('tab', { name: /^Govern/ }).click();
      await ws.getByRole('button', { name: 'Add rule' }).click();
      const ruleDialog = page.getByRole('dialog', { name: 'Add data-quality rule' });
      const box = ruleDialog.getByTestId('draft-box-dq');
      await box.getByRole('button', { name: 'Recent drafts' }).click();
      await box.getByText('No recent drafts for this surface.', { exact: true }).waitFor();
      assert.equal(await box.getByRole('button', { name: 'Generate' }).isDisabled(), true);
      await box.getByRole('button', { name: "amount can't be null on orders" }).click();
      await box.getByRole('button', { name: 'Generate' }).click();
      await page.waitForFunction(() => [...document.querySelectorAll('[role="dialog"] input')].some((i) => i.value === 'amount'));
      assert.equal(await ruleDialog.getByLabel('Rule name (optional)').inputValue(), DRAFTED_RULE.name_suggestion);
      assert.equal(await ruleDialog.getByText('Block — fails the run').count(), 1);
      await ruleDialog.getByLabel('Edit raw rule JSON').check();
      const drafted = await ruleDialog.getByLabel('Rule JSON', { exact: true }).inputValue();
      assert.deepEqual(JSON.parse(drafted), DRAFTED_RULE);
      await shot(page, 'rule-drafted');
      await ruleDialog.getByRole('button', { name: 'Save rule' }).click();
      await ruleDialog.waitFor({ state: 'hidden' });
      await ws.getByText(DRAFTED_RULE.name_suggestion, { exact: true }).waitFor();
      assert.equal(await page.locator('img[src="x"]').count(), 0);
      const [rule] = await core(server, 'list_dq_rules', { limit: 10 });
      assert.equal(rule.severity, 'block');
      assert.deepEqual(JSON.parse(rule.rule_json).checks.map((c) => [c.expectation, c.column]), [['not_null', 'amount']]);
      const dqDrafts = await core(server, 'list_recent_nl_drafts', { kind: 'dq', limit: 5 });
      assert.deepEqual(dqDrafts.map((d) => [d.intent, d.outcome]), [["amount can't be null on orders", 'accepted']]);
      await ws.getByRole('button', { name: 'Add rule' }).click();
      await ruleDialog.getByRole('button', { name: 'Recent drafts' }).click();
      const row = ruleDialog.getByTestId('recent-drafts').locator(`[data-draft="${dqDrafts[0].draft_id}"]`);
      await row.getByText('accepted', { exact: true }).waitFor();
      await row.getByRole('button', { name: "amount can't be null on orders" }).waitFor();
      await checkFinishedScreens(page, 'pipews-rule-dialog', '[role="dialog"]', async () => {
        const w = await openWorkspace(page);
        await w.getByRole('tab', { name: /^Govern/ }).click();
        await w.getByRole('button', { name: 'Add rule' }).click();
        await page.getByRole('dialog', { name: 'Add data-quality rule' }).getByRole('button', { name: 'Recent drafts' }).click();
        await page.getByTestId('recent-drafts').locator('[data-draft]').first().waitFor();
      });
      await page.keyboard.press('Escape');
      await ruleDialog.waitFor({ state: 'hidden' });

      // A template with a source and a pre-wired target: the Transforms tab asks the model and adds its step.
      await core(server, 'upsert_catalog_dataset', { dataset: { datasetId: 'ds_sales_totals', name: 'sales totals', layer: 'silver', sinkUri: 'file:///lake/sales_totals', version: 1 } });
      await page.reload({ waitUntil: 'load' });
      const fresh = await openWorkspace(page);
      await fresh.getByRole('button', { name: 'Start from template…' }).click();
      await page.getByRole('menuitem', { name: /^Promote sales → sales totals/ }).click();
      await fresh.getByTestId('step-node-publish').waitFor();
      const palette = fresh.getByTestId('step-palette');
      await palette.getByRole('tab', { name: 'Transforms' }).click();
      const card = palette.getByTestId('proposal-card');
      await card.getByText('Regions <b>repeat</b> in the source.', { exact: true }).waitFor();
      await card.getByText('dedupe', { exact: true }).waitFor();
      await shot(page, 'proposed-transforms');
      await card.getByRole('button', { name: 'Add to canvas' }).click();
      await fresh.getByTestId('step-node-dedupe').waitFor();
      await card.waitFor({ state: 'detached' });
      await palette.getByText('No proposals — the schemas look compatible, or the model didn\'t suggest anything.').waitFor();
      const asked = (await fake.requests()).filter((r) => r.body.includes('Target dataset:'));
      assert.equal(asked.length, 1, 'proposals are asked for once');
      assert.ok(asked[0].body.includes('ds_sales_totals'), 'the target dataset reaches the model');

      // The Code tab copies the compiled script.
      await fresh.getByRole('tab', { name: 'Code' }).click();
      const script = fresh.getByTestId('compiled-script');
      await script.locator('pre').getByText(/SELECT/).first().waitFor();
      await script.getByRole('button', { name: 'Copy', exact: true }).click();
      await script.getByRole('button', { name: 'Copied ✓' }).waitFor();

      await checkFinishedScreens(page, 'pipews-workspace', '[data-testid="pipeline-workspace"]', async () => {
        await (await openWorkspace(page)).getByRole('button', { name: 'Builds (1)' }).waitFor();
      });
    });
  } finally {
    await fake.stop();
    keyring.stop();
  }
});
