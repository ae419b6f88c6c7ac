// The pipeline scheduler's tick in a real Chromium against a real
// korvu_desktop --serve: the frame ticks whatever screen shows, so a pipeline
// saved with a cron is started while Home is on screen, and the Build view's
// schedules say when it runs next by the same stored rows and runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { activateFolderSource, core, makeScratch, numberedShots, SCHEDULER_TICK_SETTING, settle, suiteBrowser, withServedPage } from './harness.mjs';

const suite = suiteBrowser();

const QUARTER_HOURLY = JSON.stringify({ version: 2, nodes: [{ id: 'a', sql: 'SELECT 1 AS one' }], edges: [], schedule: { cron: '*/15 * * * *' } });

async function until(read, check, timeoutMs = 30_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (check(value)) return value;
    if (Date.now() > end) throw new Error(`condition not met; last: ${JSON.stringify(value)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

test('a saved schedule is started by the frame\u2019s tick with Home on screen, and its next run is told', async () => {
  const scratch = makeScratch('korvu-scheduler-');
  const folder = path.join(scratch, 'orders');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,amount\n1,10\n');
  const shot = numberedShots('scheduler');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await activateFolderSource(page, folder, 'Order files', 'order_files');
    // Two seconds between ticks instead of a minute, from the next start of the page.
    await page.evaluate((key) => localStorage.setItem(key, '2000'), SCHEDULER_TICK_SETTING);
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    const ticks = [];
    page.on('request', (r) => r.url().endsWith('/ipc/invoke/tick_pipeline_scheduler') && ticks.push({ at: Date.now(), body: r.postData() }));

    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-home').click();
    await page.getByTestId('home-view').waitFor();
    // Saved behind the page's back, as another window or an import would: only a later tick can see it.
    const saved = Date.now();
    await core(server, 'upsert_pipeline_spec', { pipelineId: 'quarter_hourly', name: 'Quarter hourly', specJson: QUARTER_HOURLY });
    const runs = await until(
      () => core(server, 'list_recent_pipeline_runs', { limit: 20 }),
      (rs) => rs.some((r) => r.pipeline_id === 'quarter_hourly' && r.status === 'succeeded'),
    );
    assert.equal(await page.locator('#korvu-app-shell').getAttribute('data-view'), 'home', 'Home stayed on screen');
    await page.getByTestId('home-view').waitFor();
    const sent = ticks.filter((t) => t.at >= saved && t.body.includes('quarter_hourly'));
    assert.ok(sent.length >= 1, `ticks after the save: ${JSON.stringify(ticks)}`);
    assert.deepEqual(JSON.parse(JSON.parse(sent[0].body).schedulesJson), [{ pipelineId: 'quarter_hourly', cron: '*/15 * * * *' }]);
    await shot(page, 'home-after-run');

    // Later ticks leave it alone within its window: still one run.
    const count = ticks.length;
    await until(
      async () => ticks.length,
      (n) => n >= count + 2,
    );
    const again = await core(server, 'list_recent_pipeline_runs', { limit: 20 });
    assert.equal(again.filter((r) => r.pipeline_id === 'quarter_hourly').length, 1);

    // The Build view's schedules read the same rows: the next run is a window after the one that ran.
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-publish').click();
    const view = page.getByTestId('build-view');
    await view.getByRole('tab', { name: 'Publish', exact: true }).click();
    const ws = page.getByTestId('publish-workspace');
    await ws.getByRole('tab', { name: /^Schedules/ }).click();
    const line = ws.getByTestId('next-runs').locator('[data-pipeline="quarter_hourly"]');
    await line.getByText(/Next run /).waitFor();
    const ran = runs.find((r) => r.pipeline_id === 'quarter_hourly');
    const at = Date.parse(await line.getAttribute('data-at'));
    const ranAt = Date.parse(`${ran.created_at.replace(' ', 'T')}Z`);
    assert.equal(at - ranAt, 15 * 60_000, `ran ${ran.created_at}, next ${new Date(at).toISOString()}`);
    await shot(page, 'build-schedules');
  });
});
