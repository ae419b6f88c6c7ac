// The Decisions workspace in a real Chromium against a real korvu_desktop
// --serve on a bronze-registered CSV folder: every generator's proposal is
// queued in the core, the queue's keys move, toggle, approve and stay out of
// the text fields, decisions and revisions reach the core, and a refused
// decision (a decided proposal, the viewer role) says the core's words.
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

async function toastSays(page, text, severity) {
  const toast = page.getByTestId('toast').filter({ hasText: text });
  await toast.waitFor();
  if (severity) assert.equal(await toast.getAttribute('data-severity'), severity);
  await toast.getByRole('button', { name: 'Close' }).click();
  await toast.waitFor({ state: 'detached' });
}

async function pick(page, scope, label, option) {
  await scope.getByLabel(label, { exact: true }).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

const proposals = async (server) => core(server, 'list_unified_proposals', { filter: { limit: 200 } });
const byTitle = async (server, title) => (await proposals(server)).find((p) => p.title === title);

test('Decisions: generators, the queue keys, decisions, revisions and the viewer role', async () => {
  const scratch = makeScratch('korvu-decisions-');
  const folder = path.join(scratch, 'crm');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'customers.csv'), 'id,email,phone,city\n1,ann@example.com,555-0100,Oslo\n');
  const shot = numberedShots('decisions');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await core(server, 'register_connection_profile', {
      profileKey: 'crm',
      label: 'CRM files',
      provider: 'local',
      publicConfigJson: JSON.stringify({ path: folder }),
      hasSecret: false,
    });
    await core(server, 'activate_profile', { profileKey: 'crm' });
    await core(server, 'auto_register_bronze_from_active_engine');
    await page.reload({ waitUntil: 'load' });

    await page.getByTestId('nav-agent_controls').click();
    const ws = page.getByTestId('agent-controls-workspace');
    const queue = ws.getByTestId('proposal-queue');
    await queue.getByText('Queue empty', { exact: true }).waitFor();

    // The Director's four generators.
    const clean = ws.getByTestId('gen-clean');
    await pick(page, clean, 'Dataset', 'customers');
    await clean.getByLabel('Column', { exact: true }).fill('city');
    await clean.getByRole('button', { name: 'Suggest fix' }).click();
    const masking = ws.getByTestId('gen-masking');
    await pick(page, masking, 'Dataset', 'customers');
    await masking.getByLabel('Column name').fill('email');
    await masking.getByRole('button', { name: 'Propose masking' }).click();
    const template = ws.getByTestId('gen-template');
    await template.getByLabel('Describe the pipeline goal').fill('Apply SCD2 on customers using id as business key');
    await template.getByRole('button', { name: 'Submit to agent' }).click();
    await template.getByRole('button', { name: 'Self-heal' }).click();
    const cards = queue.getByTestId('queue-list').locator('[data-proposal-id]');
    await cards.nth(3).waitFor();

    // The SQL Analyst, the Data Profiler and the QA Guardian each queue theirs and list by kind.
    await ws.locator('[data-role="sql_analyst"]').click();
    await ws.getByLabel('SQL goal').fill('  Count customers by city  ');
    await ws.getByRole('button', { name: 'Submit', exact: true }).click();
    await ws.getByText('SQL proposals (3)', { exact: true }).waitFor();
    assert.equal(await ws.getByLabel('SQL goal').inputValue(), '');
    await ws.locator('[data-role="data_profiler"]').click();
    await pick(page, ws.getByTestId('profiling-panel'), 'Dataset', 'customers');
    await ws.getByRole('button', { name: 'Run profiler' }).click();
    await ws.getByText('Profiling proposals (6)', { exact: true }).waitFor();
    await ws.locator('[data-role="qa_guardian"]').click();
    const guardian = ws.getByTestId('governance-panel');
    await pick(page, guardian, 'Dataset', 'customers');
    await guardian.getByLabel('Column', { exact: true }).fill('phone');
    await guardian.getByRole('button', { name: 'Propose', exact: true }).click();
    await ws.getByText('Governance proposals (2)', { exact: true }).waitFor();
    await ws.getByTestId('pending-count').getByText('7 pending', { exact: true }).waitFor();

    const queued = await proposals(server);
    assert.deepEqual(queued.map((p) => p.title).sort(), [
      'PII masking: email → hash_sha256',
      'PII masking: phone → hash_sha256',
      'Pipeline template: Apply SCD2 on customers using id as business key',
      'Profile dataset ds_customers',
      'SQL goal: Count customers by city',
      'Self-healing proposal (schema mismatch)',
      'Wrangle: cast → city',
    ]);
    assert.deepEqual(new Set(queued.map((p) => p.status)), new Set(['pending']));
    assert.ok(queued.every((p) => /^ui:[a-z_]+:\d+$/.test(p.requestId) && p.owner === 'ui'));

    // j, k and d from the page; the selected card carries the primary border.
    await ws.locator('[data-role="director"]').click();
    await cards.nth(6).waitFor();
    const selected = async () => {
      for (let i = 0; i < 7; i++) if ((await cards.nth(i).getAttribute('aria-selected')) === 'true') return i;
      return -1;
    };
    await queue.getByText('Keyboard:').click();
    assert.equal(await selected(), 0);
    await page.keyboard.press('j');
    await page.keyboard.press('j');
    assert.equal(await selected(), 2);
    await page.keyboard.press('k');
    assert.equal(await selected(), 1);
    await page.keyboard.press('k');
    await page.keyboard.press('k');
    assert.equal(await selected(), 0);
    const detail = queue.getByTestId('proposal-detail');
    await detail.getByTestId('proposal-diff').waitFor();
    await page.keyboard.press('d');
    await detail.getByRole('button', { name: 'Show diff' }).waitFor();
    assert.equal(await detail.getByTestId('proposal-diff').count(), 0);
    await page.keyboard.press('d');
    await detail.getByTestId('proposal-diff').getByLabel('Proposed').waitFor();

    // "a" typed into the reason field is a letter, not a decision.
    const heal = await byTitle(server, 'Self-healing proposal (schema mismatch)');
    const healCard = cards.filter({ hasText: heal.title });
    await healCard.click();
    const reason = detail.getByLabel('Reject reason');
    await reason.click();
    await page.keyboard.press('a');
    assert.equal(await reason.inputValue(), 'a');
    assert.equal((await byTitle(server, heal.title)).status, 'pending');
    await reason.fill('');
    // Nor is one typed into an open option list.
    await healCard.click();
    await ws.getByTestId('gen-clean').getByLabel('Action', { exact: true }).click();
    await page.getByRole('listbox').waitFor();
    await page.keyboard.press('a');
    await page.keyboard.press('Escape');
    await page.getByRole('listbox').waitFor({ state: 'detached' });
    assert.equal((await byTitle(server, heal.title)).status, 'pending');
    // Nor one pressed in a dialog laid over the queue.
    await healCard.click();
    await page.keyboard.press('?');
    const sheet = page.getByRole('dialog').filter({ hasText: 'Keyboard shortcuts' });
    await sheet.waitFor();
    await page.keyboard.press('a');
    await sheet.getByRole('button', { name: 'Close' }).first().click();
    await sheet.waitFor({ state: 'detached' });
    assert.equal((await byTitle(server, heal.title)).status, 'pending');

    // Outside the fields "a" approves the selected proposal and says so in the trace.
    await healCard.click();
    await page.keyboard.press('a');
    await healCard.getByText('approved', { exact: true }).waitFor();
    const approved = await byTitle(server, heal.title);
    assert.deepEqual([approved.status, approved.decidedBy], ['approved', 'keyboard']);
    await page.keyboard.press('ControlOrMeta+I');
    await page
      .getByTestId('trace-entry')
      .filter({ hasText: 'Unified proposal approved (keyboard)' })
      .filter({ hasText: `proposalId=${heal.proposalId} kind=pipeline_node` })
      .first()
      .waitFor();
    await page.getByRole('button', { name: 'Close inspector' }).click();
    await page.getByTestId('inspector').waitFor({ state: 'hidden' });

    // Approving it again: the core refuses, the page says so and the queue stands.
    await healCard.click();
    await detail.getByRole('button', { name: 'Approve', exact: true }).click();
    const again = await callCore(server, 'decide_unified_proposal', { input: { proposalId: heal.proposalId, status: 'approved', decidedBy: 'ui' } });
    assert.equal(again.ok, false);
    await toastSays(page, `Decision failed: ${again.error}`, 'error');
    assert.equal((await byTitle(server, heal.title)).decidedBy, 'keyboard');

    // Reject with a category and a reason.
    const template1 = await byTitle(server, 'Pipeline template: Apply SCD2 on customers using id as business key');
    await cards.filter({ hasText: template1.title }).click();
    await detail.getByText(/^Cost preview: \{/).waitFor();
    await detail.getByLabel('Reject category').fill('cost');
    await detail.getByLabel('Reject reason').fill('Too heavy for now');
    await detail.getByRole('button', { name: 'Reject', exact: true }).click();
    await cards.filter({ hasText: template1.title }).getByText('rejected', { exact: true }).waitFor();
    const rejected = await byTitle(server, template1.title);
    assert.deepEqual([rejected.status, rejected.rejectionCategory, rejected.rejectionReasonText, rejected.decidedBy], ['rejected', 'cost', 'Too heavy for now', 'ui']);

    // Revise: a new revision of the latest one's texts.
    const fix = await byTitle(server, 'Wrangle: cast → city');
    const before = await core(server, 'list_unified_proposal_revisions', { proposalId: fix.proposalId });
    await cards.filter({ hasText: fix.title }).click();
    await detail.getByTestId('proposal-diff').getByLabel('Proposed').waitFor();
    assert.match(await detail.getByTestId('proposal-diff').getByLabel('Proposed').inputValue(), /"to_type": "STRING"/);
    await detail.getByRole('button', { name: 'Revise proposal' }).click();
    let revisions = before;
    for (let i = 0; i < 50 && revisions.length === before.length; i++) {
      await page.waitForTimeout(100);
      revisions = await core(server, 'list_unified_proposal_revisions', { proposalId: fix.proposalId });
    }
    assert.equal(revisions.length, before.length + 1);
    assert.equal(revisions.at(-1).proposedJson, before.at(-1).proposedJson);
    await shot(page, 'queue');

    // As a viewer nothing is approved, but rejecting still works.
    await core(server, 'upsert_workspace_memory_fact', { input: { scope: 'governance', key: 'local_rbac_role', valueText: 'viewer' } });
    const profile = await byTitle(server, 'Profile dataset ds_customers');
    const profileCard = cards.filter({ hasText: profile.title });
    await profileCard.click();
    await detail.getByRole('button', { name: 'Approve', exact: true }).click();
    await toastSays(page, 'Decision failed: Local RBAC: role is viewer — approving unified proposals is blocked.', 'error');
    assert.equal((await byTitle(server, profile.title)).status, 'pending');
    await profileCard.getByText('pending', { exact: true }).waitFor();
    // An empty reason is sent as "Rejected".
    await detail.getByLabel('Reject reason').fill('');
    await detail.getByRole('button', { name: 'Reject', exact: true }).click();
    await profileCard.getByText('rejected', { exact: true }).waitFor();
    assert.deepEqual(
      (({ status, rejectionReasonText }) => [status, rejectionReasonText])(await byTitle(server, profile.title)),
      ['rejected', 'Rejected'],
    );

    await checkFinishedScreens(page, 'decisions-screen', '[data-testid="agent-controls-workspace"]', async (p) => {
      await p.getByTestId('nav-agent_controls').click();
      await p.getByTestId('queue-list').locator('[data-proposal-id]').nth(6).waitFor();
    });
  });
});

const FILL_CITY = { reshapes: [{ op: 'fill_nulls', column: 'city', fill_value: 'unknown' }] };

test('Decisions: the clean-up card drafts a fix from a sentence, says the core\'s words when the model fails, and the fix sent is an accepted draft', async () => {
  const scratch = makeScratch('korvu-decisions-draft-');
  const folder = path.join(scratch, 'crm');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'customers.csv'), 'id,email,city\n1,ann@example.com,\n');
  const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  const scriptFile = path.join(scratch, 'llm-script.json');
  writeFileSync(scriptFile, JSON.stringify({ default: 'I have nothing to add.', rules: [{ contains: 'Fill nulls in country', answer: JSON.stringify(FILL_CITY) }] }));
  const fake = await startLlmFake({ scriptFile });
  const shot = numberedShots('decisions-draft');
  try {
    const env = { DBUS_SESSION_BUS_ADDRESS: keyring.address, KORVUDB_OPENAI_ENDPOINT: fake.url };
    await withServedPage(suite.browser, scratch, { shot, env, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
      const config = await core(server, 'get_llm_config');
      await core(server, 'update_llm_config', { newConfig: { ...config, provider: 'openai', api_key: 'sk-decisions-test', model: 'gpt-4o-mini' } });
      await core(server, 'register_connection_profile', { profileKey: 'crm', label: 'CRM files', provider: 'local', publicConfigJson: JSON.stringify({ path: folder }), hasSecret: false });
      await core(server, 'activate_profile', { profileKey: 'crm' });
      await core(server, 'auto_register_bronze_from_active_engine');
      await page.reload({ waitUntil: 'load' });
      await page.getByTestId('nav-agent_controls').click();
      const ws = page.getByTestId('agent-controls-workspace');
      const clean = ws.getByTestId('gen-clean');
      const box = clean.getByTestId('draft-box-wrangle');

      // Nothing to draft against until a dataset is chosen.
      assert.equal(await box.getByLabel('Describe the draft').isDisabled(), true);
      await pick(page, clean, 'Dataset', 'customers');

      // An answer that is no wrangle patch: the core's words in the box's error, which can be dismissed.
      await box.getByLabel('Describe the draft').fill('tidy it up somehow');
      await box.getByLabel('Describe the draft').press('Enter');
      const error = box.getByRole('alert');
      await error.getByText(/LLM did not return valid wrangle_patch_v1/).waitFor();
      await error.getByRole('button', { name: 'Close' }).click();
      await error.waitFor({ state: 'detached' });

      await box.getByRole('button', { name: "Fill nulls in country with 'unknown'" }).click();
      await box.getByRole('button', { name: 'Generate' }).click();
      await clean.getByText('Fill missing values', { exact: true }).waitFor();
      assert.equal(await clean.getByLabel('Column', { exact: true }).inputValue(), 'city');
      assert.equal(await clean.getByLabel('Fill value').inputValue(), 'unknown');
      const [seed] = await core(server, 'list_recent_nl_drafts', { kind: 'wrangle', limit: 5 });
      assert.equal(seed.intent, "Fill nulls in country with 'unknown'");
      assert.equal(seed.outcome, 'drafted');
      const last = (await fake.requests()).at(-1);
      assert.match(typeof last.body === 'string' ? last.body : JSON.stringify(last.body), /Dataset: ds_customers/);

      await clean.getByRole('button', { name: 'Suggest fix' }).click();
      const queue = ws.getByTestId('proposal-queue');
      await queue.getByText('Wrangle: fill_nulls → city').first().waitFor();
      const [accepted] = await core(server, 'list_recent_nl_drafts', { kind: 'wrangle', limit: 5 });
      assert.equal(accepted.outcome, 'accepted');

      // The draft listed again, picked back into the card.
      await clean.getByLabel('Column', { exact: true }).fill('email');
      await box.getByRole('button', { name: 'Recent drafts' }).click();
      const row = box.getByTestId('recent-drafts').locator(`[data-draft="${accepted.draft_id}"]`);
      await row.getByText('accepted', { exact: true }).waitFor();
      await row.getByRole('button', { name: "Fill nulls in country with 'unknown'" }).click();
      assert.equal(await clean.getByLabel('Column', { exact: true }).inputValue(), 'city');
      await shot(page, 'clean-up-drafted');
      await checkFinishedScreens(page, 'decisions-draft', '[data-testid="gen-clean"]', async (p) => {
        await p.getByTestId('nav-agent_controls').click();
        await p.getByTestId('draft-box-wrangle').getByRole('button', { name: 'Recent drafts' }).click();
        await p.getByTestId('recent-drafts').locator('[data-draft]').first().waitFor();
      });
    });
  } finally {
    await fake.stop();
    keyring.stop();
  }
});
