// The Policies tab and the Agents view's operator session in a real Chromium
// against a real korvu_desktop --serve: what the analyst saves is what the
// core reads back, compile and simulate show the core's own answers, and an
// approved operator proposal is the agent run the core started.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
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
  removeScratch,
  startLlmFake,
  startPrivateKeyring,
  withServedPage,
} from './harness.mjs';

const VIEWPORT = { width: 1400, height: 900 };

// The model behind the agent run writes one query, whatever it is asked.
const MODEL_SCRIPT = { default: '```sql\nSELECT COUNT(*) AS n FROM orders\n```', rules: [] };

let browser;
let fake;
let keyringHome;
let keyring;
before(async () => {
  browser = await launchBrowserProcess();
  keyringHome = makeScratch('korvu-agents-keyring-');
  keyring = await startPrivateKeyring(keyringHome);
  const scriptFile = path.join(keyringHome, 'llm-script.json');
  writeFileSync(scriptFile, JSON.stringify(MODEL_SCRIPT));
  fake = await startLlmFake({ scriptFile });
});
after(async () => {
  await fake?.stop();
  keyring?.stop();
  if (keyringHome) removeScratch(keyringHome);
  await browser?.close().catch(() => {});
});

const served = (scratch, shot, body) =>
  withServedPage(
    browser,
    scratch,
    { shot, viewport: VIEWPORT, env: { KORVUDB_OPENAI_ENDPOINT: fake.url, DBUS_SESSION_BUS_ADDRESS: keyring.address } },
    body,
  );

const toastText = (page, text) => page.getByRole('alert').filter({ hasText: text }).first();

/** The `value` of the next answer of `command` the page receives while `action` runs. */
async function answerOf(page, command, action) {
  const [res] = await Promise.all([page.waitForResponse((r) => r.url().endsWith(`/ipc/invoke/${command}`)), action()]);
  const body = await res.json();
  assert.equal(body.ok, true, `${command}: ${body.error}`);
  return body.value;
}

/** Waits until a field holds `want` (fields fill from the core after they show). */
async function waitValue(page, field, want) {
  await page.waitForFunction(([el, v]) => el.value === v, [await field.elementHandle(), want]);
}

async function openPolicies(page) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-agent_controls').click();
  await page.getByRole('tab', { name: 'Policies', exact: true }).click();
  const tab = page.getByTestId('policies-tab');
  await tab.waitFor();
  return tab;
}

test('Policies: LLM settings saved and read again, a policy saved, listed and deleted, compile and simulate show the core JSON', async () => {
  const scratch = makeScratch('korvu-policies-');
  const shot = numberedShots('policies');
  await served(scratch, shot, async ({ server, page }) => {
    // A queued proposal gives the simulation something to count.
    await core(server, 'enqueue_unified_proposal', {
      input: {
        requestId: 'test:sql_patch:1',
        kind: 'sql_patch',
        title: 'Patch the orders view',
        riskTier: 'high',
        beforeJson: '{}',
        proposedJson: '{}',
        afterPreviewJson: '{}',
      },
    });
    let tab = await openPolicies(page);

    const llm = tab.getByTestId('policies-llm');
    // A refused save shows the core's own words; Retry reads the stored settings back.
    const tooLong = 'a'.repeat(262_145);
    const refused = await callCore(server, 'upsert_workspace_llm_settings', { input: { adapterId: tooLong, accuracyMode: 'balanced', offline: false } });
    assert.equal(refused.ok, false);
    await llm.getByLabel('Adapter id').fill(tooLong);
    await llm.getByRole('button', { name: 'Save workspace LLM settings' }).click();
    const refusal = llm.getByTestId('llm-settings-error');
    await refusal.getByText('LLM settings error', { exact: true }).waitFor();
    await refusal.getByText(refused.error, { exact: true }).waitFor();
    await refusal.getByRole('button', { name: 'Retry' }).click();
    await refusal.waitFor({ state: 'detached' });
    await waitValue(page, llm.getByLabel('Adapter id'), 'inherit');

    await llm.getByLabel('Adapter id').fill('ollama_local');
    await llm.getByLabel('Accuracy mode').fill('max');
    await llm.getByLabel('Offline-first').check();
    await answerOf(page, 'get_workspace_llm_settings', () => llm.getByRole('button', { name: 'Save workspace LLM settings' }).click());
    const stored = await core(server, 'get_workspace_llm_settings', {});
    assert.deepEqual([stored.adapterId, stored.accuracyMode, stored.offline], ['ollama_local', 'max', 1]);
    await page.reload();
    tab = await openPolicies(page);
    await waitValue(page, tab.getByTestId('policies-llm').getByLabel('Adapter id'), 'ollama_local');
    assert.equal(await tab.getByTestId('policies-llm').getByLabel('Accuracy mode').inputValue(), 'max');
    assert.equal(await tab.getByTestId('policies-llm').getByLabel('Offline-first').isChecked(), true);

    const part = tab.getByTestId('policies-agent');
    await part.getByTestId('agent-policies-empty').getByText('No policies', { exact: true }).waitFor();
    await part.getByLabel('Policy id').fill('lane_sql');
    await part.getByLabel('Display name').fill('SQL lane');
    await part.getByLabel('policy_json').fill('{"maxToolCalls": 3}');
    await part.getByRole('button', { name: 'Save policy' }).click();
    await part.getByRole('button', { name: 'SQL lane (lane_sql)' }).waitFor();
    await part.getByText('Existing (1)', { exact: true }).waitFor();
    // The builder's list of saved policies follows the part's save and delete.
    await tab.getByTestId('policies-code').getByTestId('saved-policies').getByText('SQL lane (lane_sql)', { exact: true }).waitFor();
    const listed = await core(server, 'list_agent_policies', { limit: 50 });
    assert.deepEqual(listed.map((p) => [p.policyId, p.name, p.policyJson]), [['lane_sql', 'SQL lane', '{"maxToolCalls": 3}']]);

    // A blank id deletes nothing and asks the core nothing.
    const deletes = [];
    page.on('request', (r) => r.url().endsWith('/ipc/invoke/delete_agent_policy') && deletes.push(r.postData()));
    await part.getByLabel('Policy id').fill('   ');
    await part.getByRole('button', { name: 'Delete by id' }).click();
    await part.getByRole('button', { name: 'SQL lane (lane_sql)' }).click();
    assert.equal(await part.getByLabel('policy_json').inputValue(), '{"maxToolCalls": 3}');
    assert.deepEqual(deletes, []);
    await part.getByRole('button', { name: 'Delete by id' }).click();
    await part.getByTestId('agent-policies-empty').waitFor();
    assert.deepEqual(deletes.map((d) => JSON.parse(d)), [{ policyId: 'lane_sql' }]);
    assert.deepEqual(await core(server, 'list_agent_policies', { limit: 50 }), []);

    const code = tab.getByTestId('policies-code');
    await code.getByLabel('Max tool calls per session').fill('250');
    await code.getByLabel('Deny kinds (comma-separated, e.g. execute_compute, sql_patch)').fill('sql_patch, ,');
    const doc = JSON.stringify({ maxToolCalls: 250, requireApprovalWrites: true, denyKinds: ['sql_patch'] }, null, 2);
    const output = code.getByLabel('Runtime output');
    await code.getByRole('button', { name: 'Compile' }).click();
    const compiled = await core(server, 'policy_compile', { input: { policySourceJson: doc } });
    await waitValue(page, output, JSON.stringify(compiled, null, 2));
    await code.getByRole('button', { name: 'Simulate impact' }).click();
    const simulated = await core(server, 'policy_simulate_impact', { input: { policySourceJson: doc, limit: 200 } });
    assert.equal(simulated.totalExamined, 1);
    await waitValue(page, output, JSON.stringify(simulated, null, 2));

    await code.getByTestId('saved-policies-empty').getByText('No policies yet', { exact: true }).waitFor();
    await code.getByRole('button', { name: 'Save', exact: true }).click();
    await code.getByTestId('saved-policies').getByText('Default policy (default)', { exact: true }).waitFor();
    await code.getByText('Saved policies (1)', { exact: true }).waitFor();
    const [saved] = await core(server, 'list_agent_policies', { limit: 50 });
    assert.deepEqual([saved.policyId, saved.policyJson], ['default', doc]);
    await part.getByRole('button', { name: 'Default policy (default)' }).waitFor();
    await part.getByText('Existing (1)', { exact: true }).waitFor();
    // Saving reloads the whole workspace; the builder keeps what was typed through it.
    assert.equal(await code.getByLabel('Max tool calls per session').inputValue(), '250');
    assert.equal(await code.getByLabel('Deny kinds (comma-separated, e.g. execute_compute, sql_patch)').inputValue(), 'sql_patch, ,');
    await shot(page, 'saved');

    // A workspace load the core refuses shows once, in the builder's block, until Retry reads it.
    const listUrl = `${new URL(server.url).origin}/ipc/invoke/list_unified_proposals`;
    await page.route(listUrl, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'proposal store is locked' }) }));
    await code.getByRole('button', { name: 'Save', exact: true }).click();
    const blocked = code.getByTestId('policy-code-error');
    await blocked.getByText('Policy error', { exact: true }).waitFor();
    await blocked.getByText('proposal store is locked', { exact: true }).waitFor();
    assert.equal(await page.getByText('proposal store is locked').count(), 1);
    assert.equal(await code.getByLabel('Max tool calls per session').inputValue(), '250');
    await blocked.scrollIntoViewIfNeeded();
    await shot(page, 'load-refused');
    await page.unroute(listUrl);
    await blocked.getByRole('button', { name: 'Retry' }).click();
    await blocked.waitFor({ state: 'detached' });
    await code.getByText('Saved policies (1)', { exact: true }).waitFor();

    await checkFinishedScreens(page, 'policies', '[data-testid="policies-tab"]', async (p) => {
      const t = await openPolicies(p);
      await t.getByTestId('saved-policies').waitFor();
    });
  });
});

/** A folder with an orders CSV, made the active source and registered as bronze. */
async function mountOrders(page, server, scratch) {
  const folder = path.join(scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,email,phone\n1,ana@example.com,555-0100\n2,bo@example.com,555-0101\n');
  const wizard = await fillFolderWizard(page, await openSources(page), folder, 'Shop files');
  await wizard.getByRole('button', { name: 'Save connection' }).click();
  await page.getByTestId('source-detail').getByRole('button', { name: 'Set active' }).click();
  const report = await core(server, 'auto_register_bronze_from_active_engine', {});
  assert.deepEqual(report.registered.map((r) => r.dataset_id), ['ds_orders']);
}

const GOAL = 'let the agent tidy the orders table';

/** Routes the goal from the Ask view to the operator panel and answers the panel. */
async function handGoalFromAsk(page) {
  await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-query').click();
  const ask = page.getByTestId('view-query');
  await ask.getByTestId('chat-input').fill(GOAL);
  await ask.getByTestId('chat-send').click();
  const panel = page.getByTestId('operator-panel');
  await panel.waitFor();
  return panel;
}

test('Operator: an Ask goal fills the prompt once, a session builds the core queue, an approval is the core run, reject and modify', async () => {
  const scratch = makeScratch('korvu-operator-');
  const shot = numberedShots('operator');
  await served(scratch, shot, async ({ server, page }) => {
    const config = await core(server, 'get_llm_config', {});
    await core(server, 'update_llm_config', { newConfig: { ...config, provider: 'openai', api_key: 'sk-operator-test', model: 'gpt-4o-mini' } });
    await mountOrders(page, server, scratch);
    let panel = await handGoalFromAsk(page);
    const prompt = panel.getByLabel('Command center prompt');
    assert.equal(await prompt.inputValue(), GOAL);
    assert.equal(await page.getByTestId('not-in-build').count(), 0);

    // Taken once: what the analyst types stays through re-renders, and the
    // panel shown again starts blank instead of taking the goal a second time.
    await prompt.fill('overwrite the delta copy');
    await panel.getByTestId('operator-constraints').getByText('Target: Delta', { exact: true }).waitFor();
    await panel.getByTestId('operator-constraints').getByText('Risk: Elevated', { exact: true }).waitFor();
    await panel.getByLabel('Require approval before any apply (recommended)').uncheck();
    await panel.getByTestId('operator-constraints').getByText('Mode: Auto-apply', { exact: true }).waitFor();
    assert.equal(await prompt.inputValue(), 'overwrite the delta copy');
    const sections = page.getByRole('tablist', { name: 'Agent workspace sections' });
    await sections.getByRole('tab', { name: 'Documents' }).click();
    await sections.getByRole('tab', { name: 'Operator' }).click();
    panel = page.getByTestId('operator-panel');
    assert.equal(await panel.getByLabel('Command center prompt').inputValue(), '');

    // A goal handed over while another tab of the view is open still reaches the Operator prompt.
    await sections.getByRole('tab', { name: 'Documents' }).click();
    panel = await handGoalFromAsk(page);
    assert.equal(await panel.getByLabel('Command center prompt').inputValue(), GOAL);
    const session = await answerOf(page, 'create_operator_plane_session', () =>
      panel.getByRole('button', { name: 'Start autonomous session' }).click(),
    );
    assert.equal(session.intentText, GOAL);
    const queued = await core(server, 'list_operator_plane_proposals', { sessionId: session.sessionId });
    assert.ok(queued.length > 1, 'the core queued proposals');
    const activity = panel.getByTestId('operator-activity');
    await activity.getByText(`Building proposal queue... done (${queued.length} proposals)`, { exact: true }).waitFor();
    for (const line of ['Thinking about intent... done', 'Analyzing schema... done', 'Inferring constraints... done'])
      await activity.getByText(line, { exact: true }).waitFor();
    await toastText(page, 'Operator session ready').waitFor();
    await panel.getByText(`Session ${session.sessionId.slice(0, 10)}...`, { exact: true }).waitFor();
    await panel.getByText(`Approval queue (${queued.length} pending)`, { exact: true }).waitFor();

    await panel.getByRole('button', { name: 'Refresh proposals' }).click();
    await toastText(page, 'Proposal queue refreshed').waitFor();
    const refreshed = await core(server, 'list_operator_plane_proposals', { sessionId: session.sessionId });
    await activity.getByText(`Refreshing proposals from backend... done (${refreshed.length} proposals)`, { exact: true }).waitFor();
    assert.equal(await activity.getByText('Thinking about intent... done', { exact: true }).count(), 0);

    const cards = panel.getByTestId('operator-proposal');
    const profile = cards.filter({ hasText: 'Profile dataset metadata: orders' });
    const approved = await answerOf(page, 'set_operator_plane_proposal_status_with_bridge', () =>
      profile.getByRole('button', { name: '👍 Approve' }).click(),
    );
    assert.ok(approved.runId, JSON.stringify(approved));
    const run = await core(server, 'get_agent_run', { runId: approved.runId });
    assert.equal(run.run_id, approved.runId);
    // The approval took the run's first step on the agent engine, with the model behind it.
    assert.deepEqual([run.steps[0].tool_name, run.steps[0].status], ['generate_sql', 'completed']);
    assert.match(run.steps[0].output_json, /SELECT COUNT\(\*\) AS n FROM orders/);
    await profile.getByTestId('operator-run-chip').getByText(`Run ${approved.runId}`, { exact: true }).waitFor();
    const runStatus = approved.runStatus || 'running';
    assert.equal(runStatus, run.status);
    await activity.getByText(`Audit linkage: proposal ${approved.proposalId} -> run ${approved.runId} (${runStatus})`, { exact: true }).waitFor();
    await panel.getByTestId('operator-run-links').getByText(`proposal ${approved.proposalId} -> ${approved.runId} (${runStatus})`, { exact: true }).waitFor();
    await toastText(page, `Run started for proposal ${approved.proposalId}`).waitFor();
    await profile.getByText('approved', { exact: true }).waitFor();
    assert.equal(await profile.getByRole('button', { name: '👍 Approve' }).isDisabled(), true);
    assert.equal(await profile.getByRole('button', { name: '👎 Reject' }).isDisabled(), true);
    await panel.getByText(`Approval queue (${refreshed.length - 1} pending)`, { exact: true }).waitFor();

    const stub = cards.filter({ hasText: 'FinOps dry-run memo (stub)' });
    await stub.getByRole('button', { name: '👎 Reject' }).click();
    await toastText(page, 'Marked rejected').waitFor();
    await stub.getByText('rejected', { exact: true }).waitFor();
    const after = await core(server, 'list_operator_plane_proposals', { sessionId: session.sessionId });
    assert.deepEqual(
      after.filter((p) => p.approvalStatus !== 'pending').map((p) => [p.title, p.approvalStatus]),
      [
        ['Profile dataset metadata: orders', 'approved'],
        ['FinOps dry-run memo (stub)', 'rejected'],
      ],
    );

    await profile.getByRole('button', { name: '✍️ Modify' }).click();
    await toastText(page, 'Proposal context moved to prompt for modification').waitFor();
    const revised = await panel.getByLabel('Command center prompt').inputValue();
    assert.ok(revised.startsWith('Revise proposal "Profile dataset metadata: orders" with this context: {'), revised);
    await shot(page, 'decided');

    await checkFinishedScreens(page, 'operator', '[data-testid="operator-panel"]', async (p) => {
      const shown = await handGoalFromAsk(p);
      await shown.getByRole('button', { name: 'Start autonomous session' }).click();
      await shown.getByTestId('operator-activity').getByText(/^Building proposal queue\.\.\. done/).waitFor();
    });
  });
});

test('the Agents view has its own sidebar entry, lit alone beside Decisions', async () => {
  const scratch = makeScratch('korvu-agents-nav-');
  const shot = numberedShots('agents-nav');
  await served(scratch, shot, async ({ page }) => {
    const nav = page.getByRole('navigation', { name: 'Main navigation' });
    const entry = nav.getByTestId('nav-agent');
    await entry.getByText('Agents', { exact: true }).waitFor();
    await entry.click();
    await page.getByTestId('operator-panel').waitFor();
    assert.equal(await entry.getAttribute('aria-current'), 'page');
    assert.equal(await nav.getByTestId('nav-agent_controls').getAttribute('aria-current'), null, 'Decisions is not lit on the Agents view');
    await nav.getByTestId('nav-agent_controls').click();
    await page.getByRole('tab', { name: 'Policies', exact: true }).waitFor();
    assert.equal(await entry.getAttribute('aria-current'), null);
    assert.equal(await nav.getByTestId('nav-agent_controls').getAttribute('aria-current'), 'page');
    await checkFinishedScreens(page, 'agents-sidebar', '[data-testid="operator-panel"]', async (p) => {
      await p.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-agent').click();
      await p.getByTestId('operator-panel').waitFor();
    });
  });
});
