// The Govern and Audit tabs in a real Chromium against a real korvu_desktop
// --serve, on a mounted CSV folder whose tables are bronze-registered:
// declarations reach the core and come back as rows, a refused one keeps its
// dialog open with the core's error, the PII scan finds the folder's e-mail
// and phone columns, and team sync pushes, pulls and resolves a conflict.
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
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

/** A folder of customers (with e-mail and phone columns), saved, made active and bronze-registered. */
async function mountCustomers(server, folder) {
  await core(server, 'register_connection_profile', {
    profileKey: 'crm',
    label: 'CRM files',
    provider: 'local',
    publicConfigJson: JSON.stringify({ path: folder }),
    hasSecret: false,
  });
  await core(server, 'activate_profile', { profileKey: 'crm' });
  const report = await core(server, 'auto_register_bronze_from_active_engine');
  assert.deepEqual(report.registered.map((r) => r.dataset_id), ['ds_customers']);
}

function customersFolder(scratch) {
  const folder = path.join(scratch, 'crm');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'customers.csv'), 'id,email,phone,city\n1,ann@example.com,555-0100,Oslo\n2,bo@example.com,555-0101,Bergen\n');
  return folder;
}

/** Waits for the toast that reads `text` and closes it, so the next one can show. */
async function toastSays(page, text, severity) {
  const toast = page.getByTestId('toast').filter({ hasText: text });
  await toast.waitFor();
  if (severity) assert.equal(await toast.getAttribute('data-severity'), severity);
  await toast.getByRole('button', { name: 'Close' }).click();
  await toast.waitFor({ state: 'detached' });
}

async function openGovernTab(page, tab) {
  await page.getByTestId('nav-monitor').click();
  await page.getByRole('tab', { name: tab, exact: true }).click();
  const ws = page.getByTestId('govern-workspace');
  await ws.waitFor();
  return ws;
}

async function openSection(ws, id) {
  const section = ws.getByTestId(`govern-section-${id}`);
  const summary = section.locator('.MuiAccordionSummary-root');
  if ((await summary.getAttribute('aria-expanded')) !== 'true') await summary.click();
  // Open once the fold has finished growing, so nothing is read or shot half-drawn.
  await section.locator('.MuiCollapse-entered').waitFor();
  return section;
}

test('Govern: rules, masking, grants, export and the PII scan reach the core', async () => {
  const scratch = makeScratch('korvu-govern-');
  const folder = customersFolder(scratch);
  const shot = numberedShots('govern');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    // Without a source the scan stops at its warning.
    let ws = await openGovernTab(page, 'Govern');
    const titles = await ws.locator('[data-testid^="govern-section-"] .MuiAccordionSummary-content .MuiTypography-subtitle1').allInnerTexts();
    assert.deepEqual(titles, ['Data rules', 'Hide sensitive values', 'Access', 'Audit file', 'Private data', 'Team sharing']);
    let pii = await openSection(ws, 'pii');
    await pii.getByRole('button', { name: 'Scan schema for PII' }).click();
    await toastSays(page, 'Connect to a data source first.', 'warning');
    assert.deepEqual(await core(server, 'list_pii_tags', { profileKey: 'default' }), []);

    await mountCustomers(server, folder);
    await page.reload({ waitUntil: 'load' });
    ws = await openGovernTab(page, 'Govern');

    // A rule, then the same name again: the core refuses it and the dialog stays with its words.
    const rules = await openSection(ws, 'rules');
    await rules.getByRole('button', { name: 'Add rule' }).click();
    let dialog = page.getByRole('dialog', { name: 'Add rule' });
    await dialog.getByLabel('Rule name').fill('Private email');
    await dialog.getByRole('button', { name: 'Add rule' }).click();
    await dialog.waitFor({ state: 'detached' });
    const [tag] = await core(server, 'list_policy_tags', { limit: 200 });
    assert.match(tag.tag_id, /^tag_\d+$/);
    assert.equal(tag.description, null);

    await rules.getByRole('button', { name: 'Add rule' }).click();
    dialog = page.getByRole('dialog', { name: 'Add rule' });
    await dialog.getByLabel('Rule name').fill('Private email');
    await dialog.getByRole('button', { name: 'Add rule' }).click();
    const refused = await callCore(server, 'upsert_policy_tag', { tagId: 'tag_probe', name: 'Private email', description: null });
    assert.equal(refused.ok, false);
    // The store's refusal, said as what already exists and what to change.
    assert.match(refused.error, /UNIQUE constraint failed: governance_policy_tags\.name/);
    await dialog.getByTestId('declare-error').getByText('A rule with this name already exists. Choose another name.', { exact: true }).waitFor();
    await shot(page, 'rule-refused');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal((await core(server, 'list_policy_tags', { limit: 200 })).length, 1);

    // The rule on the email column shows as a chip on the dataset's row.
    await rules.getByRole('button', { name: 'Apply rule' }).click();
    dialog = page.getByRole('dialog', { name: 'Assign policy tag to dataset' });
    await dialog.getByLabel('Dataset').click();
    await page.getByRole('option', { name: 'customers' }).click();
    await dialog.getByLabel('Tag').click();
    await page.getByRole('option', { name: 'Private email' }).click();
    await dialog.getByLabel('Column name (optional)').fill('email');
    await dialog.getByRole('button', { name: 'Assign' }).click();
    await dialog.waitFor({ state: 'detached' });
    await rules.locator('[data-dataset-id="ds_customers"]').getByText('Private email', { exact: true }).waitFor();
    const [assignment] = await core(server, 'list_dataset_policy_tags', { datasetId: 'ds_customers' });
    assert.deepEqual([assignment.tag_id, assignment.column_name], [tag.tag_id, 'email']);

    // A masking transform and a grant each come back as a row.
    const masking = await openSection(ws, 'masking');
    await masking.getByRole('button', { name: 'New transform' }).click();
    dialog = page.getByRole('dialog', { name: 'New masking transform' });
    await dialog.getByLabel('Name').fill('Hash phone');
    await dialog.getByLabel('Technique').click();
    await page.getByRole('option', { name: 'hash', exact: true }).click();
    await dialog.getByRole('button', { name: 'Create' }).click();
    await dialog.waitFor({ state: 'detached' });
    const maskRow = masking.getByRole('row').filter({ hasText: 'Hash phone' });
    await maskRow.getByText('hash', { exact: true }).waitFor();
    await maskRow.getByText('—', { exact: true }).waitFor();
    // The transform is a record, not a mask on the data: the page says so beside its promise.
    await ws.getByTestId('govern-not-applied-masking')
      .getByText('Kept and exported with the audit file, not applied to data yet: queries still return these values as stored.', { exact: true })
      .waitFor();
    const read = await core(server, 'execute_query', { sql: 'SELECT phone, email FROM customers ORDER BY id' });
    const answer = typeof read === 'string' ? read : JSON.stringify(read);
    assert.match(answer, /ann@example\.com/, 'the addresses come back as stored');
    await ws.getByTestId('govern-not-applied-access').getByText(/^Kept and exported with the audit file, not enforced yet/).waitFor();

    const access = await openSection(ws, 'access');
    await access.getByRole('button', { name: 'Grant access' }).click();
    dialog = page.getByRole('dialog', { name: 'Grant access' });
    const grant = dialog.getByRole('button', { name: 'Grant' });
    await dialog.getByLabel('Principal').fill('analysts@example.com');
    assert.equal(await grant.isDisabled(), true);
    await dialog.getByLabel('Scope ID').fill('ds_customers');
    await dialog.getByLabel('Access level').click();
    await page.getByRole('option', { name: 'write' }).click();
    await grant.click();
    await dialog.waitFor({ state: 'detached' });
    const grantRow = access.getByRole('row').filter({ hasText: 'analysts@example.com' });
    await grantRow.getByText('write', { exact: true }).waitFor();
    const [stored] = await core(server, 'list_acl_grants', {});
    assert.deepEqual([stored.scope, stored.scope_id, stored.level], ['dataset', 'ds_customers', 'write']);

    // The export shows the core's catalog as text.
    const audit = await openSection(ws, 'audit');
    await audit.getByText('Lineage coverage: 0/0 assets have publish lineage.', { exact: true }).waitFor();
    await audit.getByRole('button', { name: 'Export governance catalog' }).click();
    const { captured_at: shownAt, ...shown } = JSON.parse(await audit.getByTestId('governance-export').innerText());
    const { captured_at: _, ...fresh } = await core(server, 'export_governance_catalog', {});
    assert.match(shownAt, /^\d{4}-\d\d-\d\dT/);
    assert.deepEqual(shown, fresh);
    assert.deepEqual(shown.acl_grants.map((g) => g.principal), ['analysts@example.com']);

    // The scan finds the e-mail and phone columns; saved, they stay after the preview; one is removed.
    pii = await openSection(ws, 'pii');
    await pii.getByRole('button', { name: 'Scan schema for PII' }).click();
    const found = page.getByTestId('toast').filter({ hasText: /^Found 2 potential PII column\(s\) in \d+ scanned\.$/ });
    await found.waitFor();
    await found.getByRole('button', { name: 'Close' }).click();
    await pii.getByText(/^Preview — \d+ columns scanned$/).waitFor();
    await shot(page, 'pii-preview');
    await pii.getByRole('button', { name: 'Save tags to KB' }).click();
    await toastSays(page, 'PII tags saved to knowledge base.', 'success');
    const saved = await core(server, 'list_pii_tags', { profileKey: 'default' });
    assert.deepEqual(saved.map((t) => t.column_name).sort(), ['email', 'phone']);
    const emailRow = pii.locator(`[data-pii-column="${saved.find((t) => t.column_name === 'email').table_name}.email"]`);
    await emailRow.getByText('EMAIL', { exact: true }).waitFor();
    await emailRow.getByRole('button', { name: 'Remove tag' }).click();
    await emailRow.waitFor({ state: 'detached' });
    assert.deepEqual((await core(server, 'list_pii_tags', { profileKey: 'default' })).map((t) => t.column_name), ['phone']);
    await shot(page, 'govern-done');

    // Stored names are text, however hostile or long, and stay inside the section.
    const hostile = `<img src=x onerror="window.__pwned=1">${'x'.repeat(240)}`;
    await core(server, 'upsert_masking_transform', { transformId: 'mt_hostile', name: hostile, technique: 'redact', configJson: '{}', pipelineId: `pl_${'p'.repeat(200)}` });
    await core(server, 'upsert_acl_grant', { grantId: 'grant_hostile', scope: 'dataset', scopeId: 'ds_customers', principal: hostile, level: 'read' });
    await page.reload({ waitUntil: 'load' });
    ws = await openGovernTab(page, 'Govern');
    for (const id of ['masking', 'access']) {
      const section = await openSection(ws, id);
      await section.getByText(hostile, { exact: true }).waitFor();
      assert.equal(await section.locator('img').count(), 0);
      const [inner, outer] = await Promise.all([section.getByRole('table').boundingBox(), section.boundingBox()]);
      assert.ok(inner.x + inner.width <= outer.x + outer.width + 1, `${id}: the table runs past its section`);
    }
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    // Beside that principal the scope id still reads on one line.
    const scopeCell = ws.getByTestId('govern-section-access').getByRole('row').filter({ hasText: hostile }).getByRole('cell').nth(1);
    const lines = await scopeCell.evaluate((td) => {
      const r = document.createRange();
      r.selectNodeContents(td);
      return new Set([...r.getClientRects()].map((b) => Math.round(b.top))).size;
    });
    assert.equal(lines, 1);

    await checkFinishedScreens(page, 'govern-screen', '[data-testid="govern-workspace"]', async (p) => {
      const w = await openGovernTab(p, 'Govern');
      for (const id of ['rules', 'masking', 'access', 'pii']) await openSection(w, id);
      await w.getByText('Private email', { exact: true }).first().waitFor();
    });

    // The Audit tab keeps four sections.
    ws = await openGovernTab(page, 'Audit');
    const auditTitles = await ws.locator('[data-testid^="govern-section-"] .MuiAccordionSummary-content .MuiTypography-subtitle1').allInnerTexts();
    assert.deepEqual(auditTitles, ['Access', 'Audit file', 'Private data', 'Team sharing']);
  });
});

test('Team sync: the origin, push, pull into a conflict and its resolution', async () => {
  const scratch = makeScratch('korvu-sync-');
  const folder = customersFolder(scratch);
  const shot = numberedShots('sync');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await mountCustomers(server, folder);
    await page.reload({ waitUntil: 'load' });
    const ws = await openGovernTab(page, 'Audit');
    const panel = (await openSection(ws, 'sync')).getByTestId('team-sync-panel');
    const pull = panel.getByRole('button', { name: 'Pull', exact: true });
    const push = panel.getByRole('button', { name: 'Push', exact: true });

    // No origin: nothing to move, and the badge says so.
    await panel.getByTestId('sync-badge').getByText('Sync: Local only', { exact: true }).waitFor();
    assert.equal(await pull.isDisabled(), true);
    assert.equal(await push.isDisabled(), true);
    await panel.getByText('No sync audit entries yet.', { exact: true }).waitFor();

    // A branch of blanks is saved as main.
    await panel.getByLabel('Remote URL').fill('  https://git.example.com/team/catalog.git ');
    await panel.getByLabel('Branch').fill('   ');
    await panel.getByRole('button', { name: 'Save origin' }).click();
    await toastSays(page, 'Sync origin configured', 'success');
    const origin = await core(server, 'get_sync_remote_origin', {});
    assert.deepEqual([origin.remote_url, origin.branch], ['https://git.example.com/team/catalog.git', 'main']);
    assert.equal(await panel.getByLabel('Branch').inputValue(), 'main');
    await push.waitFor({ state: 'visible' });
    assert.equal(await push.isDisabled(), false);

    // Push records the snapshot in the local origin and says that nothing was sent.
    await push.click();
    await toastSays(page, 'Snapshot recorded in the sync origin (nothing was sent over the network)', 'success');
    const auditRows = await core(server, 'list_sync_audit_log', { limit: 40 });
    assert.ok(auditRows.length >= 1);
    await panel.getByTestId('sync-audit').getByRole('cell', { name: auditRows[0].action, exact: true }).first().waitFor();
    await panel.getByText(/^Remote version: [1-9]\d*$/).waitFor();

    // The dataset's layer changes here at the version the origin holds: the pull finds a conflict.
    const [ds] = await core(server, 'list_catalog_datasets', { limit: 10, layer: null });
    await core(server, 'upsert_catalog_dataset', { dataset: { datasetId: ds.datasetId, name: ds.name, layer: 'silver', sinkUri: ds.sinkUri, version: ds.version } });
    await pull.click();
    await toastSays(page, "Applied the sync origin's snapshot to local metadata", 'success');
    const row = panel.getByTestId('sync-conflicts').getByRole('row').filter({ hasText: `dataset:${ds.datasetId}` });
    await row.getByText('open', { exact: true }).waitFor();
    await panel.getByTestId('sync-badge').getByText('Sync: Conflict', { exact: true }).waitFor();
    await shot(page, 'conflict');

    await row.getByRole('button', { name: 'Keep mine' }).click();
    await toastSays(page, 'Conflict resolved: keep_mine', 'success');
    await row.getByText('keep_mine', { exact: true }).waitFor();
    for (const name of ['Keep mine', 'Use remote', 'Merge']) assert.equal(await row.getByRole('button', { name }).isDisabled(), false);
    const [conflict] = await core(server, 'list_sync_conflicts', { limit: 100 });
    assert.equal(conflict.resolution, 'keep_mine');
    assert.equal((await core(server, 'list_catalog_datasets', { limit: 10, layer: null }))[0].layer, 'silver');
    await shot(page, 'resolved');

    await checkFinishedScreens(page, 'sync-screen', '[data-testid="govern-workspace"]', async (p) => {
      const w = await openGovernTab(p, 'Audit');
      await (await openSection(w, 'sync')).getByText('keep_mine', { exact: true }).waitFor();
    });
  });
});
