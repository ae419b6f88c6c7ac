// The Build view, the run-target manager and the document store in a real
// Chromium against a real korvu_desktop --serve with a private keyring: what
// the analyst does on each screen lands in the core, and a run target's key
// never comes back to the page or into the knowledge base.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  callCore,
  checkFinishedScreens,
  core,
  fillFolderWizard,
  launchBrowserProcess,
  makeScratch,
  numberedShots,
  openSources,
  settle,
  startPrivateKeyring,
  withServedPage,
} from './harness.mjs';

const makeParquet = process.env.KORVU_MAKE_PARQUET;
const VIEWPORT = { width: 1400, height: 900 };

let browser;
let keyringHome;
let keyring;
before(async () => {
  browser = await launchBrowserProcess();
  keyringHome = makeScratch('korvu-build-keyring-');
  keyring = await startPrivateKeyring(keyringHome);
});
after(async () => {
  keyring?.stop();
  await browser?.close().catch(() => {});
});

const served = (scratch, shot, body) =>
  withServedPage(browser, scratch, { shot, viewport: VIEWPORT, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } }, body);

/** A folder with one CSV whose second amount is missing, mounted and registered as bronze. */
async function mountSales(page, server, scratch) {
  const folder = path.join(scratch, 'sales');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,\n');
  const wizard = await fillFolderWizard(page, await openSources(page), folder, 'Sales files');
  await wizard.getByRole('button', { name: 'Save connection' }).click();
  await page.getByTestId('source-detail').getByRole('button', { name: 'Set active' }).click();
  const report = await core(server, 'auto_register_bronze_from_active_engine', {});
  assert.deepEqual(report.registered.map((r) => r.dataset_id), ['ds_sales']);
}

async function openBuild(page) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-publish').click();
  const view = page.getByTestId('build-view');
  await view.waitFor();
  return view;
}

async function openPublishSection(page, label) {
  const view = await openBuild(page);
  await view.getByRole('tab', { name: 'Publish', exact: true }).click();
  const ws = page.getByTestId('publish-workspace');
  await ws.getByRole('tab', { name: new RegExp(`^${label}`) }).click();
  return ws;
}

const toastText = (page, text) => page.getByRole('alert').filter({ hasText: text }).first();

test('Build: a new dashboard, a peeked Parquet asset, a scheduler tick on the calendar, and Publish held back for Iceberg without a pointer', async () => {
  assert.ok(makeParquet, 'KORVU_MAKE_PARQUET must name the Parquet helper');
  const scratch = makeScratch('korvu-build-');
  const lake = path.join(scratch, 'lake');
  mkdirSync(lake);
  const parquet = path.join(lake, 'orders.parquet');
  execFileSync(makeParquet, [parquet, '5']);
  const shot = numberedShots('build');
  await served(scratch, shot, async ({ server, page }) => {
    await mountSales(page, server, scratch);
    await core(server, 'upsert_published_asset', {
      asset: { assetId: 'orders_pq', datasetId: 'ds_sales', name: 'orders', sinkUri: parquet, schemaHash: 'abcdef123456', version: 3, tableFormat: 'parquet' },
    });
    await core(server, 'upsert_published_asset', {
      asset: { assetId: 'events_ice', datasetId: 'ds_sales', name: 'events', sinkUri: 's3://lake/events/', version: 1, tableFormat: 'iceberg' },
    });
    const spec = { version: 2, nodes: [{ id: 'a', sql: 'SELECT region, amount FROM sales' }], edges: [], schedule: { cron: '* * * * *' } };
    await core(server, 'upsert_pipeline_spec', { pipelineId: 'nightly', name: 'Nightly sales', specJson: JSON.stringify(spec) });
    // Catalog configurations belong to the active workspace, whatever its id.
    const active = await core(server, 'get_active_workspace_id', {});
    assert.notEqual(active, 'default', 'the active workspace has an id of its own');
    await core(server, 'upsert_lakehouse_catalog_config', {
      args: { workspace_id: active, name: 'prod_glue', kind: 'glue', config_json: '{"region":"eu-west-1"}' },
    });

    // A blank dashboard from the gallery.
    const view = await openBuild(page);
    await view.getByTestId('dashboards-empty').waitFor();
    await view.getByRole('button', { name: 'New Dashboard' }).click();
    const create = page.getByRole('dialog', { name: 'New Dashboard' });
    await create.getByLabel('Name').fill('Revenue board');
    await create.getByRole('button', { name: 'Create' }).click();
    await toastText(page, 'Dashboard "Revenue board" created.').waitFor();
    await view.getByText('Revenue board', { exact: true }).waitFor();
    assert.deepEqual((await core(server, 'get_dashboards')).map((d) => d.name), ['Revenue board']);
    await shot(page, 'gallery');

    // The Parquet asset peeks through the Parquet reader.
    await view.getByRole('tab', { name: 'Publish', exact: true }).click();
    const ws = page.getByTestId('publish-workspace');
    const card = ws.getByTestId('asset-orders_pq');
    await card.getByText('Schema abcdef1', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Peek' }).click();
    await toastText(page, 'Peeked orders — 5 rows').waitFor();
    await shot(page, 'assets');

    // The never-run pipeline is due on a tick; today's cell then counts its run.
    await ws.getByRole('tab', { name: /^Schedules/ }).click();
    const calendar = ws.getByTestId('schedule-calendar');
    const now = new Date();
    const today = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
    const cell = calendar.getByTestId(`cal-day-${today}`);
    await cell.getByText('Nightly sales', { exact: true }).waitFor();
    await calendar.getByRole('button', { name: 'Tick scheduler' }).click();
    await toastText(page, 'Scheduler triggered 1 pipeline run.').waitFor();
    await cell.getByTestId('cal-runs').getByText('1✓', { exact: true }).waitFor();
    await shot(page, 'schedules');

    // Iceberg needs a metadata pointer before it can be registered.
    await ws.getByRole('tab', { name: /^Assets/ }).click();
    await ws.getByTestId('asset-events_ice').getByRole('button', { name: 'Publish' }).click();
    const dialog = page.getByRole('dialog', { name: 'Publish events to lakehouse' });
    await dialog.getByText('prod_glue', { exact: true }).waitFor();
    await dialog.getByLabel(/^Database \/ schema/).fill('analytics');
    const publish = dialog.getByRole('button', { name: 'Publish', exact: true });
    assert.equal(await publish.isDisabled(), true, 'Iceberg without a pointer');
    await dialog.getByLabel('Metadata pointer (required)').fill('s3://lake/events/metadata/v1.metadata.json');
    assert.equal(await publish.isEnabled(), true, 'Iceberg with a pointer');
    await dialog.getByLabel('Metadata pointer (required)').fill('  ');
    assert.equal(await publish.isDisabled(), true, 'a blank pointer is no pointer');
    await shot(page, 'publish-dialog');
    await dialog.getByRole('button', { name: 'Cancel' }).click();

    // A schedule chip runs that pipeline now: the workspace opens the saved build and follows its run.
    await ws.getByRole('tab', { name: /^Schedules/ }).click();
    await cell.getByText('Nightly sales', { exact: true }).click();
    const pipelines = page.getByTestId('pipeline-workspace');
    await pipelines.getByTestId('runs-tab').waitFor();
    await pipelines.getByTestId('save-state').getByText('Saved', { exact: true }).waitFor();
    await pipelines.getByTestId('run-card').first().getByText('Done', { exact: true }).waitFor();
    const nightlyRuns = await core(server, 'list_pipeline_runs', { pipelineId: 'nightly', limit: 50 });
    assert.equal(nightlyRuns.length, 2, 'the tick and the click each started one run');
    assert.equal(nightlyRuns.filter((r) => r.mode !== 'dry_run').length, 2, JSON.stringify(nightlyRuns.map((r) => r.mode)));
    await shot(page, 'run-now');
    // Coming back to the workspace shows the build without a second run.
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-home').click();
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-pipelines').click();
    await pipelines.getByTestId('save-state').getByText('Saved', { exact: true }).waitFor();
    assert.equal((await core(server, 'list_pipeline_runs', { pipelineId: 'nightly', limit: 50 })).length, 2);

    await checkFinishedScreens(page, 'build-gallery', '[data-testid="build-view"]', async (p) => {
      const v = await openBuild(p);
      await v.getByText('Revenue board', { exact: true }).waitFor();
    });
    await checkFinishedScreens(page, 'build-snapshots', '[data-testid="publish-workspace"]', async (p) => {
      const w = await openPublishSection(p, 'Snapshots');
      await w.getByText('No snapshots recorded', { exact: true }).waitFor();
    });
    await checkFinishedScreens(page, 'build-schedules', '[data-testid="publish-workspace"]', async (p) => {
      const w = await openPublishSection(p, 'Schedules');
      await w.getByTestId('schedule-calendar').waitFor();
    });
    await checkFinishedScreens(page, 'build-publish-dialog', '[role="dialog"]', async (p) => {
      const w = await openPublishSection(p, 'Assets');
      await w.getByTestId('asset-events_ice').getByRole('button', { name: 'Publish' }).click();
      await p.getByRole('dialog', { name: 'Publish events to lakehouse' }).getByText('prod_glue', { exact: true }).waitFor();
    });
  });
});

/** Every file under a folder whose name starts with the prefix. */
function filesNamed(dir, prefix) {
  const out = [];
  for (const e of readdirSync(dir)) {
    const p = path.join(dir, e);
    if (statSync(p).isDirectory()) out.push(...filesNamed(p, prefix));
    else if (e.startsWith(prefix)) out.push(p);
  }
  return out;
}

test('an EMR key typed into the run-target form reaches only the keyring, and a blank edit keeps it', async () => {
  const scratch = makeScratch('korvu-build-targets-');
  const secret = 'emrSecret+Key/Zq81xWv0';
  const shot = numberedShots('build-targets');
  await served(scratch, shot, async ({ server, page }) => {
    let ws = await openPublishSection(page, 'Run targets');
    const manager = ws.getByTestId('run-target-manager');
    await manager.getByRole('button', { name: 'Add target' }).click();
    const add = page.getByRole('dialog', { name: 'Add run target' });
    await add.getByTestId('rt-kind-aws_emr_serverless').click();
    await add.getByLabel('Name').fill('Analytics · prod');
    assert.equal(await add.getByLabel('Target id').inputValue(), 'analytics_prod');
    await add.getByLabel('Region *').fill(' us-east-1 ');
    await add.getByLabel('Application ID *').fill('00abc123456789');
    await add.getByLabel('Execution Role ARN *').fill('arn:aws:iam::123456789:role/EMRServerlessRole');
    await add.getByLabel('S3 Staging Bucket (for compiled scripts) *').fill('my-staging-bucket');
    await add.getByLabel(/^Access Key ID/).fill('AKIAEXAMPLE0001');
    await add.getByLabel(/^Secret Access Key/).fill(secret);
    await shot(page, 'add-dialog');
    await add.getByRole('button', { name: 'Save run target' }).click();
    await add.waitFor({ state: 'hidden' });
    const card = manager.getByTestId('run-target-analytics_prod');
    await card.getByText('us-east-1 · 00abc123456789 · my-staging-bucket', { exact: true }).waitFor();

    const stored = async () => (await core(server, 'list_run_targets', { limit: 40 })).find((t) => t.run_target_id === 'analytics_prod');
    const first = await stored();
    assert.equal(JSON.parse(first.config_json).secret_access_key, '********');
    const leaks = async (where) => {
      assert.doesNotMatch(await page.locator('body').innerText(), new RegExp(secret.replace(/[+/]/g, '\\$&')), `${where}: page`);
      assert.equal(JSON.stringify(await core(server, 'list_run_targets', { limit: 40 })).includes(secret), false, `${where}: answer`);
      const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.equal(storage.includes(secret), false, `${where}: web storage`);
      const kb = filesNamed(path.join(scratch, 'data'), 'knowledge.db');
      assert.ok(kb.length > 0, 'the knowledge base is on disk');
      for (const f of kb) assert.equal(readFileSync(f).includes(Buffer.from(secret)), false, `${where}: ${path.basename(f)}`);
    };
    await leaks('after saving');

    // The edit shows the key as saved but blank; a rename leaves it in place.
    await card.hover();
    await card.getByRole('button', { name: 'Edit' }).click();
    const edit = page.getByRole('dialog', { name: 'Edit — Analytics · prod' });
    const key = edit.getByLabel(/^Secret Access Key/);
    assert.equal(await key.inputValue(), '');
    assert.equal(await key.getAttribute('type'), 'password');
    await edit.getByText('Saved — leave blank to keep', { exact: true }).waitFor();
    await edit.getByRole('button', { name: 'Edit raw JSON' }).click();
    assert.match(await edit.getByLabel('Raw JSON').inputValue(), /"secret_access_key": "\*{8}"/);
    await edit.getByLabel('Name').fill('Analytics · prod EU');
    await edit.getByLabel('Region *').fill('eu-west-1');
    await edit.getByRole('button', { name: 'Save changes' }).click();
    await edit.waitFor({ state: 'hidden' });
    await card.getByText('Analytics · prod EU', { exact: true }).waitFor();
    const second = await stored();
    assert.equal(JSON.parse(second.config_json).region, 'eu-west-1');
    assert.equal(JSON.parse(second.config_json).secret_access_key, '********', 'the key is still held');
    await leaks('after the edit');

    // A raw configuration that does not parse never leaves the dialog.
    await card.hover();
    await card.getByRole('button', { name: 'Edit' }).click();
    const again = page.getByRole('dialog', { name: 'Edit — Analytics · prod EU' });
    await again.getByRole('button', { name: 'Edit raw JSON' }).click();
    await again.getByLabel('Raw JSON').fill('{"region": ');
    await again.getByRole('button', { name: 'Save changes' }).click();
    await again.getByText('Config JSON is not valid.', { exact: true }).waitFor();
    await again.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(JSON.parse((await stored()).config_json).region, 'eu-west-1');

    await checkFinishedScreens(page, 'build-run-targets', '[data-testid="publish-workspace"]', async (p) => {
      ws = await openPublishSection(p, 'Run targets');
      await ws.getByTestId('run-target-analytics_prod').waitFor();
    });
    await checkFinishedScreens(page, 'build-run-target-dialog', '[role="dialog"]', async (p) => {
      ws = await openPublishSection(p, 'Run targets');
      await ws.getByRole('button', { name: 'Add target' }).click();
      await p.getByRole('dialog', { name: 'Add run target' }).getByTestId('rt-kind-aws_emr_serverless').click();
    });
  });
});

async function openCorpus(page) {
  await page.keyboard.press('Control+k');
  const palette = page.getByRole('dialog', { name: 'Command palette' });
  await palette.waitFor();
  await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
  await page.keyboard.insertText('corpus');
  await palette.getByRole('option').filter({ hasText: 'Open Corpus' }).first().click();
  const store = page.getByTestId('document-store');
  await store.waitFor();
  await settle(page);
  return store;
}

test('Documents: a Markdown file and a pasted note are ingested and found, and a relative path shows the core error', async () => {
  const scratch = makeScratch('korvu-build-docs-');
  const notes = path.join(scratch, 'notes');
  mkdirSync(notes);
  const memo = path.join(notes, 'board.md');
  writeFileSync(memo, '# Board\n\nRevenue grew in the north region.\n');
  const shot = numberedShots('build-docs');
  await served(scratch, shot, async ({ server, page }) => {
    const store = await openCorpus(page);
    const artifacts = store.getByTestId('corpus-artifacts');
    await artifacts.getByText('No artifacts', { exact: true }).waitFor();

    await store.getByLabel('Absolute file path').fill(memo);
    await store.getByRole('button', { name: 'Ingest file' }).click();
    const fileRow = artifacts.getByTestId('corpus-artifact').filter({ hasText: memo });
    await fileRow.getByText('md', { exact: true }).waitFor();
    assert.equal(await store.getByLabel('Absolute file path').inputValue(), '');

    await store.getByLabel('Title').fill('Board memo (Q3)');
    await store.getByLabel('Body').fill('Churn fell after the pricing change.');
    await store.getByRole('button', { name: 'Ingest + chunk' }).click();
    await artifacts.getByText('Artifacts (2)').waitFor();
    assert.equal(await store.getByLabel('Artifact id (optional)').inputValue(), 'board_memo_q3');
    const noteRow = artifacts.getByTestId('corpus-artifact').filter({ hasText: 'Board memo (Q3)' });
    await noteRow.getByText('txt', { exact: true }).waitFor();
    assert.equal((await noteRow.innerText()).includes('corpus://manual'), false, 'a pasted note names no source');

    await store.getByLabel('Search query').fill('pricing');
    await store.getByRole('button', { name: 'Search chunks' }).click();
    const hit = store.getByTestId('corpus-chunk').first();
    await hit.getByText('board_memo_q3 · chunk 0', { exact: true }).waitFor();
    await hit.getByText('Churn fell after the pricing change.', { exact: true }).waitFor();
    await shot(page, 'ingested');

    // A relative path is refused by the core; its words show under "Corpus error" and the path stays.
    const refused = await callCore(server, 'ingest_file_as_artifact', { filePath: 'notes/board.md' });
    assert.equal(refused.ok, false);
    await store.getByLabel('Absolute file path').fill('notes/board.md');
    await store.getByRole('button', { name: 'Ingest file' }).click();
    const error = store.getByTestId('corpus-error');
    await error.getByText('Corpus error', { exact: true }).waitFor();
    await error.getByText(refused.error, { exact: true }).waitFor();
    assert.equal(await store.getByLabel('Absolute file path').inputValue(), 'notes/board.md');
    await shot(page, 'error');
    await error.getByRole('button', { name: 'Dismiss' }).click();
    await error.waitFor({ state: 'hidden' });

    await checkFinishedScreens(page, 'build-documents', '[data-testid="document-store"]', async (p) => {
      const s = await openCorpus(p);
      await s.getByTestId('corpus-artifact').first().waitFor();
    });
  });
});
