// The Quality and Contracts workspaces in a real Chromium against a real
// korvu_desktop --serve on a CSV folder with a null amount: a rule drafted by
// the provider fake, bound and saved, failed by a run and listed first among
// the gate reports; suggestions from a stored profile; contracts made from the
// template, refused by the core, and compared.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  callCore,
  checkFinishedScreens,
  core,
  makeScratch,
  numberedShots,
  startLlmFake,
  startPrivateKeyring,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

const INTENT = 'amount must never be null';
const DRAFT = { scope: 'orders', expectations: [{ id: 'e1', expectation: 'not_null', column: 'amount' }], severity_default: 'warn', name_suggestion: 'Amounts are present' };

const TEMPLATE = {
  apiVersion: 'v3.0.0',
  kind: 'DataContract',
  id: 'contracts.my_dataset',
  name: 'contracts.my_dataset',
  version: '1.0.0',
  status: 'draft',
  customProperties: [{ property: 'korvudb_dataset_uri', value: 'bq://project.dataset.table' }],
  schema: [],
};

/** A served core on a folder with orders.csv (one null amount), the provider fake behind OpenAI and a private keyring. */
async function withQualityCore(prefix, body) {
  const scratch = makeScratch(prefix);
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,amount,status\n1,10.5,new\n2,,active\n3,30,new\n');
  const scriptFile = path.join(scratch, 'llm-script.json');
  writeFileSync(scriptFile, JSON.stringify({ default: '{}', rules: [{ contains: INTENT, answer: JSON.stringify(DRAFT) }] }));
  const shot = numberedShots(prefix.replace(/^korvu-/, '').replace(/-$/, ''));
  const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  let fake;
  try {
    fake = await startLlmFake({ scriptFile });
    await withServedPage(
      suite.browser,
      scratch,
      { shot, viewport: { width: 1400, height: 900 }, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address, KORVUDB_OPENAI_ENDPOINT: fake.url } },
      async ({ server, page }) => {
        await core(server, 'configure_local_engine', { path: folder });
        await body({ server, page, shot, fake });
      },
    );
  } finally {
    await fake?.stop();
    keyring.stop();
  }
}

async function openQuality(page) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-quality').click();
  const ws = page.getByTestId('quality-workspace');
  await ws.waitFor();
  return ws;
}

test('a drafted, bound rule is failed by a run: the card says so and the gate reports list it first', () =>
  withQualityCore('korvu-quality-rules-', async ({ server, page, shot, fake }) => {
    const config = await core(server, 'get_llm_config');
    await core(server, 'update_llm_config', { newConfig: { ...config, provider: 'openai', api_key: 'sk-quality-test', model: 'gpt-4o-mini' } });
    await core(server, 'semantic_contract_upsert', { odcsJson: JSON.stringify(TEMPLATE), requireKorvudbExt: true });
    const searches = [];
    page.on('request', (r) => r.url().includes('/ipc/invoke/semantic_search_rules') && searches.push(r.postDataJSON()));

    let ws = await openQuality(page);
    await ws.getByText('No rules yet', { exact: true }).waitFor();
    await ws.getByRole('button', { name: 'Draft your first rule' }).click();
    const editor = ws.getByTestId('rule-editor');
    await editor.getByLabel('Draft with AI').fill(INTENT);
    await editor.getByRole('button', { name: 'Draft', exact: true }).click();
    // The draft names the rule, and the id follows the name.
    await editor.getByLabel('Name', { exact: true }).and(page.locator('[value="Amounts are present"]')).waitFor();
    assert.equal(await editor.getByLabel('Rule id').inputValue(), 'amounts_are_present');
    assert.equal(await editor.getByLabel("Scope (pipeline id, dataset, tag, or 'global')").inputValue(), 'orders');
    assert.equal(await editor.getByLabel('Column').inputValue(), 'amount');
    assert.equal(await editor.getByLabel('Draft with AI').inputValue(), '', 'the draft input is cleared');

    await editor.getByLabel('Bound semantic contract').click();
    await page.getByRole('option', { name: 'contracts.my_dataset · v1.0.0 · bq://project.dataset.table' }).click();
    await shot(page, 'editor');
    await editor.getByRole('button', { name: 'Save rule' }).click();
    const card = ws.locator('[data-rule="amounts_are_present"]');
    await card.getByText('Not null (amount)', { exact: true }).waitFor();
    // The scope saved is the scope the card shows.
    await card.getByText('scope: orders', { exact: true }).waitFor();
    await card.getByText('No runs yet', { exact: true }).waitFor();
    assert.equal((await core(server, 'semantic_contract_get_binding_for_rule', { ruleId: 'amounts_are_present' }))?.contract_id, 'contracts.my_dataset');
    // The draft was written against the columns of the table whose column the intent names.
    const drafted = (await fake.requests())
      .filter((r) => r.kind === 'chat')
      .map((r) => JSON.parse(r.body).messages.at(-1).content)
      .filter((text) => text.includes(INTENT));
    assert.equal(drafted[0], `Intent:\n${INTENT}\n\nTable: orders\nColumns: id, amount, status`);
    // Not checked yet, and the card says what will check it.
    const unchecked = card.getByTestId('rule-unchecked');
    await unchecked.getByText('Not checked yet: no pipeline has an SQL step to check it. Build one in Pipelines, then run it.', { exact: true }).waitFor();

    // A run over the orders fails the rule on its null amount.
    await core(server, 'upsert_pipeline_spec', { pipelineId: 'orders', name: 'Orders', specJson: JSON.stringify({ version: 2, nodes: [{ id: 'a', sql: 'SELECT * FROM orders' }], edges: [] }) });
    await ws.getByRole('button', { name: 'Refresh rules' }).click();
    await unchecked.getByText('Not checked yet: the next run of Orders checks it.', { exact: true }).waitFor();
    await shot(page, 'board-unchecked');
    await checkFinishedScreens(page, 'quality-board-unchecked', '[data-testid="rules-board"]', async (p) => {
      const w = await openQuality(p);
      await w.locator('[data-rule="amounts_are_present"]').getByTestId('rule-unchecked').waitFor();
    });
    ws = await openQuality(page);
    const run = await core(server, 'submit_pipeline_run', { pipelineId: 'orders', runTargetId: 'rt_local_stub' });
    const reports = await core(server, 'list_dq_run_reports', { runId: run.run_id });
    assert.deepEqual(reports.map((r) => [r.rule_id, r.passed]), [['amounts_are_present', 0]]);

    await ws.getByRole('button', { name: 'Refresh rules' }).click();
    await card.getByTestId('health').getByText('1 fail', { exact: true }).waitFor();
    assert.equal(await unchecked.count(), 0, 'a checked rule no longer says when it will be checked');
    assert.deepEqual(await card.locator('[data-testid="history"] [data-outcome]').evaluateAll((bars) => bars.map((b) => b.dataset.outcome)), ['fail']);
    const red = await card.locator('[data-outcome="fail"]').evaluate((b) => getComputedStyle(b).backgroundColor);
    assert.match(red, /^rgb\((\d+), (\d+), (\d+)\)$/);
    const [r, g] = red.match(/\d+/g).map(Number);
    assert.ok(r > 150 && g < 120, `the failing bar is red: ${red}`);
    await ws.getByRole('button', { name: 'Failing 1' }).waitFor();
    await shot(page, 'board');

    // Semantic search: two letters send nothing and keep every card; a longer query says embeddings are off here.
    const semantic = ws.getByRole('textbox', { name: 'Semantic search' });
    // With two letters the box settles at once on no results: no spinner, so no call waits.
    await semantic.fill('or');
    await ws.getByTestId('semantic-count').getByText('0', { exact: true }).waitFor();
    assert.equal(await ws.getByLabel('Searching').count(), 0);
    await card.waitFor();
    await semantic.fill('orders');
    await ws.getByTestId('semantic-status').getByText('Semantic search is disabled in this build: it has no local text-embedding model.', { exact: true }).waitFor();
    await ws.getByTestId('semantic-count').waitFor();
    await card.waitFor();
    assert.deepEqual(searches, [{ query: 'orders', k: 20 }], 'only the long query was sent');
    await ws.getByRole('button', { name: 'Clear semantic search' }).click();

    // Gate reports: the run with its failing report first.
    await ws.getByRole('button', { name: 'Gate reports' }).click();
    const reportsView = ws.getByTestId('gate-reports');
    const runRow = reportsView.locator(`[data-run="${run.run_id}"]`);
    await runRow.getByText('1✗', { exact: true }).waitFor();
    assert.equal(await runRow.getByTestId('run-dot').getAttribute('data-tone'), 'error');
    await reportsView.getByTestId('run-badge').getByText('1 failing', { exact: true }).waitFor();
    const first = reportsView.getByRole('listitem').and(page.locator('[data-report]')).first();
    assert.equal(await first.getAttribute('data-report'), 'amounts_are_present');
    assert.equal(await first.getAttribute('data-outcome'), 'fail');
    await first.getByText('Amounts are present', { exact: true }).waitFor();
    await first.locator('[aria-expanded]').click();
    await first.getByRole('button', { name: 'Copy details JSON' }).waitFor();
    await shot(page, 'reports');

    // Words in the ambient Ask bar start a new rule's draft with them, and the bar names the rule being edited.
    await reportsView.getByRole('button', { name: 'Back to rules' }).first().click();
    await ws.getByRole('button', { name: 'Open Ask Korvu' }).click();
    await ws.getByLabel('Ask Korvu composer').fill('status must be new or active');
    await page.keyboard.press('Enter');
    const drafting = ws.getByTestId('rule-editor');
    await drafting.getByText('Draft a new rule', { exact: true }).waitFor();
    assert.equal(await drafting.getByLabel('Draft with AI').inputValue(), 'status must be new or active');
    await ws.getByText('New rule · editing', { exact: true }).waitFor();
    await drafting.getByRole('button', { name: 'Back to rules' }).click();

    // A stored rule is the analyst's text: markup in its name stays text, a
    // long unbroken name wraps inside its card, and a document nested as deep
    // as the core stores still opens as a card.
    const hostile = `<img src=x onerror="window.__pwned=1">${'amounts_present_'.repeat(10)}`;
    const nested = `${'{"a":'.repeat(100)}1${'}'.repeat(100)}`;
    await core(server, 'upsert_dq_rule', {
      ruleId: 'hostile_rule',
      name: hostile,
      ruleJson: `{"checks":[{"id":"check_0","expectation":"not_null","column":"amount"}],"extra":${nested}}`,
      severity: 'warn',
    });
    await checkFinishedScreens(page, 'quality-board', '[data-testid="quality-workspace"]', async (p) => {
      (await openQuality(p)).locator('[data-rule="amounts_are_present"]').waitFor();
      await p.locator('[data-rule="amounts_are_present"]').getByText('1 fail', { exact: true }).waitFor();
      const card = p.locator('[data-rule="hostile_rule"]');
      await card.getByText(hostile, { exact: true }).waitFor();
      await card.getByText('Not null (amount)', { exact: true }).waitFor();
      assert.equal(await p.evaluate(() => window.__pwned), undefined);
    });
    await checkFinishedScreens(page, 'quality-reports', '[data-testid="quality-workspace"]', async (p) => {
      const w = await openQuality(p);
      await w.getByRole('button', { name: 'Gate reports' }).click();
      await w.getByTestId('run-badge').waitFor();
    });
    await checkFinishedScreens(page, 'quality-editor', '[data-testid="quality-workspace"]', async (p) => {
      const w = await openQuality(p);
      await w.locator('[data-rule="amounts_are_present"]').click();
      await w.getByTestId('rule-editor').getByText('Edit rule', { exact: true }).waitFor();
    });
  }));

test('suggestions from a stored profile become a rule; a blank table name calls nothing', () =>
  withQualityCore('korvu-quality-suggest-', async ({ server, page, shot }) => {
    const schema = await core(server, 'get_schema_info');
    await core(server, 'profile_data_source', { schemaJson: typeof schema === 'string' ? schema : JSON.stringify(schema), options: { max_tables: 24, max_columns_per_table: 48, sample_rows: 1000 } });
    const generated = [];
    page.on('request', (r) => r.url().includes('/ipc/invoke/dq_suggest_rules_from_profile') && generated.push(r.postDataJSON()));

    const ws = await openQuality(page);
    await ws.getByRole('button', { name: 'Suggestions' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rule suggestions' });
    await dialog.getByText(/^No pending suggestions\./).waitFor();
    await dialog.getByLabel('Dataset ID').fill('ds_orders');
    await dialog.getByRole('button', { name: 'Generate from profile' }).click();
    await dialog.getByText('Provide a DatasetId and a table name to generate suggestions.', { exact: true }).waitFor();
    assert.equal(generated.length, 0, 'a blank table name calls nothing');

    await dialog.getByLabel('Table name (in profile)').fill(' orders ');
    await dialog.getByRole('button', { name: 'Generate from profile' }).click();
    await dialog.getByText('ds_orders · orders', { exact: true }).waitFor();
    assert.deepEqual(generated, [{ datasetId: 'ds_orders', tableName: 'orders', schemaSignature: null }]);
    const pending = await core(server, 'dq_list_rule_suggestions', { datasetId: null, status: 'pending', limit: 200 });
    assert.ok(pending.length > 0, 'the profile gave suggestions');
    await shot(page, 'suggestions');
    await checkFinishedScreens(page, 'quality-suggestions', '[role="dialog"]', async (p) => {
      const w = await openQuality(p);
      await w.getByRole('button', { name: 'Suggestions' }).click();
      await p.getByRole('dialog', { name: 'Rule suggestions' }).getByText('ds_orders · orders', { exact: true }).waitFor();
    });

    const dlg = page.getByRole('dialog', { name: 'Rule suggestions' });
    const firstId = pending[0].id;
    await dlg.locator(`[data-suggestion="${firstId}"]`).getByRole('button', { name: 'Accept' }).click();
    await dlg.locator(`[data-suggestion="${firstId}"]`).waitFor({ state: 'detached' });
    await dlg.getByRole('button', { name: 'Close', exact: true }).click();
    const rules = await core(server, 'list_dq_rules', { limit: 200 });
    assert.equal(rules.length, 1);
    const board = page.getByTestId('quality-workspace');
    await board.locator(`[data-rule="${rules[0].rule_id}"]`).waitFor();
    await board.getByRole('button', { name: 'All 1' }).waitFor();

    // Deleting asks first; a yes removes the rule and the board stays.
    const asked = [];
    page.once('dialog', (d) => (asked.push(d.message()), d.accept()));
    await board.getByRole('button', { name: `Delete rule ${rules[0].name}` }).click();
    await board.getByText('No rules yet', { exact: true }).waitFor();
    assert.deepEqual(asked, [`Delete rule "${rules[0].name}"? This cannot be undone.`]);
    assert.deepEqual(await core(server, 'list_dq_rules', { limit: 200 }), []);
  }));

test('contracts: the template becomes a card, a document without the extension shows the core’s error, two versions compare', () =>
  withQualityCore('korvu-quality-contracts-', async ({ server, page, shot }) => {
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-quality').click();
    await page.getByRole('tab', { name: 'Contracts' }).click();
    const ws = page.getByTestId('contracts-workspace');
    await ws.getByText('No semantic contracts yet. Click "New contract" to author one.', { exact: true }).waitFor();

    await ws.getByRole('button', { name: 'New contract' }).click();
    const editor = ws.getByTestId('contract-editor');
    await editor.getByText('contracts.my_dataset • v1.0.0 • draft • bq://project.dataset.table', { exact: true }).waitFor();
    await editor.getByRole('button', { name: 'Create contract' }).click();
    const cardA = ws.locator('[data-contract="contracts.my_dataset"]');
    await cardA.getByText('v1.0.0', { exact: true }).waitFor();
    await editor.waitFor({ state: 'detached' });

    // Without the dataset extension the core refuses, in its own words, and the editor stays.
    const bare = { ...TEMPLATE, id: 'contracts.bare', name: 'contracts.bare', customProperties: [] };
    const refusal = await callCore(server, 'semantic_contract_upsert', { odcsJson: JSON.stringify(bare), requireKorvudbExt: true });
    assert.equal(refusal.ok, false);
    await ws.getByRole('button', { name: 'New contract' }).click();
    await editor.getByLabel('ODCS contract JSON').fill(JSON.stringify(bare, null, 2));
    await editor.getByText('contracts.bare • v1.0.0 • draft • no dataset URI', { exact: true }).waitFor();
    await editor.getByRole('button', { name: 'Create contract' }).click();
    await editor.getByTestId('contract-error').getByText(refusal.error, { exact: true }).waitFor();
    await shot(page, 'contract-refused');
    await editor.getByRole('button', { name: 'Cancel' }).click();

    // A second version with one more column, then the comparison.
    const next = { ...TEMPLATE, id: 'contracts.my_dataset_v2', name: 'contracts.my_dataset_v2', version: '1.1.0', schema: [{ name: 'orders', properties: [{ name: 'amount', logicalType: 'number' }] }] };
    await ws.getByRole('button', { name: 'New contract' }).click();
    await editor.getByLabel('ODCS contract JSON').fill(JSON.stringify(next, null, 2));
    await editor.getByRole('button', { name: 'Create contract' }).click();
    const cardB = ws.locator('[data-contract="contracts.my_dataset_v2"]');
    await cardB.waitFor();
    await cardA.getByRole('button', { name: 'Pick for diff' }).click();
    await ws.getByRole('button', { name: 'Diff (1/2)' }).waitFor();
    await cardB.getByRole('button', { name: 'Pick for diff' }).click();
    await ws.getByRole('button', { name: 'Diff (2/2)' }).click();
    const diff = ws.getByTestId('contract-diff');
    await diff.getByText('v1.0.0 → v1.1.0', { exact: true }).waitFor();
    const answer = await core(server, 'semantic_contract_diff', { aId: 'contracts.my_dataset', bId: 'contracts.my_dataset_v2' });
    await diff.getByText(answer.has_breaking ? 'Breaking' : 'Compatible', { exact: true }).waitFor();
    await diff.getByText(`${answer.entries.length} ${answer.entries.length === 1 ? 'change' : 'changes'}`, { exact: true }).waitFor();
    assert.equal(await diff.getByTestId('diff-entry').count(), answer.entries.length);
    await shot(page, 'contract-diff');

    // Deleting the contract being edited asks, removes it and returns the pane to the list.
    await diff.getByRole('button', { name: '← Back' }).click();
    await cardB.click();
    await editor.getByText('Edit contracts.my_dataset_v2', { exact: true }).waitFor();
    const asked = [];
    page.once('dialog', (d) => (asked.push(d.message()), d.accept()));
    await cardB.getByRole('button', { name: 'Delete contract contracts.my_dataset_v2' }).click();
    await cardB.waitFor({ state: 'detached' });
    await editor.waitFor({ state: 'detached' });
    assert.deepEqual(asked, ['Delete contract contracts.my_dataset_v2? Bindings will be removed.']);
    await core(server, 'semantic_contract_upsert', { odcsJson: JSON.stringify(next), requireKorvudbExt: true });

    const openContracts = async (p) => {
      await p.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-quality').click();
      await p.getByRole('tab', { name: 'Contracts' }).click();
      return p.getByTestId('contracts-workspace');
    };
    await checkFinishedScreens(page, 'contracts-diff', '[data-testid="contracts-workspace"]', async (p) => {
      const w = await openContracts(p);
      await w.locator('[data-contract="contracts.my_dataset"]').getByRole('button', { name: 'Pick for diff' }).click();
      await w.locator('[data-contract="contracts.my_dataset_v2"]').getByRole('button', { name: 'Pick for diff' }).click();
      await w.getByRole('button', { name: 'Diff (2/2)' }).click();
      await w.getByTestId('contract-diff').waitFor();
    });
    await checkFinishedScreens(page, 'contracts-editor', '[data-testid="contracts-workspace"]', async (p) => {
      const w = await openContracts(p);
      await w.locator('[data-contract="contracts.my_dataset"]').click();
      await w.getByTestId('contract-editor').getByText('Edit contracts.my_dataset', { exact: true }).waitFor();
    });
  }));
