// The Monitor workspace and its DataOps surface in a real Chromium against a
// real korvu_desktop --serve: health tiles that follow the core's run events,
// monitors that fire, limits sent for review, and firing alert rules posted
// to an HTTPS receiver whose address lives only in the keyring.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';
import {
  activateFolderSource,
  checkFinishedScreens,
  core,
  makeScratch,
  numberedShots,
  startPrivateKeyring,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

/** Polls `read` until `check` accepts what it gives. */
async function until(read, check = (v) => v) {
  for (;;) {
    const v = await read();
    if (check(v)) return v;
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Polls a core read until `check` accepts its value. */
const coreUntil = (server, name, args, check) => until(() => core(server, name, args), check);

const HOSTILE = `<img src=x onerror="window.__pwned=1">${'Orders_daily_'.repeat(12)}`;

const spec = (sql) => JSON.stringify({ version: 2, nodes: [{ id: 'a', sql }], edges: [] });

async function openMonitor(page, section = 'status') {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-monitor').click();
  const ws = page.getByTestId('monitor-workspace');
  await ws.waitFor();
  await page.getByRole('navigation', { name: 'Monitor sections' }).getByTestId(`monitor-section-${section}`).click();
  // The rail's tooltip would cover the section in screenshots.
  await page.mouse.move(0, 0);
  return ws;
}

const tile = (ws, label) => ws.getByTestId(`tile-${label}`).getByTestId('tile-value');

async function toastSays(page, text, severity) {
  const toast = page.getByTestId('toast').filter({ hasText: text });
  await toast.waitFor();
  assert.equal(await toast.getAttribute('data-severity'), severity, text);
}

test('tiles follow scheduled runs, a firing monitor is acknowledged, limits go to review', async () => {
  const scratch = makeScratch('korvu-monitor-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,amount\n1,10\n2,\n');
  const shot = numberedShots('monitor');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    // Monitors query the active source.
    await activateFolderSource(page, folder, 'Order files', 'order_files');
    // Names are the analyst's text: markup stays text and a long unbroken one
    // wraps inside its column instead of pushing the table off the page.
    await core(server, 'upsert_pipeline_spec', { pipelineId: 'orders_daily', name: HOSTILE, specJson: spec('SELECT 1 AS one') });

    // The metrics answer is held back until the tiles have been seen empty.
    let release;
    const held = new Promise((r) => (release = r));
    await page.route('**/ipc/invoke/get_ops_metrics', async (route) => {
      await held;
      await route.continue();
    });
    const ws = await openMonitor(page);
    for (const label of ['Runs', 'Success', 'Time', 'Cost', 'Issues']) assert.equal(await tile(ws, label).innerText(), '—', label);
    assert.equal(await ws.getByText('No issues right now', { exact: true }).count(), 0);
    release();
    await tile(ws, 'Runs').getByText('0', { exact: true }).waitFor();
    await page.unroute('**/ipc/invoke/get_ops_metrics');
    // Over no runs there is no rate, no average and nothing to observe; the cost counts
    // the model spend Settings shows (none yet) beside the runs' own.
    for (const label of ['Success', 'Time']) assert.equal(await tile(ws, label).innerText(), '—', `${label} over zero runs`);
    await ws.getByTestId('tile-Cost').getByTestId('tile-hint').getByText('Runs $0.00 · model calls today $0.0000', { exact: true }).waitFor();
    await ws.getByTestId('observe-empty').getByText('No runs yet: the bars fill in once a pipeline has run.', { exact: true }).waitFor();

    // A never-run pipeline scheduled every minute is started by the tick that
    // follows its save, and the run's event brings the tiles up without a
    // reload. Typing the row sends nothing: nothing half-typed is ticked.
    const ticks = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/ipc/invoke/tick_pipeline_scheduler')) ticks.push(r.postData());
    });
    const rail = page.getByRole('navigation', { name: 'Monitor sections' });
    const dataops = ws.getByTestId('dataops-surface');
    await dataops.getByRole('button', { name: 'Add row' }).click();
    const row = dataops.getByTestId('schedule-row');
    await row.getByLabel('Cron').fill('* * * * *');
    await row.getByLabel('Pipeline id', { exact: true }).fill('orders_daily');
    await row.getByTestId('schedule-next-run').getByText('Not scheduled until saved', { exact: true }).waitFor();
    assert.deepEqual(ticks, [], 'typing the rows sent a tick');
    await dataops.getByRole('button', { name: 'Save schedules' }).click();
    await coreUntil(server, 'list_workspace_preferences', {}, (prefs) =>
      prefs.some((p) => p.name === 'dataops_scheduler_v1' && JSON.parse(p.payload).rows?.[0]?.pipelineId === 'orders_daily'),
    );
    await rail.getByTestId('monitor-section-runs').click();
    await rail.getByTestId('monitor-section-status').click();
    await page.mouse.move(0, 0);
    await tile(ws, 'Runs').getByText('1', { exact: true }).waitFor();
    await tile(ws, 'Success').getByText('100.0%', { exact: true }).waitFor();
    assert.equal(ticks.length, 1);
    assert.match(ticks[0], /orders_daily/);
    assert.equal(await row.getByLabel('Pipeline id', { exact: true }).inputValue(), 'orders_daily');
    await ws.getByText('No issues right now', { exact: true }).waitFor();
    await dataops.getByTestId('runs-window').getByText('1 in window', { exact: true }).waitFor();
    // "* * * * *" has a window of an hour: the succeeded run holds the next one off that long.
    await row.getByTestId('schedule-next-run').getByText(/^Next run /).waitFor();
    const next = Date.parse(await row.getByTestId('schedule-next-run').evaluate((el) => el.getAttribute('data-at')));
    assert.ok(next - Date.now() > 55 * 60_000 && next - Date.now() <= 60 * 60_000, `next run ${new Date(next).toISOString()}`);
    await shot(page, 'status-after-tick');

    await rail.getByTestId('monitor-section-runs').click();
    const runRow = ws.getByTestId('runs-table').getByRole('row').filter({ hasText: 'orders_daily' });
    await runRow.getByText('succeeded', { exact: true }).waitFor();

    // A monitor whose query is above its threshold fires on "Run all".
    await rail.getByTestId('monitor-section-setup').click();
    await ws.getByRole('button', { name: 'Add monitor' }).click();
    const dialog = page.getByRole('dialog', { name: 'New monitor' });
    await dialog.getByLabel('Monitor name').fill('Always one');
    await dialog.getByLabel('SQL query (must return a single scalar value)').fill('SELECT 1');
    await dialog.getByLabel('Condition').click();
    await page.getByRole('option', { name: '> greater than', exact: true }).click();
    await dialog.getByText('The monitor will fire when the query result > greater than the threshold value.', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Save monitor' }).click();
    await toastSays(page, 'Monitor saved', 'success');
    await ws.getByTestId('monitors-table').getByText('Always one', { exact: true }).waitFor();
    await ws.getByRole('button', { name: 'Run all monitors' }).click();
    await toastSays(page, '1 monitor(s) fired — check the alert feed.', 'warning');
    const alerts = page.getByRole('dialog', { name: 'Active alerts' });
    await alerts.getByTestId('alert-event').waitFor();
    await shot(page, 'alerts');
    await alerts.getByRole('button', { name: 'Acknowledge' }).click();
    await alerts.getByText('No unacknowledged alerts.', { exact: true }).waitFor();
    await alerts.getByRole('button', { name: 'Close' }).click();
    assert.deepEqual(await core(server, 'list_alert_events', { monitorId: null, limit: 50, includeAcknowledged: false }), []);

    // Letters as the cost limit are stored as 0.
    await ws.getByLabel('Monthly cost limit (USD)').fill('lots');
    await coreUntil(server, 'list_workspace_preferences', {}, (prefs) =>
      prefs.some((p) => p.name === 'ops_guardrails_v1' && JSON.parse(p.payload).cost_cap_usd === 0),
    );
    await ws.getByRole('button', { name: 'Send for review' }).click();
    await ws.getByTestId('limits-message').getByText('Sent to Decisions for review.', { exact: true }).waitFor();
    const proposals = await core(server, 'list_unified_proposals', { filter: { kind: 'ops_policy', limit: 20 } });
    assert.equal(proposals.length, 1);
    assert.equal(proposals[0].status, 'pending');
    assert.equal(proposals[0].title, 'Update monitor limits');
    assert.match(proposals[0].requestId, /^monitor:ops_policy:\d+$/);
    await core(server, 'upsert_monitor_spec', {
      monitorId: 'mon_hostile',
      name: HOSTILE,
      datasetId: null,
      querySql: `SELECT COUNT(*) FROM orders WHERE ${'amount IS NOT NULL AND '.repeat(20)}TRUE`,
      condition: 'gte',
      threshold: 0,
      windowHours: 24,
      enabled: true,
    });
    await shot(page, 'setup');

    await checkFinishedScreens(page, 'monitor-status', '[data-testid="monitor-workspace"]', async (p) => {
      await openMonitor(p);
      await tile(p.getByTestId('monitor-workspace'), 'Runs').getByText('1', { exact: true }).waitFor();
      await p.getByTestId('dataops-runs').getByText(HOSTILE, { exact: true }).waitFor();
      assert.equal(await p.evaluate(() => window.__pwned), undefined);
    });
    await checkFinishedScreens(page, 'monitor-setup', '[data-testid="monitor-workspace"]', async (p) => {
      const w = await openMonitor(p, 'setup');
      await w.getByTestId('monitors-table').getByText(HOSTILE, { exact: true }).waitFor();
    });

    // Its alert names it: the long name wraps beside the Acknowledge button.
    const fired = await core(server, 'run_monitors', {});
    assert.ok(fired.some((e) => e.monitor_id === 'mon_hostile'), JSON.stringify(fired));
    await checkFinishedScreens(page, 'monitor-alerts', '[role="dialog"]', async (p) => {
      const w = await openMonitor(p, 'setup');
      await w.getByRole('button', { name: /^View \d+ alerts?$/ }).click();
      await p.getByRole('dialog', { name: 'Active alerts' }).getByText(`Monitor '${HOSTILE}' fired`, { exact: false }).waitFor();
    });
    await checkFinishedScreens(page, 'monitor-new-monitor', '[role="dialog"]', async (p) => {
      const w = await openMonitor(p, 'setup');
      await w.getByRole('button', { name: 'Add monitor' }).click();
      await p.getByRole('dialog', { name: 'New monitor' }).getByLabel('Monitor name').waitFor();
    });
  });
});

test('a health load or keyring write the core cannot do shows its own text, and the rules are not saved', async () => {
  const MISSING = 'korvu_test_unregistered_command';
  const scratch = makeScratch('korvu-monitor-missing-');
  const shot = numberedShots('monitor-missing');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    const base = new URL(server.url).origin;
    for (const name of ['get_ops_metrics', 'save_connection_credentials']) {
      await page.route(`${base}/ipc/invoke/${name}`, (route) => route.continue({ url: `${base}/ipc/invoke/${MISSING}` }));
    }
    const ws = await openMonitor(page);
    await ws.getByTestId('status-error').getByText(`Command ${MISSING} not found`, { exact: true }).waitFor();
    assert.equal(await tile(ws, 'Runs').innerText(), '—');
    assert.equal(await page.getByTestId('toast').count(), 0);

    const dataops = ws.getByTestId('dataops-surface');
    await dataops.getByRole('button', { name: 'Add rule' }).click();
    await dataops.getByTestId('alert-rule').getByLabel('Route (slack/email/webhook id)').fill('https://hooks.example.com/T1/secret');
    await dataops.getByRole('button', { name: 'Save rules' }).click();
    await dataops.getByTestId('keyring-error').getByText(`Command ${MISSING} not found`, { exact: true }).waitFor();
    const prefs = await core(server, 'list_workspace_preferences', {});
    assert.deepEqual(prefs.filter((p) => p.name.startsWith('dataops_alert')), []);
    await shot(page, 'keyring-error');
  });
});

/** A test CA and a certificate for 127.0.0.1 signed by it, in `dir`. */
function makeCertificates(dir) {
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' });
  run('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=Korvu test CA');
  run('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'hook.key', '-out', 'hook.csr', '-subj', '/CN=127.0.0.1');
  writeFileSync(path.join(dir, 'san.ext'), 'subjectAltName=IP:127.0.0.1\n');
  run('x509', '-req', '-in', 'hook.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'hook.pem', '-days', '2', '-extfile', 'san.ext');
  return { ca: path.join(dir, 'ca.pem'), key: readFileSync(path.join(dir, 'hook.key')), cert: readFileSync(path.join(dir, 'hook.pem')) };
}

/** An HTTPS receiver that records each posted body. */
async function startReceiver(tls) {
  const hits = [];
  const server = createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      hits.push({ path: req.url, body: JSON.parse(body) });
      res.writeHead(200, { 'content-type': 'application/json' }).end('{}');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { port: server.address().port, hits, close: () => server.close() };
}

test('firing rules reach the HTTPS receiver, once per signature, from an address only the keyring holds', async () => {
  const scratch = makeScratch('korvu-dataops-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,amount\n1,10\n2,\n3,32\n');
  const certs = path.join(scratch, 'certs');
  mkdirSync(certs);
  const tls = makeCertificates(certs);
  const receiver = await startReceiver(tls);
  const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  const hook = `https://127.0.0.1:${receiver.port}/hook`;
  const shot = numberedShots('dataops');
  const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address, KORVUDB_WEBHOOK_CA_FILE: tls.ca };
  try {
    await withServedPage(suite.browser, scratch, { shot, env, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
      await activateFolderSource(page, folder, 'Order files', 'order_files');
      await core(server, 'upsert_pipeline_spec', { pipelineId: 'orders', name: 'Orders', specJson: spec('SELECT * FROM orders') });
      await core(server, 'upsert_pipeline_spec', { pipelineId: 'broken', name: 'Broken', specJson: spec('SELECT * FROM no_such_table') });
      assert.equal((await core(server, 'submit_pipeline_run', { pipelineId: 'orders', runTargetId: 'rt_local_stub' })).status, 'succeeded');
      const failed = await core(server, 'submit_pipeline_run', { pipelineId: 'broken', runTargetId: 'rt_local_stub' });
      assert.equal(failed.status, 'failed');
      // A dashboard tile's drill leaves its context for the surface.
      await page.evaluate(() => sessionStorage.setItem('korvu_drill_context', JSON.stringify({ source: 'dashboard_tile', title: 'Revenue' })));

      const ws = await openMonitor(page);
      const dataops = ws.getByTestId('dataops-surface');
      await tile(ws, 'Success').getByText('50.0%', { exact: true }).waitFor();
      await dataops.getByText('Drill context from dashboard “Revenue”. Pick a pipeline run below, then open SQL.', { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => sessionStorage.getItem('korvu_drill_context')), null);

      await dataops.getByRole('button', { name: 'Add rule' }).click();
      const rule = dataops.getByTestId('alert-rule');
      await rule.getByLabel('Name').fill('Uptime');
      await rule.getByLabel('Route (slack/email/webhook id)').fill(hook);
      await dataops.getByRole('button', { name: 'Save rules' }).click();
      await coreUntil(server, 'list_workspace_preferences', {}, (prefs) => prefs.some((p) => p.name === 'dataops_alert_rules_v1'));
      await dataops.getByRole('button', { name: 'Preview against metrics' }).click();
      await dataops.getByTestId('rules-preview').getByText('Uptime: success_rate=50.0% vs 95% → WOULD FIRE', { exact: true }).waitFor();

      const message = dataops.getByTestId('delivery-message');
      await dataops.getByRole('button', { name: 'Send firing rules now' }).click();
      await message.getByText('Sent 1 webhook(s).', { exact: true }).waitFor();
      assert.deepEqual(receiver.hits, [
        { path: '/hook', body: { source: 'korvudb.dataops', title: 'Korvu DataOps alert', body: 'Uptime: success_rate 50.0% < 95%' } },
      ]);

      // Auto-delivery sends the firing set once; the same set again is held
      // back, a changed threshold is a new set and goes at once.
      await dataops.getByLabel('Auto-send when enabled rules fire (10 min debounce per signature)').check();
      await message.getByText('Auto-delivery fired (debounced per signature for 10 minutes).', { exact: true }).waitFor();
      await dataops.getByRole('button', { name: 'Refresh runs' }).click();
      await rule.getByLabel('On').uncheck();
      await rule.getByLabel('On').check();
      await rule.getByLabel('Threshold').fill('96');
      await until(() => receiver.hits.length >= 3);
      assert.deepEqual(
        receiver.hits.map((h) => `${h.body.title} | ${h.body.body}`),
        [
          'Korvu DataOps alert | Uptime: success_rate 50.0% < 95%',
          'Korvu DataOps alert (auto) | Uptime: success_rate 50.0% < 95%',
          'Korvu DataOps alert (auto) | Uptime: success_rate 50.0% < 96%',
        ],
      );
      await dataops.getByRole('button', { name: 'Save rules' }).click();
      await coreUntil(server, 'list_workspace_preferences', {}, (prefs) =>
        prefs.some((p) => p.name === 'dataops_alert_rules_v1' && JSON.parse(p.payload).rules[0]?.threshold === '96'),
      );
      await shot(page, 'delivery');

      // After a reload the route shows the mask, and the mask still sends.
      await page.reload({ waitUntil: 'load' });
      const again = await openMonitor(page);
      const surface = again.getByTestId('dataops-surface');
      const route = surface.getByTestId('alert-rule').getByLabel('Route (slack/email/webhook id)');
      await until(() => route.inputValue(), (v) => v === '********');
      await tile(again, 'Success').getByText('50.0%', { exact: true }).waitFor();
      await surface.getByRole('button', { name: 'Send firing rules now' }).click();
      await surface.getByTestId('delivery-message').getByText('Sent 1 webhook(s).', { exact: true }).waitFor();
      assert.equal(receiver.hits.length, 4);
      assert.equal(receiver.hits[3].body.body, 'Uptime: success_rate 50.0% < 96%');

      // The address is in no web storage, preference or knowledge-base byte.
      const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }));
      assert.ok(!storage.includes(String(receiver.port)), storage);
      const prefs = await core(server, 'list_workspace_preferences', {});
      assert.ok(!JSON.stringify(prefs).includes(String(receiver.port)));
      const data = path.join(scratch, 'data');
      for (const f of readdirSync(data).filter((n) => n.startsWith('knowledge.db'))) {
        assert.ok(!readFileSync(path.join(data, f)).includes(`127.0.0.1:${receiver.port}/hook`), f);
      }

      // Logs of the failed run, a cancel the core refuses, then the drill.
      const runsTable = surface.getByTestId('dataops-runs');
      const failedRow = runsTable.getByRole('row').filter({ hasText: 'Broken' });
      await failedRow.getByRole('button', { name: 'Logs' }).click();
      const logs = page.getByRole('dialog', { name: `Run logs · ${failed.run_id}` });
      await logs.getByText(/^\[\w+\] /).first().waitFor();
      await shot(page, 'logs');
      await checkFinishedScreens(page, 'dataops-logs', '[role="dialog"]', async (p) => {
        const w = await openMonitor(p);
        await w.getByTestId('dataops-runs').getByRole('row').filter({ hasText: 'Broken' }).getByRole('button', { name: 'Logs' }).click();
        await p.getByRole('dialog', { name: `Run logs · ${failed.run_id}` }).getByText(/^\[\w+\] /).first().waitFor();
      });
      await logs.getByRole('button', { name: 'Close' }).click();
      const cancelled = page.waitForResponse((r) => r.url().endsWith('/ipc/invoke/cancel_pipeline_run'));
      await failedRow.getByRole('button', { name: 'Cancel' }).click();
      await cancelled;
      await runsTable.getByRole('row').filter({ hasText: 'Broken' }).getByText('failed', { exact: true }).waitFor();

      await failedRow.click();
      const drill = surface.getByLabel('SQL extracted from run summary');
      assert.equal(await drill.inputValue(), '');
      await drill.fill('SELECT COUNT(*) FROM orders');
      await surface.getByRole('button', { name: 'Open in Explore (SQL tab)' }).click();
      await page.getByTestId('view-query').locator('.cm-content').getByText('SELECT COUNT(*) FROM orders').waitFor();
    });
  } finally {
    receiver.close();
    keyring.stop();
  }
});
