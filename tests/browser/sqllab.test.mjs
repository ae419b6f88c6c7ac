// The analyst's main road in a real Chromium against a real korvu_desktop
// --serve: a folder of CSV and Parquet files is added through the Add-source
// wizard and made active, SQL Lab runs a SELECT across both kinds of file and shows the rows
// and a chart, a long query is cancelled and the app stays usable, BYOC runs a
// notebook cell and a shadow run and keeps keys out of web storage, and after a reload the
// connection is found in the Connection Manager and deleted there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import {
  closeDrawer,
  fillFolderWizard,
  makeScratch,
  numberedShots,
  openSources,
  removeOnlyConnection,
  settle,
  startAwsComputeFake,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const S3rver = createRequire(import.meta.url)('../fakes/node_modules/s3rver');
// Three rows (store_id, region, revenue) written by DuckDB's own Parquet writer.
const parquetFixture = path.join(here, 'fixtures', 'sqllab', 'stores.parquet');

const suite = suiteBrowser();

const shot = numberedShots('sqllab');

/**
 * The AWS compute fake (EMR Serverless, Glue; SigV4 checked) and s3rver with
 * the bucket "korvu-staging" where EMR's inline scripts are staged (both take
 * s3rver's key pair), and the served core's variables for them.
 */
async function startAwsFake(scratch) {
  const [keyId, secret] = ['S3RVER', 'S3RVER'];
  const fake = await startAwsComputeFake(keyId, secret);
  const s3 = new S3rver({ address: '127.0.0.1', port: 0, silent: true, directory: path.join(scratch, 's3rver'), configureBuckets: [{ name: 'korvu-staging' }] });
  const { port } = await s3.run();
  return {
    ...fake,
    stop: () => Promise.all([fake.stop(), s3.close()]),
    env: {
      KORVUDB_EMR_SERVERLESS_ENDPOINT: fake.url, KORVUDB_GLUE_ENDPOINT: fake.url, KORVUDB_S3_ENDPOINT: `http://127.0.0.1:${port}`,
      AWS_ACCESS_KEY_ID: keyId, AWS_SECRET_ACCESS_KEY: secret, AWS_SESSION_TOKEN: '',
    },
  };
}

/**
 * The Dataproc fake program (KORVU_DATAPROC_FAKE_BIN) with its Google token
 * endpoint, and the served core's variables that point at them with an
 * application-default file the endpoint accepts; `stop()` ends it.
 */
async function startDataprocFake(adcFile) {
  const bin = process.env.KORVU_DATAPROC_FAKE_BIN;
  if (!bin) throw new Error('KORVU_DATAPROC_FAKE_BIN must name the dataproc_fake program');
  const proc = spawn(bin, [adcFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('error', (e) => reject(new Error(`dataproc_fake could not be started: ${e.message}`)));
  });
  const m = /^Dataproc fake serving (\S+) token (\S+) storage (\S+)$/.exec(first);
  if (!m) throw new Error(`dataproc_fake said: ${first}`);
  return {
    env: { KORVUDB_DATAPROC_ENDPOINT: m[1], KORVUDB_GOOGLE_OAUTH_ENDPOINT: m[2], KORVUDB_GCS_ENDPOINT: m[3], GOOGLE_APPLICATION_CREDENTIALS: adcFile },
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.once('exit', resolve);
      proc.stdin.end();
    }),
  };
}

/** Saves a run target over the bridge, as the run-target settings do. */
async function saveRunTarget(server, runTargetId, kind, config) {
  const base = server.url.replace(/\/#.*$/, '');
  const res = await fetch(`${base}/ipc/invoke/upsert_run_target`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Korvu-Key': server.key },
    body: JSON.stringify({ runTargetId, kind, name: runTargetId, configJson: JSON.stringify(config) }),
  });
  const body = await res.json();
  assert.equal(body.ok, true, JSON.stringify(body));
}

/** The core's own view of its query jobs, asked over the bridge like the page does. */
async function coreJobs(server) {
  const base = server.url.replace(/\/#.*$/, '');
  const res = await fetch(`${base}/ipc/invoke/list_query_execution_jobs`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Korvu-Key': server.key },
    body: JSON.stringify({ limit: 50 }),
  });
  const body = await res.json();
  assert.equal(body.ok, true, JSON.stringify(body));
  return body.value;
}

/** Replaces the whole text of a code editor by typing into it. */
async function setEditorText(page, editor, text) {
  await editor.locator('.cm-content').click();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

/** Registers the folder as a local source through the Sources view and makes it the active engine. */
async function addFolderSource(page, folder, name) {
  const wizard = await fillFolderWizard(page, await openSources(page), folder, name);
  await shot(page, 'add-source');
  await wizard.getByRole('button', { name: 'Save connection' }).click();
  const detail = page.getByTestId('source-detail');
  await detail.getByText(`path: ${folder}`, { exact: true }).waitFor();
  await detail.getByRole('button', { name: 'Back to gallery' }).click();
  const card = page.getByTestId('sources-view').locator('[data-profile-key="shop_files"]');
  await card.getByRole('button', { name: 'Set as active connection' }).click();
  await card.getByText('ACTIVE', { exact: true }).waitFor();
  assert.equal(await page.getByTestId('connection-text').innerText(), name);
  await shot(page, 'source-active');
}

test('SQL Lab runs a SELECT over CSV and Parquet with a chart, cancels a long query, and the source is managed after a reload', async () => {
  const scratch = makeScratch('korvu-sqllab-');
  const folder = path.join(scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  writeFileSync(path.join(folder, 'customers.csv'), 'id,name\n1,Ada\n2,Lin\n');
  copyFileSync(parquetFixture, path.join(folder, 'stores.parquet'));
  const dataproc = await startDataprocFake(path.join(scratch, 'adc.json'));
  const aws = await startAwsFake(scratch);
  const env = { ...dataproc.env, ...aws.env };
  await withServedPage(suite.browser, scratch, { viewport: { width: 1440, height: 900 }, shot, env }, async ({ server, page }) => {
    await addFolderSource(page, folder, 'Shop files');

    // SQL Lab lists the mounted tables, CSV and Parquet alike, with their columns.
    await page.getByTestId('nav-query').click();
    await page.locator('#korvu-app-shell[data-view="query"]').waitFor();
    await page.getByTestId('query-tab-sql').click();
    const lab = page.getByTestId('sqllab');
    const schema = lab.getByTestId('sqllab-schema');
    for (const t of ['customers', 'sales', 'stores']) await schema.locator(`[data-table="${t}"]`).waitFor();
    assert.deepEqual(await schema.locator('[data-table]').evaluateAll((els) => els.map((e) => e.getAttribute('data-table'))), ['customers', 'sales', 'stores']);
    await schema.locator('[data-table="stores"] [role="button"]').first().click();
    await schema.locator('[data-table="stores"] [data-column="revenue"]').waitFor();
    const editor = lab.getByTestId('sqllab-editor');
    assert.match(await editor.locator('.cm-content').innerText(), /SELECT 1 AS hello;/);
    // A blank text runs nothing: no status, no result, no last query.
    await setEditorText(page, editor, '   \n  ');
    await lab.getByTestId('sqllab-run').click();
    await page.waitForTimeout(300);
    assert.equal(await lab.getByTestId('sqllab-status').count(), 0);
    assert.equal(await lab.getByTestId('sqllab-result').count(), 0);
    assert.equal(await lab.getByTestId('sqllab-context').locator('pre').innerText(), '—');
    await setEditorText(page, editor, '-- Write SQL here\nSELECT 1 AS hello;');
    // A double-click on a table appends a query of it.
    await schema.locator('[data-table="sales"] [role="button"]').first().dblclick();
    assert.match(await editor.locator('.cm-content').innerText(), /SELECT 1 AS hello;\nSELECT \* FROM sales LIMIT 100;$/);
    await shot(page, 'sqllab-open');

    // A SELECT that joins the Parquet file to a CSV file.
    await setEditorText(
      page,
      editor,
      'SELECT st.region, st.revenue, sa.amount FROM stores st JOIN sales sa ON sa.region = st.region ORDER BY st.region;',
    );
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-rowcount').getByText('2 rows · 3 columns', { exact: true }).waitFor();
    const grid = lab.getByTestId('result-grid');
    assert.deepEqual(
      await grid.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent))),
      [
        ['north', '120.5', '10'],
        ['south', '80.25', '32'],
      ],
    );
    assert.deepEqual(await grid.locator('th').allInnerTexts(), ['region', 'revenue', 'amount']);
    // The chart is drawn as SVG, with one bar per row and value column.
    const svg = lab.getByTestId('sqllab-chart').locator('svg').first();
    await svg.waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="sqllab-chart"] svg path').length >= 4);
    await lab.getByTestId('sqllab-context').getByText('2 rows · 3 columns returned.', { exact: true }).waitFor();
    assert.equal(await lab.getByTestId('sqllab-run').isDisabled(), false);
    assert.equal(await lab.getByTestId('sqllab-cancel').isDisabled(), true);
    await shot(page, 'select-rows-chart');

    // Ctrl+Enter runs from the editor; a failing query shows the core's text in one red line.
    await setEditorText(page, editor, 'SELECT * FROM no_such_table;');
    await page.keyboard.press('ControlOrMeta+Enter');
    const status = lab.getByTestId('sqllab-status');
    await status.waitFor();
    assert.equal(await status.getAttribute('data-state'), 'error');
    assert.match(await status.innerText(), /no_such_table/);
    // The red line is the one report: no toast repeats it.
    await page.waitForTimeout(300);
    assert.equal(await page.getByText(/^Query \S+ failed:/).count(), 0);
    await shot(page, 'query-error');

    // A long query is cancelled: the page says so, the core's job ends as canceled.
    await setEditorText(page, editor, 'SELECT count(*) FROM range(1000000) a, range(1000000) b;');
    await lab.getByTestId('sqllab-run').click();
    const cancel = lab.getByTestId('sqllab-cancel');
    await page.waitForFunction(() => !document.querySelector('[data-testid="sqllab-cancel"]')?.hasAttribute('disabled'));
    await page.waitForTimeout(500);
    await shot(page, 'long-query-running');
    await cancel.click();
    await page.locator('[data-testid="sqllab-status"][data-state="cancelled"]').waitFor();
    assert.equal(await status.innerText(), 'Query was cancelled');
    assert.equal(await page.getByText(/^Query \S+ canceled$/).count(), 0);
    assert.equal(await lab.getByTestId('sqllab-run').isDisabled(), false);
    let long;
    for (let i = 0; i < 100; i++) {
      long = (await coreJobs(server)).find((j) => /range\(1000000\) b/.test(j.sql ?? ''));
      if (long?.status === 'canceled') break;
      await page.waitForTimeout(100);
    }
    assert.equal(long?.status, 'canceled', JSON.stringify(long));
    await shot(page, 'long-query-cancelled');

    // The app stays usable: the next query runs at once.
    await setEditorText(page, editor, 'SELECT 42 AS answer;');
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-rowcount').getByText('1 row · 1 column', { exact: true }).waitFor();
    assert.equal(await lab.getByTestId('sqllab-status').count(), 0);
    assert.deepEqual(await grid.locator('tbody td').allInnerTexts(), ['42']);
    await shot(page, 'after-cancel');

    // BYOC: a Dataproc key typed into the compute dialog never reaches web storage.
    await page.getByTestId('query-tab-byoc').click();
    const byoc = page.getByTestId('byoc');
    await byoc.getByTestId('byoc-notebook').waitFor();
    // A notebook cell runs in the core's Python runner (Shift+Enter) and the notebook is saved in the core.
    const cell = byoc.getByTestId('notebook-cell').first();
    await cell.getByTestId('cell-editor').locator('.cm-content').click();
    await page.keyboard.press('Shift+Enter');
    // The cell's input rows are the last SQL result (SELECT 42 AS answer).
    await cell.getByTestId('cell-output').getByText('Rows: 1').waitFor();
    await byoc.getByRole('button', { name: 'Save', exact: true }).click();
    await byoc.getByTestId('notebook-id').getByText(/^#\d+$/).waitFor();
    await shot(page, 'byoc-notebook');
    // Choosing AWS Glue opens its dialog every time; cancelling keeps the target that was active.
    for (let i = 0; i < 2; i++) {
      await byoc.getByTestId('compute-picker').click();
      await page.getByRole('menuitem', { name: 'AWS Glue' }).click();
      const glue = page.getByRole('dialog', { name: 'AWS Glue — configure' });
      assert.equal(await glue.getByLabel('AWS Region').inputValue(), 'us-east-1');
      await glue.getByRole('button', { name: 'Cancel' }).click();
      await glue.waitFor({ state: 'detached' });
      assert.equal(await byoc.getByTestId('compute-picker').getAttribute('data-kind'), 'local');
    }
    await byoc.getByTestId('compute-picker').click();
    await page.getByRole('menuitem', { name: 'GCP Dataproc' }).click();
    const dialog = page.getByRole('dialog', { name: 'GCP Dataproc — configure' });
    await dialog.getByLabel('GCP Project ID').fill('analytics-prod');
    await dialog.getByLabel('Cluster Name').fill('etl');
    await dialog.getByLabel('Service Account Key (JSON)').fill('{"private_key":"dataproc-canary-key"}');
    await dialog.getByRole('button', { name: 'Save' }).click();
    await page.locator('[data-testid="compute-picker"][data-kind="dataproc"]').waitFor();
    const stored = await page.evaluate(() => [JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage }), localStorage.getItem('korvu_compute_target')]);
    assert.doesNotMatch(stored[0] + stored[1], /dataproc-canary-key/);
    assert.deepEqual(JSON.parse(stored[2]), { kind: 'dataproc', label: 'GCP Dataproc', config: { project: 'analytics-prod', region: 'us-central1', cluster: 'etl' } });
    // The page sends no token: the core takes one with the machine's application-default
    // credentials, stages the inline script in the bucket of the project's run target, and
    // the job is followed to its end.
    await saveRunTarget(server, 'rt_byoc_dataproc', 'gcp_dataproc', { project_id: 'analytics-prod', staging_bucket: 'korvu-staging' });
    await saveRunTarget(server, 'rt_byoc_emr', 'aws_emr_serverless', { application_id: 'app-1', s3_staging_bucket: 'korvu-staging' });
    await byoc.getByTestId('byoc-run').click();
    const remote = byoc.getByTestId('byoc-remote-status');
    await remote.getByText('SUCCEEDED', { exact: true }).waitFor();
    await remote.getByText('Job job-1', { exact: true }).waitFor();
    await remote.getByText('gs://dataproc-staging/driveroutput/job-1', { exact: true }).waitFor();
    await shot(page, 'byoc-dataproc');

    // Glue and EMR Serverless runs are signed, started and followed to their end.
    for (const [item, title, fields, kind, jobId] of [
      ['AWS Glue', 'AWS Glue — configure', { 'Glue Job Name': 'nightly', 'IAM Role ARN': 'arn:aws:iam::1:role/glue' }, 'glue', 'jr_glue_1'],
      ['AWS EMR Serverless', 'AWS EMR Serverless — configure', { 'Application ID': 'app-1', 'IAM Role ARN': 'arn:aws:iam::1:role/emr' }, 'emr', 'jr-2'],
    ]) {
      await byoc.getByTestId('compute-picker').click();
      await page.getByRole('menuitem', { name: item, exact: true }).click();
      const form = page.getByRole('dialog', { name: title });
      for (const [label, text] of Object.entries(fields)) await form.getByLabel(label).fill(text);
      await form.getByRole('button', { name: 'Save' }).click();
      await page.locator(`[data-testid="compute-picker"][data-kind="${kind}"]`).waitFor();
      await byoc.getByTestId('byoc-run').click();
      await remote.getByText(`Job ${jobId}`, { exact: true }).waitFor();
      await remote.getByText('SUCCEEDED', { exact: true }).waitFor();
      await shot(page, `byoc-${kind}`);
    }
    const signed = await aws.requests();
    assert.deepEqual(signed.map((r) => r.refused), signed.map(() => ''));
    assert.deepEqual([...new Set(signed.map((r) => r.target || `${r.method} ${r.path.split('/').slice(0, 4).join('/')}`))],
                     ['AWSGlue.StartJobRun', 'AWSGlue.GetJobRun', 'POST /applications/app-1/jobruns', 'GET /applications/app-1/jobruns']);

    // A customer executor that the core cannot reach falls back to a local shadow run that says so;
    // the bearer typed for it stays out of web storage too.
    await byoc.getByTestId('compute-picker').click();
    await page.getByRole('menuitem', { name: /^Customer Python/ }).click();
    const exec = page.getByRole('dialog', { name: 'Customer Python executor' });
    await exec.getByLabel('Executor endpoint').fill('exec.example.com/run');
    await exec.getByRole('button', { name: 'Save' }).click();
    await page.locator('[data-testid="compute-picker"][data-kind="customer_python"]').waitFor();
    await byoc.getByLabel('Executor Bearer').fill('bearer-canary-token');
    await byoc.getByRole('button', { name: 'Custom', exact: true }).click();
    await setEditorText(page, byoc.getByTestId('byoc-editor'), 'print("hello from custom code")');
    await byoc.getByTestId('byoc-run').click();
    const stdout = byoc.getByTestId('byoc-stdout');
    await stdout.getByText(/hello from custom code/).waitFor();
    assert.match(
      await stdout.innerText(),
      /^\[shadow:customer_python\] Customer executor not connected — validating locally\.\nEndpoint: exec\.example\.com\/run\n/,
    );
    const storedAfter = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
    assert.doesNotMatch(storedAfter, /bearer-canary-token|dataproc-canary-key/);
    await shot(page, 'byoc-customer-shadow');
    // Back on the Python tab the notebook is as it was left: saved identifier and the cell's output.
    await byoc.getByRole('button', { name: 'Python', exact: true }).click();
    await byoc.getByTestId('notebook-id').getByText(/^#\d+$/).waitFor();
    await byoc.getByTestId('notebook-cell').first().getByTestId('cell-output').getByText('Rows: 1').waitFor();

    // After a reload the saved connection is in the manager, and it is deleted there.
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await closeDrawer(page);
    // Start-up made the folder active again.
    await page.getByRole('button', { name: 'Active connection: Shop files' }).click();
    const manager = page.getByRole('dialog', { name: 'Connection Manager' });
    const row = manager.locator('[data-manager-row="shop_files"]');
    await row.getByText('Shop files', { exact: true }).waitFor();
    await shot(page, 'manager-after-reload');
    await removeOnlyConnection(page, manager, row);
    await shot(page, 'manager-deleted');
    await manager.getByRole('button', { name: 'Done' }).click();
  }).finally(() => Promise.all([dataproc.stop(), aws.stop()]));
});
