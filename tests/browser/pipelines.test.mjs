// The pipeline screens in a real Chromium against a real korvu_desktop
// --serve: with specs, a rule and a run written over the bridge, Home,
// Pipelines, Quality and Monitor show the counts the core holds.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  callCore,
  fillFolderWizard,
  launchBrowserProcess,
  makeScratch,
  numberedShots,
  openSources,
  withServedPage,
} from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowserProcess();
});
after(async () => {
  await browser?.close().catch(() => {});
});

async function core(server, name, args) {
  const a = await callCore(server, name, args);
  assert.equal(a.ok, true, `${name}: ${a.error}`);
  return a.value;
}

test('stored specs, a rule and a finished run show as counts on Home, Pipelines, Quality and Monitor', async () => {
  const scratch = makeScratch('korvu-pipelines-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  const shot = numberedShots('pipelines');
  await withServedPage(browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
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

    for (const [entry, want] of [
      ['pipelines', '2 items in this workspace.'],
    ]) {
      await nav.getByTestId(`nav-${entry}`).click();
      const view = page.getByTestId(`view-${entry}`);
      assert.equal((await view.getByTestId('view-count').innerText()).trim(), want, entry);
      assert.equal(await view.getByTestId('view-unavailable').count(), 0, `${entry} is available`);
      await shot(page, entry);
    }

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
