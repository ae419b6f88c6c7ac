// Governance records and the BYOC registration check in a real Chromium
// against a real korvu_desktop --serve: a policy tag stored over the bridge is
// offered on the Govern tab, and the registration card shows the core's
// answer to a sample check.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  core,
  fillFolderWizard,
  makeScratch,
  numberedShots,
  openSources,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

test('Govern offers a stored policy tag and the BYOC card shows the sample check', async () => {
  const scratch = makeScratch('korvu-governance-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\n');
  const shot = numberedShots('governance');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    const tag = await core(server, 'upsert_policy_tag', { tagId: 'pii', name: 'PII', description: null });
    assert.equal(tag.description, null);

    await core(server, 'upsert_catalog_dataset', { dataset: { datasetId: 'ds_sales', name: 'sales', layer: 'bronze', sinkUri: 'file:///sales.csv' } });

    await page.getByTestId('nav-monitor').click();
    await page.getByRole('tab', { name: 'Govern' }).click();
    const govern = page.getByTestId('govern-workspace');
    const rules = govern.getByTestId('govern-section-rules');
    await rules.locator('.MuiAccordionSummary-root').click();
    await rules.locator('[data-dataset-id="ds_sales"]').getByText('—', { exact: true }).waitFor();
    // The stored tag is offered when a rule is applied.
    await rules.getByRole('button', { name: 'Apply rule' }).click();
    const apply = page.getByRole('dialog', { name: 'Assign policy tag to dataset' });
    await apply.getByLabel('Tag').click();
    await page.getByRole('option', { name: 'PII', exact: true }).waitFor();
    await shot(page, 'govern');
    await page.keyboard.press('Escape');
    await apply.getByRole('button', { name: 'Cancel' }).click();
    await apply.waitFor({ state: 'detached' });

    // The BYOC workspace needs an active source.
    const sources = await openSources(page);
    const wizard = await fillFolderWizard(page, sources, folder, 'Sales files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    await page.getByTestId('source-detail').getByRole('button', { name: 'Set active' }).click();
    await page.getByTestId('nav-query').click();
    await page.getByTestId('query-tab-byoc').click();
    const card = page.getByTestId('byoc-registration');
    await card.getByRole('button', { name: 'Edit registration contract' }).click();
    await card.getByRole('textbox', { name: 'Entrypoint' }).fill('jobs/revenue_etl.py::run');
    await card.getByRole('button', { name: 'Test against sample' }).click();
    await card
      .getByText('Schemas parse. Sample row execution still routes through pipeline / run targets when enabled.', { exact: true })
      .waitFor();
    await shot(page, 'byoc-sample');
  });
});
