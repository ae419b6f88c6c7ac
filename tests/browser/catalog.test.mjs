// The Catalog view in a real Chromium against a real korvu_desktop --serve on
// an active CSV folder connection: datasets registered, edited and deleted,
// their detail, promotion and gate, provisioning and review proposals; then
// the Mappings, Quality, Snapshots, Glue and Semantic tabs. What the page
// sends is read from its own /ipc/invoke requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  activateFolderSource,
  callCore,
  checkFinishedScreens,
  closeDrawer,
  makeScratch,
  numberedShots,
  settle,
  startAwsComputeFake,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const makeParquet = process.env.KORVU_MAKE_PARQUET;

const suite = suiteBrowser();

/** Every command the page sends, with its parsed argument object, in order. */
function recordCommands(page) {
  const sent = [];
  page.on('request', (r) => {
    const m = /\/ipc\/invoke\/([a-z_]+)$/.exec(new URL(r.url()).pathname);
    if (m && r.method() === 'POST') sent.push({ name: m[1], args: JSON.parse(r.postData() || '{}') });
  });
  return { all: (name) => sent.filter((s) => s.name === name).map((s) => s.args), last: (name) => sent.filter((s) => s.name === name).at(-1)?.args };
}

/** Runs `act` and waits for the core's answer to `command`. */
async function answered(page, command, act) {
  await Promise.all([page.waitForResponse((r) => r.url().endsWith(`/ipc/invoke/${command}`)), act()]);
}

async function openCatalog(page, tab = 'datasets') {
  await page.getByTestId('nav-model').click();
  await page.locator('#korvu-app-shell[data-view="model"]').waitFor();
  const view = page.getByTestId('catalog-view');
  await view.getByRole('tablist', { name: 'Model sections' }).locator(`[data-tab="${tab}"]`).click();
  await view.locator(`[data-tab="${tab}"][aria-selected="true"]`).waitFor();
  return view;
}

function lakeFolder(scratch) {
  const folder = path.join(scratch, 'lake');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,amount,country,updated_at\n1,10.5,DE,2026-01-01\n2,7,,2026-01-02\n');
  return folder;
}

/** A local Delta table of two commits (3 rows, then 4 more), written as a writer would: Parquet parts and their log. */
function deltaTable(scratch) {
  assert.ok(makeParquet, 'KORVU_MAKE_PARQUET must name the Parquet helper');
  const table = path.join(scratch, 'events_delta');
  mkdirSync(path.join(table, '_delta_log'), { recursive: true });
  for (const version of [0, 1]) {
    const part = `part-0000${version}.parquet`;
    execFileSync(makeParquet, [path.join(table, part), String(3 + version)]);
    const commitInfo = version === 0 ? { timestamp: 1767225600000 } : { timestamp: 1767225600000 + version, readVersion: version - 1 };
    const log = [{ commitInfo }, { add: { path: part, dataChange: true } }];
    writeFileSync(path.join(table, '_delta_log', `${String(version).padStart(20, '0')}.json`), log.map((l) => JSON.stringify(l)).join('\n') + '\n');
  }
  return table;
}

test('datasets: register, edit, filter, detail, promotion and gate, provisioning, proposals, delete', async () => {
  const scratch = makeScratch('korvu-catalog-');
  const folder = lakeFolder(scratch);
  const shot = numberedShots('catalog');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    const sent = recordCommands(page);
    await activateFolderSource(page, folder, 'Lake files', 'lake_files');
    let view = await openCatalog(page);

    // Nothing registered yet: the summary points at this very tab's action.
    const plane = view.getByTestId('data-plane');
    await plane.getByText('Lake files', { exact: false }).waitFor();
    await view.getByTestId('no-datasets').getByText('No datasets yet', { exact: true }).waitFor();
    await plane.getByRole('button', { name: 'Register a dataset' }).click();
    let dialog = page.getByRole('dialog', { name: 'Register a dataset' });
    await dialog.getByRole('tab', { name: 'Auto-discover', selected: true }).waitFor();
    await dialog.getByRole('tab', { name: 'Manual' }).click();
    const create = dialog.getByRole('button', { name: 'Create' });
    assert.equal(await create.isDisabled(), true, 'no name and location yet');
    await dialog.getByLabel('Name').fill('Orders (EU)');
    await dialog.getByLabel('Storage location').fill('  file:///lake/orders_eu  ');
    await create.click();
    await dialog.waitFor({ state: 'detached' });
    const registered = sent.last('upsert_catalog_dataset').dataset;
    assert.deepEqual(
      { id: registered.datasetId, sink: registered.sinkUri, layer: registered.layer, version: registered.version, owner: registered.owner },
      { id: 'ds_orders_eu', sink: 'file:///lake/orders_eu', layer: 'bronze', version: 1, owner: null },
    );

    const list = view.getByTestId('dataset-list');
    const row = list.locator('[data-dataset-id="ds_orders_eu"]');
    await row.getByText('ds_orders_eu · bronze', { exact: true }).waitFor();

    // An edit keeps the id and the name, and changes what the form holds.
    await row.getByRole('button', { name: 'Edit Orders (EU)' }).click();
    dialog = page.getByRole('dialog', { name: 'Edit Dataset' });
    assert.equal(await dialog.getByLabel('Name').isDisabled(), true);
    await dialog.getByLabel('Owner (optional)').fill('ana');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(
      (({ datasetId, name, owner, version }) => ({ datasetId, name, owner, version }))(sent.last('upsert_catalog_dataset').dataset),
      { datasetId: 'ds_orders_eu', name: 'Orders (EU)', owner: 'ana', version: 1 },
    );

    // The tier filter goes out trimmed with every change.
    const filtered = page.waitForRequest((r) => r.url().endsWith('/ipc/invoke/list_catalog_datasets') && JSON.parse(r.postData() || '{}').layer === 'bronze');
    await view.getByLabel('Filter by tier').fill('bronze ');
    await filtered;
    await row.waitFor();
    assert.ok(!sent.all('list_catalog_datasets').some((a) => a.layer === 'bronze '), 'the filter goes out trimmed');

    // Detail and lineage of the chosen dataset.
    await row.click();
    const detail = view.getByTestId('dataset-detail');
    await detail.getByText('Layer: bronze', { exact: true }).waitFor();
    await detail.getByText('Sink: file:///lake/orders_eu', { exact: true }).waitFor();
    await detail.getByText('No published assets yet.', { exact: true }).waitFor();
    await detail.getByText('No promotions to graph yet.', { exact: true }).waitFor();
    await view.getByTestId('column-lineage').getByText('No lineage events', { exact: true }).waitFor();
    assert.equal(await detail.getByRole('button', { name: 'List engine snapshots' }).isDisabled(), true, 'no asset to list');

    // A promotion shows in the detail, its graph and the lineage it emits.
    await detail.getByLabel('Promotion id', { exact: true }).fill('promo_1');
    await detail.getByLabel('Note (optional)').fill('first cut');
    await detail.getByRole('button', { name: 'Upsert promotion' }).click();
    await detail.getByText('bronze → silver · first cut', { exact: true }).waitFor();
    await detail.getByTestId('promotion-graph').locator('.react-flow__node').nth(1).waitFor();
    await view.getByTestId('column-lineage').getByTestId('lineage-event').first().waitFor();
    assert.deepEqual(sent.last('upsert_catalog_zone_promotion').input, {
      promotionId: 'promo_1', datasetId: 'ds_orders_eu', fromZone: 'bronze', toZone: 'silver', fromAssetId: null, toAssetId: null, note: 'first cut',
    });

    // The gate: Unknown with no reason blocks finalizing; a reason allows it.
    await detail.getByLabel('Finalize request id').fill('fin_1');
    await detail.getByLabel('Promotion id to finalize').fill('promo_1');
    const finalize = detail.getByRole('button', { name: 'Finalize promotion' });
    assert.equal(await detail.getByRole('button', { name: 'Unknown', pressed: true }).count(), 1);
    assert.equal(await finalize.isDisabled(), true, 'Unknown without a reason blocks');
    await detail.getByLabel('Evidence ids (comma separated)').fill('a, ,b');
    await detail.getByLabel('Override reason (required when status is fail)').fill('owner signed off');
    assert.equal(await finalize.isDisabled(), false, 'a reason allows');
    await answered(page, 'enqueue_unified_proposal', () => detail.getByRole('button', { name: 'Queue dq_gate proposal' }).click());
    const gate = sent.last('enqueue_unified_proposal').input;
    assert.equal(gate.kind, 'dq_gate');
    assert.equal(gate.title, 'DQ gate: promo_1');
    assert.deepEqual(JSON.parse(gate.proposedJson).dq_gate, { status: 'unknown', rule_pack: 'core_integrity_pack', evidence_ids: ['a', 'b'], override_reason: 'owner signed off' });
    assert.deepEqual(JSON.parse(gate.afterPreviewJson), { finalize_allowed: true, evidence_linked: true });
    await answered(page, 'finalize_zone_promotion', () => finalize.click());
    assert.deepEqual(sent.last('finalize_zone_promotion').input, { requestId: 'fin_1', promotionId: 'promo_1', toAssetId: null });
    // The core holds the promotion until a passing gate is approved, and the page says so in its words.
    await detail.getByText(/^Promotion promo_1 is blocked by DQ gate/).waitFor();

    // The mapping proposal names its plan from source and target.
    await detail.getByLabel('Source dataset id').fill('ds_orders_eu');
    await detail.getByLabel('Target dataset id').fill('ds_orders_eu_curated');
    await detail.getByRole('button', { name: 'Queue mapping_spec proposal' }).click();
    await detail.getByTestId('queued-mapping').getByText('"mapping_id": "map_ds_orders_eu_to_ds_orders_eu_curated"', { exact: false }).waitFor();
    const queued = await callCore(server, 'list_unified_proposals', { filter: { limit: 25 } });
    assert.ok(queued.ok, queued.error);
    assert.deepEqual(queued.value.map((p) => p.kind).sort(), ['dq_gate', 'mapping_spec']);

    // Provisioning registers the zones' datasets and the list shows them.
    await view.getByLabel('Filter by tier').fill('');
    await detail.getByLabel('Request id', { exact: true }).fill('prov_1');
    await detail.getByRole('button', { name: 'Run lake_provision' }).click();
    await detail.getByText('lake_provision completed — catalog refreshed.', { exact: true }).waitFor();
    await list.locator('[data-dataset-id="demo_ds_gold"]').waitFor();
    assert.deepEqual(sent.last('lake_provision').input, { requestId: 'prov_1', baseUri: 'file:///tmp/korvu_lake', datasetPrefix: 'demo_ds', zones: [] });
    await shot(page, 'datasets-detail');

    // A slow detail of the row clicked first never lands under the row clicked after it.
    const detailUrl = `${new URL(server.url).origin}/ipc/invoke/get_catalog_dataset_detail`;
    let releaseBronze;
    const bronzeHeld = new Promise((resolve) => (releaseBronze = resolve));
    const isBronze = (r) => JSON.parse(r.postData() || '{}').datasetId === 'demo_ds_bronze';
    await page.route(detailUrl, async (route) => {
      if (isBronze(route.request())) await bronzeHeld;
      await route.continue();
    });
    await list.locator('[data-dataset-id="demo_ds_bronze"]').click();
    await list.locator('[data-dataset-id="demo_ds_silver"]').click();
    await detail.getByText('Layer: silver', { exact: true }).waitFor();
    const bronzeAnswer = page.waitForResponse((r) => r.url() === detailUrl && isBronze(r.request()));
    releaseBronze();
    await bronzeAnswer;
    await settle(page);
    await page.unroute(detailUrl);
    assert.equal(await detail.getByText('Layer: silver', { exact: true }).count(), 1, 'the later choice stays shown');
    assert.equal(await detail.getByText('Layer: bronze', { exact: true }).count(), 0, 'the earlier answer is dropped');

    // Test connection names the active engine.
    await view.getByRole('button', { name: 'Test connection' }).click();
    await view.getByText(/^Connected engine: (?!none)/).waitFor();

    // A failed list replaces the tab with its block until Retry succeeds.
    const listUrl = `${new URL(server.url).origin}/ipc/invoke/list_catalog_datasets`;
    await page.route(listUrl, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'catalog store is locked' }) }));
    await view.getByRole('button', { name: 'Refresh', exact: true }).last().click();
    const unavailable = view.getByRole('alert').filter({ hasText: 'Catalog unavailable' });
    await unavailable.getByText('catalog store is locked', { exact: true }).waitFor();
    await page.unroute(listUrl);
    await unavailable.getByRole('button', { name: 'Retry' }).click();
    await row.waitFor();

    // Delete asks first and clears the selection.
    await row.click();
    await row.getByRole('button', { name: 'Delete Orders (EU)' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete dataset?' });
    await confirm.getByText('This removes the catalog registration for Orders (EU). Published assets and lake files are not affected.', { exact: true }).waitFor();
    await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
    await row.waitFor({ state: 'detached' });
    await detail.getByText('Select a dataset', { exact: true }).waitFor();
    assert.deepEqual(sent.last('delete_catalog_dataset'), { datasetId: 'ds_orders_eu' });

    // Auto-discovery registers the folder's table, then finds it already there.
    await view.getByRole('button', { name: 'New Dataset' }).click();
    dialog = page.getByRole('dialog', { name: 'Register a dataset' });
    await dialog.getByRole('button', { name: 'Auto-discover from Lake files' }).click();
    await dialog.getByText('Registered 1 new bronze dataset.', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Auto-discover from Lake files' }).click();
    await dialog.getByText('Registered 0 new bronze datasets · 1 already in catalog.', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Done' }).click();

    await checkFinishedScreens(page, 'catalog-datasets', '[data-testid="catalog-view"]', async (p) => {
      await closeDrawer(p);
      const v = await openCatalog(p);
      await v.locator('[data-dataset-id="demo_ds_bronze"]').click();
      await v.getByTestId('dataset-detail').getByText('Layer: bronze', { exact: true }).waitFor();
    });
  });
});

test('tabs: mappings and quality validate and queue, snapshots, Glue through its endpoint, semantic bindings survive a reload', async () => {
  const scratch = makeScratch('korvu-catalog-tabs-');
  const folder = lakeFolder(scratch);
  const shot = numberedShots('catalog-tabs');
  const [keyId, secret] = ['AKIDCATALOG', 'catalog-secret'];
  const glue = await startAwsComputeFake(keyId, secret);
  try {
    await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
      const sent = recordCommands(page);
      // Before any engine there is no schema to sign: the model is not keyed to a guess, and nothing saves.
      await callCore(server, 'upsert_catalog_dataset', { dataset: { datasetId: 'ds_orders', name: 'orders', layer: 'bronze', sinkUri: 'file:///lake/orders', version: 1 } });
      // A hostile name: markup that must stay text, and long enough to wrap.
      const hostile = `<img src=x onerror="window.__pwned=1">${'n'.repeat(160)}`;
      const stranger = await callCore(server, 'upsert_catalog_dataset', { dataset: { datasetId: 'ds_hostile', name: hostile, layer: 'bronze', sinkUri: 'file:///lake/hostile', version: 1 } });
      assert.ok(stranger.ok, stranger.error);
      await page.reload({ waitUntil: 'load' });
      await settle(page);
      await closeDrawer(page);
      let view = await openCatalog(page, 'semantic');
      await view.getByText('Schema signature: schema_unknown', { exact: true }).waitFor();
      assert.equal(await view.getByRole('button', { name: 'Merge selected IDs into semantic model' }).isDisabled(), true);
      assert.equal(sent.all('merge_semantic_catalog_bindings').length, 0);

      await activateFolderSource(page, folder, 'Lake files', 'lake_files');

      // Mappings: a draft without a mapping id.
      view = await openCatalog(page, 'mappings');
      const studio = view.getByTestId('mapping-studio');
      await view.getByTestId('mapping-proposals').getByText('No mapping plans yet', { exact: true }).waitFor();
      await studio.getByLabel('Source dataset id').fill('bronze_orders');
      await studio.getByLabel('Target dataset id').fill('silver_orders');
      await studio.getByRole('button', { name: 'Step 3' }).click();
      await studio.getByRole('button', { name: 'Validate mapping' }).click();
      await studio.getByTestId('validation-answer').waitFor();
      assert.equal(JSON.parse(sent.last('validate_mapping_spec').mappingSpecJson).mapping_id, 'map_bronze_orders_to_silver_orders');

      // A queueing the core refuses shows the core's words where the answer goes.
      const enqueueUrl = `${new URL(server.url).origin}/ipc/invoke/enqueue_unified_proposal`;
      await page.route(enqueueUrl, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'proposal queue is full' }) }));
      await studio.getByRole('button', { name: 'Queue mapping plan' }).click();
      await studio.getByText('proposal queue is full', { exact: true }).waitFor();
      await page.unroute(enqueueUrl);

      await studio.getByRole('button', { name: 'Queue mapping plan' }).click();
      const mappings = view.getByTestId('mapping-proposals');
      await mappings.getByText('Mapping spec: draft', { exact: true }).waitFor();
      await mappings.getByText(/^#\d+ · pending$/).waitFor();
      const mappingInput = sent.last('enqueue_unified_proposal').input;
      assert.equal(JSON.parse(mappingInput.proposedJson).mapping_id, 'map_bronze_orders_to_silver_orders');
      assert.equal(mappingInput.sourceTool, 'catalog.mapping_studio');

      // Quality: the badge follows status and reason; queueing fills the history.
      view = await openCatalog(page, 'dq');
      const card = view.getByTestId('quality-scorecard');
      await view.getByTestId('quality-history').getByText('No quality gate proposals yet', { exact: true }).waitFor();
      assert.equal(await card.getByRole('button', { name: 'Validate quality gate' }).isDisabled(), true, 'needs a promotion id');
      await card.getByLabel('Promotion id').fill('promo_q');
      await card.getByTestId('finalize-badge').getByText('Finalize blocked', { exact: true }).waitFor();
      await card.getByRole('button', { name: 'Fail' }).click();
      await card.getByLabel('Override reason (required when fail)').fill('known gap');
      await card.getByTestId('finalize-badge').getByText('Finalize ready', { exact: true }).waitFor();
      await card.getByRole('button', { name: 'Validate quality gate' }).click();
      await card.getByTestId('validation-answer').waitFor();
      await card.getByRole('button', { name: 'Queue quality gate' }).click();
      await view.getByTestId('quality-history').getByText('DQ gate: promo_q', { exact: true }).waitFor();
      const gateInput = sent.last('enqueue_unified_proposal').input;
      assert.deepEqual([gateInput.riskTier, gateInput.priority, gateInput.requestId.startsWith('catalog:dq:')], ['high', 88, true]);
      // Each validation is remembered in the active workspace.
      const facts = await callCore(server, 'list_workspace_memory_facts', {});
      assert.ok(facts.ok, facts.error);
      const scopes = JSON.stringify(facts.value);
      assert.match(scopes, /mapping_validation/);
      assert.match(scopes, /dq_validation/);
      await shot(page, 'quality');

      // Snapshots: an unknown asset fails in the block; a zero row limit goes out as 200.
      view = await openCatalog(page, 'snapshots');
      await view.getByText('No snapshots loaded', { exact: true }).waitFor();
      await view.getByLabel('Published asset id').fill('asset_missing');
      await view.getByRole('button', { name: 'List snapshots' }).click();
      const failed = view.getByRole('alert').filter({ hasText: 'Snapshot action failed' });
      await failed.waitFor();
      await failed.getByRole('button', { name: 'Clear' }).click();
      await failed.waitFor({ state: 'detached' });
      await view.getByLabel('Row limit').fill('0');
      await view.getByRole('button', { name: 'Peek' }).click();
      await view.getByRole('alert').filter({ hasText: 'Snapshot action failed' }).waitFor();
      assert.deepEqual(sent.last('peek_open_table_published_asset'), { assetId: 'asset_missing', snapshotId: null, rowLimit: 200 });

      // A published Delta asset: its versions, the files between them and a bounded read.
      const table = deltaTable(scratch);
      const asset = await callCore(server, 'upsert_published_asset', { asset: { assetId: 'asset_events', datasetId: 'ds_orders', name: 'events', sinkUri: table, tableFormat: 'delta' } });
      assert.ok(asset.ok, asset.error);
      await view.getByLabel('Published asset id').fill('asset_events');
      await view.getByRole('button', { name: 'List snapshots' }).click();
      const versions = view.getByTestId('snapshot-list');
      // Numbered and timed in local words, not raw epoch milliseconds.
      await versions.getByText(/^Snapshot 0 · committed \w{3} \d{1,2}, \d{4}, \d{1,2}:\d{2} [AP]M$/).waitFor();
      await versions.getByText(/^Snapshot 1 · committed .+ · after snapshot 0$/).waitFor();
      assert.doesNotMatch(await versions.innerText(), /\d{13}|ms\b/);
      assert.equal(await view.getByRole('alert').filter({ hasText: 'Snapshot action failed' }).count(), 0, 'the earlier failure is gone once an action succeeds');
      await view.getByLabel('From snapshot id').fill('0');
      await view.getByLabel('To snapshot id').fill('1');
      await answered(page, 'diff_open_table_snapshots_published_asset', () => view.getByRole('button', { name: 'Diff', exact: true }).click());
      await view.getByText('"part-00001.parquet"', { exact: false }).waitFor();
      await view.getByLabel('Snapshot id (optional)').fill('0');
      await view.getByLabel('Row limit').fill('');
      await view.getByRole('button', { name: 'Peek' }).click();
      await view.getByTestId('peek-result').getByText('3 rows · id, region, product, amount, sold_on, sold_at', { exact: true }).waitFor();
      assert.deepEqual(sent.last('peek_open_table_published_asset'), { assetId: 'asset_events', snapshotId: '0', rowLimit: 200 });
      await shot(page, 'snapshots');

      // The dataset's detail lists the same asset's versions and diffs them.
      view = await openCatalog(page);
      await view.locator('[data-dataset-id="ds_orders"]').click();
      const detail = view.getByTestId('dataset-detail');
      await detail.getByText('Published assets (1)', { exact: true }).waitFor();
      assert.equal(await detail.getByLabel('Asset id', { exact: true }).inputValue(), 'asset_events');
      await detail.getByRole('button', { name: 'List engine snapshots' }).click();
      await detail.getByTestId('engine-snapshots').getByText('1', { exact: true }).waitFor();
      await detail.getByLabel('From snapshot', { exact: true }).fill('0');
      await detail.getByLabel('To snapshot', { exact: true }).fill('1');
      await answered(page, 'diff_open_table_snapshots_published_asset', () => detail.getByRole('button', { name: 'Diff', exact: true }).click());
      await detail.getByText('"part-00001.parquet"', { exact: false }).waitFor();

      // Glue: the keys go to the core with each call and nowhere else.
      view = await openCatalog(page, 'glue');
      const browserPanel = view.getByTestId('glue-browser');
      const load = browserPanel.getByRole('button', { name: 'Load databases' });
      await browserPanel.getByLabel('Region').fill('us-east-1');
      await browserPanel.getByLabel('Access Key Id').fill('   ');
      await browserPanel.getByLabel('Secret Access Key').fill(secret);
      assert.equal(await load.isDisabled(), true, 'a blank key id keeps loading off');
      await browserPanel.getByLabel('Access Key Id').fill(keyId);
      await browserPanel.getByLabel('Endpoint (optional, LocalStack)').fill(glue.url);
      await load.click();
      const dbs = view.getByTestId('glue-databases');
      await dbs.getByText('Databases (5)', { exact: true }).waitFor();
      await dbs.getByText('first', { exact: true }).waitFor();
      await dbs.getByText('db1', { exact: true }).click();
      await view.getByTestId('glue-tables').getByText('Tables in db1 (0)', { exact: true }).waitFor();
      assert.deepEqual(sent.last('list_glue_tables').cfg, { region: 'us-east-1', access_key_id: keyId, secret_access_key: secret, session_token: null, endpoint: glue.url, catalog_id: null });
      assert.ok((await glue.requests()).length >= 3, 'the fake answered the signed calls');
      // The fake's listing has no "sales", whose tables it describes: the core's own
      // answer is passed through with that database added, and the rest is real.
      const databasesUrl = `${new URL(server.url).origin}/ipc/invoke/list_glue_databases`;
      await page.route(databasesUrl, async (route) => {
        const response = await route.fetch();
        const body = await response.json();
        assert.ok(body.ok, body.error);
        await route.fulfill({ response, json: { ...body, value: [...body.value, { name: 'sales', description: null, location_uri: null }] } });
      });
      await answered(page, 'list_glue_databases', () => load.click());
      await page.unroute(databasesUrl);
      await dbs.getByText('Databases (6)', { exact: true }).waitFor();
      await dbs.getByText('sales', { exact: true }).click();
      const glueTables = view.getByTestId('glue-tables');
      await glueTables.getByText('Tables in sales (2)', { exact: true }).waitFor();
      await glueTables.getByText('orders', { exact: true }).click();
      const glueSchema = view.getByTestId('glue-schema');
      await glueSchema.getByText('Schema — sales.orders', { exact: true }).waitFor();
      await glueSchema.getByText('s3://lake/orders', { exact: true }).waitFor();
      const rows = await glueSchema.locator('tbody tr').allInnerTexts();
      // Partition keys first, each marked, then the columns with their comments.
      assert.deepEqual(rows.map((r) => r.split(/\s+/).filter(Boolean)), [['dt', 'partition', 'date'], ['id', 'bigint'], ['note', 'unknown', 'free', 'text']]);
      await glueSchema.getByText('"metadata_location": "s3://lake/orders/metadata/v3.metadata.json"', { exact: false }).waitFor();
      assert.deepEqual(sent.last('describe_glue_table').database, 'sales');
      const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.ok(!stored.includes(secret), 'the Glue secret is in no web storage');
      await shot(page, 'glue');

      // Semantic: the signature is the SHA-256 of the schema text an Ask turn signs; a merge survives a reload.
      const schema = await callCore(server, 'get_schema_info', {});
      assert.ok(schema.ok, schema.error);
      const schemaText = typeof schema.value === 'string' ? schema.value : JSON.stringify(schema.value, null, 2);
      const signature = crypto.createHash('sha256').update(schemaText).digest('hex');
      await page.reload({ waitUntil: 'load' });
      await settle(page);
      await closeDrawer(page);
      view = await openCatalog(page, 'semantic');
      const semantic = view.getByTestId('semantic-bindings');
      await semantic.getByText(`Schema signature: ${signature}`, { exact: true }).waitFor();
      await semantic.getByLabel('orders (bronze)').check();
      await semantic.getByRole('button', { name: 'Merge selected IDs into semantic model' }).click();
      await page.getByText('Catalog bindings merged into semantic model', { exact: true }).waitFor();
      assert.deepEqual(sent.last('merge_semantic_catalog_bindings'), { schemaSignature: signature, datasetIds: ['ds_orders'], replace: true });
      const model = await callCore(server, 'get_semantic_model_for_signature', { schemaSignature: signature });
      assert.ok(model.ok, model.error);
      assert.deepEqual(JSON.parse(typeof model.value === 'string' ? model.value : JSON.stringify(model.value)).catalog_dataset_ids, ['ds_orders']);
      await page.reload({ waitUntil: 'load' });
      await settle(page);
      await closeDrawer(page);
      view = await openCatalog(page, 'semantic');
      await view.getByTestId('semantic-bindings').getByLabel('orders (bronze)').and(page.locator(':checked')).waitFor();
      await view.getByTestId('semantic-bindings').getByLabel(`${hostile} (bronze)`, { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => window.__pwned), undefined, 'a dataset name is never markup');

      // The Lineage tab is the shell's graph view: the lens inside the Catalog, on the evidence graph first.
      view = await openCatalog(page, 'lineage');
      await page.locator('#korvu-app-shell[data-view="graph"]').waitFor();
      await view.getByText('No evidence snapshots yet. Run an NL-to-pipeline draft first; each draft persists its retrieved subgraph here.', { exact: true }).waitFor();
      await view.getByRole('tab', { name: 'Schema', exact: true }).click();
      // Column cards read in SQL words, not the engine's Arrow names.
      for (const [column, sqlWord] of [['id', 'BIGINT'], ['amount', 'DOUBLE'], ['country', 'VARCHAR'], ['updated_at', 'DATE']]) {
        await view.locator('.react-flow__node').filter({ has: page.getByText(column, { exact: true }) }).getByText(sqlWord, { exact: true }).waitFor();
      }
      await checkFinishedScreens(page, 'catalog-lineage', '[data-testid="catalog-view"]', async (p) => {
        await closeDrawer(p);
        const v = await openCatalog(p, 'lineage');
        await v.getByRole('tab', { name: 'Schema', exact: true }).click();
        await v.locator('.react-flow__node').first().waitFor();
      });

      for (const tab of ['mappings', 'dq', 'snapshots', 'glue', 'semantic']) {
        await checkFinishedScreens(page, `catalog-${tab}`, '[data-testid="catalog-view"]', async (p) => {
          await closeDrawer(p);
          await openCatalog(p, tab);
        });
      }
    });
  } finally {
    await glue.stop();
  }
});
