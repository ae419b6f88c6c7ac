// The Ask road's screens in a real Chromium against a real korvu_desktop
// --serve: a new user sets up a hosted LLM in the settings dialog against the
// provider fake (its model list, the connection test, save, the key shown only
// as a mask and kept out of web storage, the settings file and the log),
// Ctrl+J opens "Korvu AI" on Home and its question is the Ask view's too, and
// a turn that needs a command this core lacks ends in the core's own text.
// Each screen is photographed at two sizes, light and dark.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  activateFolderSource,
  artifacts,
  callCore,
  closeDrawer,
  layoutProblems,
  makeScratch,
  newTestContext,
  removeScratch,
  settle,
  startLlmFake,
  startPrivateKeyring,
  startServer,
  stopServer,
  suiteBrowser,
} from './harness.mjs';

const suite = suiteBrowser();

const SIZES = [
  { width: 1400, height: 900 },
  { width: 1920, height: 1080 },
];

/** A page on the served shell with the given size and colour scheme; problems collects page and console errors. */
async function openPage(server, viewport, colorScheme) {
  const ctx = await newTestContext(suite.browser, { viewport, colorScheme });
  const page = await ctx.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.goto(server.url, { waitUntil: 'load' });
  await settle(page);
  await closeDrawer(page);
  return { ctx, page, problems };
}

/**
 * Puts the page in this colour mode with its own switch, as a user does: a core that already
 * holds preferences starts every page in the mode stored there, whatever the system's scheme.
 */
async function useMode(page, scheme) {
  if ((await page.locator('#korvu-app-shell').getAttribute('data-mode')) !== scheme) {
    await page.getByRole('banner').getByRole('button', { name: 'Appearance' }).click();
    await page.getByRole('button', { name: scheme === 'dark' ? 'Dark' : 'Light', exact: true }).click();
    await page.keyboard.press('Escape');
    // The menu fades out: a photograph waits until it has gone.
    await page.locator('.MuiPopover-root').waitFor({ state: 'detached' });
  }
  await page.locator(`#korvu-app-shell[data-mode="${scheme}"]`).waitFor();
  // The pointer and the focus leave the button, and its tooltip with them.
  await page.mouse.move(5, page.viewportSize().height - 5);
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.getByRole('tooltip').waitFor({ state: 'detached' });
}

const shotName = (name, viewport, scheme) => path.join(artifacts, `askui-${name}-${viewport.width}x${viewport.height}-${scheme}.png`);

/** Everything the page keeps in web storage, as one text. */
const storageDump = (page) =>
  page.evaluate(() => {
    const all = [];
    for (const s of [window.localStorage, window.sessionStorage]) for (let i = 0; i < s.length; i += 1) all.push(`${s.key(i)}=${s.getItem(s.key(i))}`);
    return all.join('\n');
  });

/** No text in the panel runs past its box: the narrow chat column wraps. */
async function assertNothingClipped(locator, what) {
  const clipped = await locator.evaluate((root) =>
    Array.from(root.querySelectorAll('p, span, div, pre, button, label'))
      .filter((el) => {
        const style = getComputedStyle(el);
        if (style.overflowX === 'auto' || style.overflowX === 'scroll' || el.clientWidth === 0) return false;
        return el.scrollWidth > el.clientWidth + 1 && el.textContent.trim() !== '';
      })
      .map((el) => el.textContent.trim().slice(0, 60)),
  );
  assert.deepEqual(clipped, [], `${what}: clipped text`);
}

/**
 * A new user's core with its own keyring, behind which the provider fake
 * stands in for OpenAI; `done()` ends all three and removes the scratch folder.
 */
async function startLlmCore(prefix, { script, env = {} } = {}) {
  const scratch = makeScratch(prefix);
  const parts = {};
  try {
    parts.keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
    let scriptFile;
    if (script) {
      scriptFile = path.join(scratch, 'llm-script.json');
      writeFileSync(scriptFile, JSON.stringify(script));
    }
    parts.fake = await startLlmFake({ scriptFile });
    parts.server = await startServer(scratch, {
      env: { DBUS_SESSION_BUS_ADDRESS: parts.keyring.address, KORVUDB_OPENAI_ENDPOINT: parts.fake.url, ...env },
    });
  } catch (e) {
    await stopServer(parts.server?.proc);
    await parts.fake?.stop();
    parts.keyring?.stop();
    removeScratch(scratch);
    throw e;
  }
  return {
    ...parts,
    scratch,
    settingsFile: path.join(scratch, 'home', '.korvudb_llm.json'),
    async done() {
      await stopServer(parts.server.proc);
      await parts.fake.stop();
      parts.keyring.stop();
      removeScratch(scratch);
    },
  };
}

/** The OpenAI listings the fake received, by the Authorization header they carried. */
const listingBearers = async (fake) =>
  (await fake.requests()).filter((r) => r.provider === 'openai' && r.kind === 'listing').map((r) => r.headers.authorization ?? '');

async function openSettings(page) {
  await page.getByRole('banner').getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByText('Configure your connection to a Large Language Model (local or cloud).').waitFor();
  return dialog;
}

async function pick(page, scope, label, option) {
  await scope.getByLabel(label).click();
  await page.getByRole('option', { name: option, exact: true }).click();
}

test('a new user sets up OpenAI in the settings dialog: the provider lists its models, the test and save reach the core, and the key stays a mask', async () => {
  for (const viewport of SIZES) {
    for (const scheme of ['light', 'dark']) {
      const core = await startLlmCore('korvu-askui-settings-');
      const { server, fake } = core;
      const { ctx, page, problems } = await openPage(server, viewport, scheme);
      const secret = `sk-test-never-stored-${viewport.width}-${scheme}`;
      try {
        let dialog = await openSettings(page);
        for (const tab of ['AI', 'Identity', 'MCP Server', 'Lakehouse']) await dialog.getByRole('tab', { name: tab }).waitFor();

        // OpenAI without a key offers the built-in names; the typed key brings the provider's own list.
        await pick(page, dialog, 'Provider', 'OpenAI (ChatGPT)');
        await dialog.getByTestId('llm-api-key').fill(secret);
        await dialog.getByLabel('Model Name').click();
        await page.getByRole('option', { name: 'gpt-4o-mini', exact: true }).click();
        assert.deepEqual(await listingBearers(fake), [`Bearer ${secret}`], 'one listing, after typing settled, with the typed key');

        // The test stores the form first, then probes the provider with the stored key.
        await dialog.getByRole('button', { name: 'Test Connection' }).click();
        const message = dialog.getByTestId('llm-settings-message');
        await message.getByText('Successfully connected to OpenAI!', { exact: true }).waitFor();
        // The stored key comes back as the core's mask in place of what was typed.
        await page.waitForFunction((input) => input.value === '********', await dialog.getByTestId('llm-api-key').elementHandle());
        await page.screenshot({ path: shotName('settings-ai', viewport, scheme) });
        await dialog.getByRole('button', { name: 'Save' }).click();
        await dialog.waitFor({ state: 'detached' });

        // Reopened: only the mask comes back, and listing with it uses the stored key.
        dialog = await openSettings(page);
        await dialog.getByLabel('Provider').getByText('OpenAI (ChatGPT)', { exact: true }).waitFor();
        await dialog.getByLabel('Model Name').getByText('gpt-4o-mini', { exact: true }).waitFor();
        assert.equal(await dialog.getByTestId('llm-api-key').inputValue(), '********');
        await page.screenshot({ path: shotName('settings-reopened', viewport, scheme) });
        const bearers = await listingBearers(fake);
        assert.ok(bearers.length >= 3, `listings: ${bearers.length}`);
        assert.deepEqual(new Set(bearers), new Set([`Bearer ${secret}`]), 'every listing carried the real key, never the mask');

        // Edits left with Cancel change nothing; the embedded provider says it is not available here.
        await pick(page, dialog, 'Provider', 'Embedded Inference (GGUF App Sandboxed)');
        await dialog.getByTestId('local-unavailable').getByText('Not available in this build — no local model runtime', { exact: true }).waitFor();
        assert.equal(await dialog.getByRole('button', { name: 'Download Quantized Model' }).isDisabled(), true);
        await dialog.getByLabel('Daily Budget (USD)').fill('250');
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await dialog.waitFor({ state: 'detached' });
        dialog = await openSettings(page);
        await dialog.getByLabel('Provider').getByText('OpenAI (ChatGPT)', { exact: true }).waitFor();
        assert.equal(await dialog.getByLabel('Daily Budget (USD)').inputValue(), '10');
        assert.equal(await dialog.getByTestId('llm-api-key').inputValue(), '********');
        const stored = JSON.parse(readFileSync(core.settingsFile, 'utf8'));
        assert.deepEqual([stored.provider, stored.model, stored.api_key, stored.daily_budget_usd], ['openai', 'gpt-4o-mini', '', 10]);

        await dialog.getByRole('tab', { name: 'Identity' }).click();
        await dialog.getByText('No active session.', { exact: true }).waitFor();
        for (const [tab, text] of [['MCP Server', 'Server URL'], ['Lakehouse', 'Lakehouse catalogs']]) {
          await dialog.getByRole('tab', { name: tab }).click();
          await dialog.getByText(text, { exact: true }).waitFor();
          assert.deepEqual(await dialog.getByRole('button').filter({ hasNotText: /^$/ }).allInnerTexts().then((t) => t.filter((x) => ['Close', 'Save', 'Cancel'].includes(x))), ['Close']);
        }
        await dialog.getByRole('button', { name: 'Close' }).click();
        await dialog.waitFor({ state: 'detached' });

        const storage = await storageDump(page);
        assert.equal(storage.includes(secret) || storage.includes('sk-test-never-stored'), false, 'the key is in web storage');
        assert.equal(readFileSync(core.settingsFile, 'utf8').includes(secret), false, 'the key is in the settings file');
        assert.deepEqual(problems, []);
      } finally {
        await ctx.close().catch(() => {});
        const log = server.log();
        await core.done();
        assert.equal(log.includes(secret), false, 'the key reached the core log');
        assert.doesNotMatch(log, /\bERROR\b|panicked/);
      }
    }
  }
});

test('the settings view saves in place and shows what the core answers for the embedded provider', async () => {
  const core = await startLlmCore('korvu-askui-settings-view-');
  const { ctx, page, problems } = await openPage(core.server, SIZES[0], 'light');
  try {
    await page.getByTestId('nav-configure').click();
    const form = page.getByTestId('llm-settings-view');
    await form.getByText('Usage & Cost', { exact: true }).waitFor();
    await pick(page, form, 'Provider', 'Embedded Inference (GGUF)');
    await form.getByLabel('Model Path / URL').waitFor();
    await form.getByRole('button', { name: 'Save' }).click();
    const message = form.getByTestId('llm-settings-message');
    await message.getByText('Configuration saved.', { exact: true }).waitFor();
    assert.equal(await form.getByRole('button', { name: 'Cancel' }).count(), 0);
    await form.getByRole('button', { name: 'Test Connection' }).click();
    await message.getByText('Embedded local inference is not available: Korvudb has no local model runtime', { exact: true }).waitFor();
    assert.equal(JSON.parse(readFileSync(core.settingsFile, 'utf8')).provider, 'local_embedded');
    assert.deepEqual(problems, []);
  } finally {
    await ctx.close().catch(() => {});
    const log = core.server.log();
    await core.done();
    assert.doesNotMatch(log, /\bERROR\b|panicked/);
  }
});

test('Ctrl+J opens Korvu AI on Home, its question is the Ask view chat, and a turn whose model is not running ends in the core text', async () => {
  const scratch = makeScratch('korvu-askui-chat-');
  const folder = path.join(scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,revenue\nnorth,10\nsouth,32\neast,7\n');
  let server;
  try {
    server = await startServer(scratch);
    // The folder becomes the active source once; later pages start with it.
    {
      const { ctx, page } = await openPage(server, SIZES[0], 'light');
      await activateFolderSource(page, folder, 'Shop files', 'shop_files');
      await ctx.close();
    }
    for (const viewport of SIZES) {
      for (const scheme of ['light', 'dark']) {
        const { ctx, page, problems } = await openPage(server, viewport, scheme);
        try {
          await useMode(page, scheme);
          await page.getByTestId('nav-home').click();
          await page.locator('#korvu-app-shell[data-view="home"]').waitFor();
          await page.getByTestId('connection-text').getByText('Shop files').waitFor();
          await page.locator('body').press('Control+j');
          const win = page.getByRole('dialog', { name: 'Korvu AI' });
          await win.getByText('Korvu AI', { exact: true }).waitFor();
          await win.getByTestId('chat-input').fill('What tables are there?');
          await win.getByTestId('chat-input').press('Enter');
          // The prose answer goes to the configured local model, which this server does not run: the connection's own text says so.
          await win.getByRole('button', { name: 'thought for a moment' }).last().click();
          await win.getByText(/^Failed to answer: Failed to connect to 127\.0\.0\.1 port 11434\b/).waitFor();
          await assertNothingClipped(win, 'chat window');
          await page.screenshot({ path: shotName('chat-window', viewport, scheme) });
          if (viewport === SIZES[0] && scheme === 'light') {
            // An example fills the input and hides the examples; it does not send.
            const users = await win.locator('[data-role="user"]').count();
            await win.getByRole('button', { name: 'Show examples' }).click();
            await win.getByTestId('example-chips').getByText('Forecast revenue (12w)', { exact: true }).click();
            assert.equal(await win.getByTestId('chat-input').inputValue(), 'Forecast next 12 weeks of revenue by region.');
            await win.getByRole('button', { name: 'Show examples' }).waitFor();
            assert.equal(await win.locator('[data-role="user"]').count(), users);
            await win.getByTestId('chat-input').fill('');
          }
          await win.getByRole('button', { name: 'Close (Ctrl+J)' }).click();
          await win.waitFor({ state: 'detached' });

          await page.getByTestId('nav-query').click();
          const ask = page.getByTestId('ask-view');
          await ask.waitFor();
          const chat = ask.getByTestId('chat-messages');
          await chat.locator('[data-role="user"]').getByText('What tables are there?', { exact: true }).waitFor();

          // The route falls back to the word lists without a model; the SQL step then asks the configured local model, which is not running.
          await ask.getByTestId('chat-input').fill('revenue by region');
          await ask.getByTestId('chat-send').click();
          const error = ask.getByTestId('plan-error');
          // The model's server is named, with the reason, in the Plan section and the chat alike.
          const unreachable = /^Could not reach the model at 127\.0\.0\.1:11434: \S/;
          await error.getByText(unreachable).waitFor();
          await ask.getByTestId('chat-messages').getByText(unreachable).last().waitFor();
          assert.equal(await ask.getByTestId('chat-messages').getByText(/Agent Sequence Failed/).count(), 0);
          await error.getByRole('button', { name: 'Retry' }).waitFor();
          await ask.getByText('Ask a question to see a chart', { exact: true }).waitFor();
          if (viewport === SIZES[0] && scheme === 'light') {
            // The way out is the model's settings, one press away.
            await error.getByRole('button', { name: 'Open LLM settings' }).click();
            const settings = page.getByRole('dialog', { name: 'Settings' });
            await settings.getByRole('tab', { name: 'AI', selected: true }).waitFor();
            await settings.getByRole('button', { name: 'Cancel' }).click();
            await settings.waitFor({ state: 'hidden' });
            // An edited outcome that is not applied says so until it is.
            await ask.getByRole('button', { name: 'Show plan' }).click();
            const editor = ask.getByTestId('outcome-editor');
            // Typed key by key: the comma between two measures stays in the field.
            const measures = editor.getByLabel('Measures (comma-separated)');
            await measures.pressSequentially('revenue, margin');
            assert.equal(await measures.inputValue(), 'revenue, margin');
            const warning = editor.getByText('Draft differs from last applied spec — click Apply to lock for downstream steps.', { exact: true });
            await warning.waitFor();
            await editor.getByRole('button', { name: 'Apply spec to this turn' }).click();
            await warning.waitFor({ state: 'detached' });
            await ask.getByRole('button', { name: 'Hide plan' }).click();
          }
          // The chat column is wide enough for a sentence, at most 45% of the view, and wraps what it shows.
          const column = await ask.getByTestId('ask-chat-column').boundingBox();
          const whole = await ask.boundingBox();
          assert.ok(column.width >= 400 && column.width <= Math.floor(whole.width * 0.45) + 1, `chat column ${column.width} of ${whole.width}`);
          await assertNothingClipped(ask.getByTestId('ask-chat-column'), 'Ask chat column');
          await page.screenshot({ path: shotName('ask-view', viewport, scheme) });
          assert.deepEqual(problems, []);
        } finally {
          await ctx.close().catch(() => {});
        }
      }
    }
    assert.doesNotMatch(server.log(), /\bERROR\b|panicked/);
  } finally {
    await stopServer(server?.proc);
    removeScratch(scratch);
  }
});

// What the provider fake answers, by text in the request. A later question's
// request also carries the earlier turns in its history (the core keeps the
// conversation), so the rules run from the last text to appear to the first
// (the feedback on a failed run comes after its question).
const TURN_SQL = 'SELECT region, SUM(revenue) AS revenue FROM sales GROUP BY region ORDER BY revenue DESC';
const TURN_SCRIPT = {
  default: 'I have nothing to add.',
  // A model that takes a moment before it writes, and writes a few characters at a time.
  first_token_ms: 150,
  piece_ms: 40,
  rules: [
    { contains: 'top three regions by revenue', answer: '```sql\nSELECT region, revenue FROM sales ORDER BY revenue DESC LIMIT 3\n```' },
    { contains: 'Forecast next 12 weeks', answer: '```sql\nSELECT week, SUM(revenue) AS revenue FROM weekly GROUP BY week ORDER BY week\n```' },
    { contains: 'every combination', answer: '```sql\nSELECT COUNT(*) AS n FROM sales a, sales b, sales c, sales d, sales e, sales f, sales g, sales h, sales i, sales j, sales k, sales l, sales m, sales n, sales o, sales p, sales q, sales r, sales s, sales t, sales u, sales v\n```' },
    { contains: 'Error executing query:', answer: '```sql\nSELECT region, COUNT(*) AS orders FROM sales GROUP BY region ORDER BY region\n```\n[CHART_TYPE: bar]' },
    { contains: 'orders as a number', answer: '```sql\nSELECT CAST(region AS INTEGER) AS orders FROM sales\n```' },
    // Later questions carry the earlier ones in their history: a rule for a later question comes first.
    { contains: ['You are the Director agent', 'spaceship'], answer: '{"lane":"warp_drive","reasoning":"Off the map.","planned_tools":[],"spawn_subagents":false}' },
    { contains: 'spaceship', answer: '{"sql": "SELECT region FROM sales"}' },
    { contains: 'forget the north', answer: "```sql\nDELETE FROM sales WHERE region = 'north'\n```" },
    { contains: 'What tables are there', answer: 'There is one table, sales, with a region and its revenue.' },
    { contains: 'revenue by region', answer: `South leads the regions by revenue, ahead of north and east.\n\`\`\`sql\n${TURN_SQL}\n\`\`\`\n[CHART_TYPE: bar]` },
  ],
};

const chatRequests = async (fake) => (await fake.requests()).filter((r) => r.kind === 'chat');

/** Sends a question from the Ask view and waits until the turn ends (in a result or an error). */
async function askInView(ask, question) {
  await ask.getByTestId('chat-input').fill(question);
  await ask.getByTestId('chat-send').click();
}

test('questions in the Ask view go through the real core: streamed SQL, rows, chart and evidence, and every route and failure ends in its own words', async () => {
  const core = await startLlmCore('korvu-askui-turn-', { script: TURN_SCRIPT, env: { KORVUDB_ADVANCED_ML: '1' } });
  const { server, fake } = core;
  const folder = path.join(core.scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,revenue\nnorth,10\nsouth,32\neast,7\n');
  const weeks = Array.from({ length: 30 }, (_, i) => `${new Date(Date.UTC(2026, 0, 5 + 7 * i)).toISOString().slice(0, 10)},${100 + 3 * i + (i % 4) * 5}`);
  writeFileSync(path.join(folder, 'weekly.csv'), `week,revenue\n${weeks.join('\n')}\n`);
  const { ctx, page, problems } = await openPage(server, SIZES[0], 'light');
  try {
    const config = await callCore(server, 'get_llm_config');
    const saved = await callCore(server, 'update_llm_config', { newConfig: { ...config.value, provider: 'openai', api_key: 'sk-turn-test', model: 'gpt-4o-mini' } });
    assert.equal(saved.ok, true, JSON.stringify(saved));

    // Nothing mounted: the turn stops before any model is asked and points at Connect.
    await page.locator('body').press('Control+j');
    const win = page.getByRole('dialog', { name: 'Korvu AI' });
    await win.getByTestId('chat-input').fill('revenue by region');
    await win.getByTestId('chat-input').press('Enter');
    await win.getByRole('button', { name: 'thought for a moment' }).last().click();
    await win.getByText('Please mount a data volume first so I understand the schema.', { exact: true }).waitFor();
    assert.equal((await chatRequests(fake)).length, 0);
    await win.getByRole('button', { name: 'Close (Ctrl+J)' }).click();
    await win.waitFor({ state: 'detached' });

    await activateFolderSource(page, folder, 'Shop files', 'shop_files');

    // The main road: the streamed answer grows in its bubble, the checked SQL runs, and the result shows.
    await page.getByTestId('nav-query').click();
    const ask = page.getByTestId('ask-view');
    await ask.waitFor();
    const error = ask.getByTestId('plan-error');
    await askInView(ask, 'revenue by region');
    // The model writes its answer piece by piece: the bubble shows part of it while the turn has no
    // result yet, then more of the same text. Each state is waited for, not sampled.
    const partial = await (
      await page.waitForFunction(() => {
        const text = document.querySelector('[data-testid="streaming-bubble"]')?.textContent ?? '';
        // The prose comes before the query: a state caught there has most of the answer still to come.
        return text.length > 0 && !text.includes('SELECT') ? text : null;
      }, undefined, { polling: 'raf' })
    ).jsonValue();
    assert.equal(await ask.getByTestId('plan-result').count(), 0, 'the answer was complete before its words showed');
    await page.screenshot({ path: shotName('turn-streaming', SIZES[0], 'light') });
    await page.waitForFunction(
      (before) => {
        const text = document.querySelector('[data-testid="streaming-bubble"]')?.textContent ?? '';
        return text.length > before.length && text.startsWith(before);
      },
      partial,
      { polling: 'raf' },
    );
    await ask.getByTestId('plan-result').getByText('Query executed · 3 row(s)', { exact: true }).waitFor();
    // A plain question asks the model twice: the plan, then the SQL.
    assert.equal((await chatRequests(fake)).length, 2, 'model calls for one plain question');
    await ask.getByRole('button', { name: 'Show plan' }).click();
    await ask.getByTestId('plan-phase').getByText('Done', { exact: true }).waitFor();
    const steps = await ask.getByTestId('plan-steps').locator('[data-testid^="plan-step-"]').allInnerTexts();
    assert.ok(steps.length > 0 && steps.every((t) => t === 'done'), `plan steps: ${steps}`);
    await ask.getByRole('button', { name: 'Hide plan' }).click();
    const result = ask.getByTestId('ask-result');
    // The chart is drawn from the rows: one label per region.
    const chart = result.locator('svg').filter({ hasText: 'south' }).first();
    for (const region of ['south', 'north', 'east']) await chart.getByText(region, { exact: true }).waitFor();
    const chat = ask.getByTestId('chat-messages');
    await chat.getByText('South leads the regions by revenue, ahead of north and east.').waitFor();
    // Under the chart: the sentence made from the rows, with its figures, and the rows themselves.
    await result
      .getByTestId('ask-narrative')
      .getByText('south comes first with revenue 32, followed by north (10) and east (7); 3 region values in all, totalling 49.', { exact: true })
      .waitFor();
    const table = result.getByTestId('ask-rows');
    assert.deepEqual(await table.locator('th').allInnerTexts(), ['region', 'revenue']);
    assert.deepEqual(await table.locator('tbody tr').allInnerTexts(), ['south\t32', 'north\t10', 'east\t7']);
    await table.getByTestId('ask-rows-count').getByText('3 row(s)', { exact: true }).waitFor();
    await result.getByTestId('ask-sql').getByText(TURN_SQL).waitFor();
    await chat.getByTestId('citation-chip').last().click();
    const popover = page.getByTestId('citation-popover');
    await popover.getByText(TURN_SQL).waitFor();
    // What the evidence is and when it was taken, in words: no turn id, no ISO time.
    await popover.getByText('Evidence · Executed SQL', { exact: true }).waitFor();
    await popover.getByTestId('citation-time').getByText(/^Captured \w{3} \d{1,2}, \d{4}, \d{1,2}:\d{2} [AP]M$/).waitFor();
    assert.doesNotMatch(await popover.innerText(), /ask_\d|\d{4}-\d{2}-\d{2}T/i);
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
    const jobs = async () => (await callCore(server, 'list_query_execution_jobs', {})).value ?? [];
    const ran = await jobs();
    assert.deepEqual(ran.map((j) => j.sql), [TURN_SQL], 'the job ran the text the core accepted');
    await ask.getByRole('button', { name: 'View run details' }).click();
    // The inspector replays this turn: its start and its completed query, with the SQL that ran.
    await page.getByTestId('inspector').waitFor();
    const traced = page.getByTestId('trace-entry');
    await traced.filter({ hasText: 'Ask turn started' }).first().waitFor();
    await traced.filter({ hasText: 'Ask query completed' }).filter({ hasText: `in: ${TURN_SQL.slice(0, 60)}` }).first().waitFor();
    // And every model call of the turn, each by the model chosen in settings, with its tokens, cost and time.
    const modelCalls = traced.filter({ hasText: 'Model call: ' });
    await modelCalls.filter({ hasText: 'Model call: agent_director_plan · gpt-4o-mini' }).first().waitFor();
    await modelCalls.filter({ hasText: 'Model call: generate_sql · gpt-4o-mini' }).first().waitFor();
    assert.equal(await modelCalls.count(), 2);
    for (const line of await modelCalls.allInnerTexts()) assert.match(line, /\d+ \+ \d+ tokens · \$\d+\.\d{4} · \d+ ms/);
    await page.getByRole('button', { name: 'Close inspector' }).click();
    // The drawer slides away before the result is photographed.
    await page.getByTestId('inspector').waitFor({ state: 'hidden' });

    for (const viewport of SIZES) {
      for (const scheme of ['light', 'dark']) {
        await page.setViewportSize(viewport);
        // The page's own switch, as a user changes the mode: the result stays on screen.
        await useMode(page, scheme);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await page.screenshot({ path: shotName('turn-result', viewport, scheme) });
        assert.deepEqual(await layoutProblems(page, '[data-testid="ask-view"]'), [], `${viewport.width} ${scheme}`);
      }
    }
    await page.setViewportSize(SIZES[0]);

    // A question about the data is answered in prose.
    await askInView(ask, 'What tables are there?');
    await chat.getByText('There is one table, sales, with a region and its revenue.', { exact: true }).waitFor();

    // A pipeline goal opens the workspace, which dry-runs its current draft, and asks no model. The
    // starter draft has no sink for its curated table: the page says what to fill in, and sends no run.
    const before = (await chatRequests(fake)).length;
    await askInView(ask, 'build me a pipeline for the sales files');
    await page.getByTestId('pipeline-workspace').waitFor();
    const refused = page.getByTestId('toast').filter({ hasText: 'Before Run: fill in the Output / sink URI of step "promote".' });
    await refused.waitFor();
    assert.equal(await refused.getAttribute('data-severity'), 'warning');
    await refused.waitFor({ state: 'detached' });
    await page.getByTestId('nav-query').click();
    await chat.getByText(/I will check the current draft so you can review it before running\.$/).first().waitFor();
    assert.equal((await chatRequests(fake)).length, before);
    await page.getByTestId('nav-query').click();
    await ask.waitFor();

    // A statement that writes is refused by the core's check, sent back to the model once, and never
    // becomes a job: the turn fails saying Korvudb only reads, with the refused SQL to edit in SQL Lab,
    // and no stand-in table is shown as the answer.
    const sent = (await chatRequests(fake)).length;
    await askInView(ask, 'forget the north rows');
    await error.getByText(/^Korvudb only reads data and writes nothing/).waitFor();
    const retried = (await chatRequests(fake)).slice(sent).filter((r) => r.body.includes('Validation feedback from previous attempt'));
    assert.equal(retried.length, 1, 'the refusal went back to the model once');
    assert.equal(await chat.getByText(/fallback/).count(), 0, 'the core stand-in text shown as an answer');
    assert.equal(await ask.getByTestId('plan-result').count(), 0);
    // The earlier answer's table does not stand beside this failure, and a refused change offers no Retry.
    await ask.getByText('Ask a question to see a chart', { exact: true }).waitFor();
    assert.equal(await error.getByRole('button', { name: 'Retry' }).count(), 0);
    const afterDelete = await jobs();
    assert.equal(afterDelete.some((j) => /\bDELETE\b/i.test(j.sql)), false, 'a DELETE reached a job');
    assert.deepEqual(afterDelete.map((j) => j.status), ['completed']);
    await page.screenshot({ path: shotName('turn-refused', SIZES[0], 'light') });
    await error.getByRole('button', { name: 'Open in SQL Lab' }).click();
    await page.getByText("DELETE FROM sales WHERE region = 'north'").first().waitFor();
    await page.locator('[data-testid="query-workspace"][data-tab="sql"]').waitFor();
    await page.getByTestId('query-tab-ask').click();
    await ask.waitFor();

    // A plan with a lane nobody knows goes the SQL road, and an answer in JSON instead of SQL fails
    // the checks: the turn ends as that failure, with nothing run.
    const jobsBefore = (await jobs()).length;
    await askInView(ask, 'show the spaceship totals');
    await error.getByText(/^The model's SQL did not pass the checks: /).waitFor();
    assert.equal(await ask.getByTestId('plan-result').count(), 0);
    assert.equal((await jobs()).length, jobsBefore, 'a job ran for an answer without SQL');

    // A question that asks to change data is answered at once, without a model.
    const beforeWrite = (await chatRequests(fake)).length;
    await askInView(ask, 'delete old orders');
    await chat.getByText(/^Korvudb only reads data and writes nothing/).last().waitFor();
    assert.equal((await chatRequests(fake)).length, beforeWrite);

    // A statement that fails to run goes back to the model with the error, and the corrected one runs.
    await askInView(ask, 'orders as a number per region');
    await ask.getByTestId('plan-result').getByText('Query executed · 3 row(s)', { exact: true }).waitFor();
    const fixes = (await chatRequests(fake)).filter((r) => r.body.includes('Error executing query:'));
    assert.equal(fixes.length, 1, 'one corrected attempt');
    assert.match(fixes[0].body, /Conversion Error|Could not convert/i);
    // The failed job's toast stays until it is dismissed.
    const failedToast = page.getByRole('alert').filter({ hasText: 'Conversion Error' });
    await failedToast.getByRole('button', { name: 'Close' }).click();
    await failedToast.waitFor({ state: 'detached' });

    // A long run is cancelled from the Plan section: the job stops and the turn says so in amber.
    await askInView(ask, 'count every combination of sales rows');
    await ask.getByRole('button', { name: 'Show plan' }).click();
    const cancel = ask.getByTestId('plan-steps').getByRole('button', { name: 'Cancel' });
    await ask.getByTestId('plan-phase').getByText('Executing…', { exact: true }).waitFor();
    await cancel.click();
    await error.getByRole('button', { name: 'Retry' }).waitFor();
    assert.match(await error.getAttribute('class'), /Warning/);
    const last = (await jobs()).find((j) => j.sql.includes('sales v'));
    assert.equal(last?.status, 'canceled');

    // A forecast question takes the forecast lane: the core's model answers with a band and its card,
    // whose pipeline stub is stored.
    await ask.getByRole('button', { name: 'Hide plan' }).click();
    await askInView(ask, 'Forecast next 12 weeks of revenue');
    const forecastCard = ask.getByTestId('forecast-card');
    await forecastCard.getByText('Forecast model', { exact: true }).waitFor();
    await ask.getByTestId('plan-result').waitFor();
    // A steady weekly series forecasts within a few percent: the card reads the core's percentage as one.
    await forecastCard.getByText('Excellent', { exact: true }).waitFor();
    const mapeTile = forecastCard.locator('div', { has: page.getByText('MAPE', { exact: true }) }).last();
    assert.match(await mapeTile.innerText(), /MAPE\s+\d\.\d%$/);
    await page.screenshot({ path: shotName('turn-forecast', SIZES[0], 'dark') });
    // The stub opens in the pipeline workspace, not yet saved, as the toast says.
    await forecastCard.getByRole('button', { name: 'Save as scheduled pipeline' }).click();
    await page.getByText('Forecast pipeline stub loaded — review and save.', { exact: true }).waitFor();
    const workspace = page.getByTestId('pipeline-workspace');
    await workspace.getByTestId('build-name').getByText('Forecast pipeline', { exact: true }).waitFor();
    assert.equal((await workspace.getByTestId('save-state').innerText()).trim(), 'Not saved');
    await workspace.getByTestId('step-node-forecast_query').waitFor();
    const prefs = JSON.stringify((await callCore(server, 'list_workspace_preferences', {})).value);
    assert.match(prefs, /forecast_pipeline_stub_v1/);

    // In basic SQL mode a question on the Ask view becomes an agent run, whose executed rows show.
    const held = await callCore(server, 'get_app_preferences', {});
    const appPrefs = held.value ? JSON.parse(held.value) : {};
    assert.equal((await callCore(server, 'update_app_preferences', { payload: JSON.stringify({ ...appPrefs, analysisMode: 'basic_sql' }) })).ok, true);
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await page.getByTestId('nav-query').click();
    // The conversation is back after the reload.
    await chat.locator('[data-role="user"]').getByText('What tables are there?', { exact: true }).waitFor();
    await chat.getByText('There is one table, sales, with a region and its revenue.', { exact: true }).waitFor();
    // The turn ends where the run does: its rows when it completes, its own error when the core
    // cannot carry a step (this build's tool runner may lack the run's tools).
    await askInView(ask, 'top three regions by revenue');
    await ask.getByTestId('plan-result').or(ask.getByTestId('plan-error')).waitFor();
    const runs = (await callCore(server, 'list_agent_runs', {})).value ?? [];
    assert.equal(runs.length, 1, 'one agent run');
    const agentRun = runs[0];
    if (agentRun.status === 'completed') {
      await chat.getByText(new RegExp(`^Agent run ${agentRun.run_id} completed \\(\\d+ steps\\)\\.$`)).waitFor();
      await ask.getByTestId('plan-result').getByText('Agent run · 3 row(s)', { exact: true }).waitFor();
    } else {
      assert.equal(agentRun.status, 'failed', JSON.stringify(agentRun.status));
      assert.equal(await error.locator('span').first().innerText(), agentRun.last_error);
    }
    assert.equal((await callCore(server, 'update_app_preferences', { payload: JSON.stringify({ ...appPrefs, analysisMode: 'auto' }) })).ok, true);
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await page.getByTestId('nav-query').click();
    await ask.waitFor();

    // The embedded provider has no runtime in this build: the turn says so and fails.
    const local = await callCore(server, 'update_llm_config', { newConfig: { ...config.value, provider: 'local_embedded' } });
    assert.equal(local.ok, true, JSON.stringify(local));
    await askInView(ask, 'revenue by region');
    await chat
      .getByText('❌ WebGPU Error: Local WebGPU engine is not available in this build: no in-page model runtime or weights are bundled. Choose another provider in Settings → AI.', { exact: true })
      .waitFor();
    // The open plan with its error and the chat under it share the column at both sizes.
    await ask.getByRole('button', { name: 'Show plan' }).click();
    for (const viewport of SIZES) {
      await page.setViewportSize(viewport);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      await page.screenshot({ path: shotName('turn-error', viewport, 'dark') });
      assert.deepEqual(await layoutProblems(page, '[data-testid="ask-view"]'), [], `error state at ${viewport.width}`);
      const input = await ask.getByTestId('chat-input').boundingBox();
      const column = await ask.getByTestId('ask-chat-column').boundingBox();
      assert.ok(input.y + input.height <= column.y + column.height, `the input shows at ${viewport.width}`);
    }
    assert.deepEqual(problems, []);
  } catch (e) {
    await page.screenshot({ path: path.join(artifacts, 'askui-turn-failure.png') }).catch(() => {});
    console.log(JSON.stringify((await callCore(server, 'list_query_execution_jobs', {})).value?.map((j) => [j.sql, j.status, j.error, j.result?.row_count])));
    throw e;
  } finally {
    await ctx.close().catch(() => {});
    const log = server.log();
    await core.done();
    assert.equal(log.includes('sk-turn-test'), false, 'the key reached the core log');
    assert.doesNotMatch(log, /panicked/);
  }
});

// Two years of orders per region and product: East grew fastest although Central sells most.
const ORDERS_CSV = `region,product,year,amount
East,Widget,2022,100
East,Gadget,2022,50
East,Widget,2023,120
East,Gadget,2023,60
West,Widget,2022,200
West,Bolt,2022,100
West,Widget,2023,210
West,Bolt,2023,105
Central,Gadget,2022,400
Central,Bolt,2022,100
Central,Gadget,2023,440
Central,Bolt,2023,110
`;
const GROWTH_SQL = `WITH y AS (SELECT region, SUM(CASE WHEN year = 2022 THEN amount END) AS rev_2022, SUM(CASE WHEN year = 2023 THEN amount END) AS rev_2023 FROM orders GROUP BY region)
SELECT region, rev_2022, rev_2023, ROUND(100.0 * (rev_2023 - rev_2022) / rev_2022, 2) AS growth_pct FROM y ORDER BY growth_pct DESC`;
const TOP_SQL = `SELECT region, product, revenue FROM (
  SELECT region, product, SUM(amount) AS revenue, ROW_NUMBER() OVER (PARTITION BY region ORDER BY SUM(amount) DESC) AS rn
  FROM orders GROUP BY region, product) t
WHERE rn <= 2 ORDER BY region, revenue DESC`;
const ROADS_SCRIPT = {
  default: 'I have nothing to add.',
  rules: [
    // A slow model: ten seconds before it says anything.
    { contains: 'take your time', answer: '```sql\nSELECT COUNT(*) AS n FROM orders\n```', delay_ms: 10000 },
    { contains: 'top 2 products by revenue in each region', answer: `\`\`\`sql\n${TOP_SQL}\n\`\`\`\n[CHART_TYPE: bar]` },
    { contains: 'which region grew fastest', answer: `\`\`\`sql\n${GROWTH_SQL}\n\`\`\`\n[CHART_TYPE: bar]` },
  ],
};
const GROWTH_SENTENCE = 'East comes first with growth_pct 20, followed by Central (10) and West (5); 3 region values in all.';
const TOP_SENTENCE = 'Top 2 by revenue in each of 3 region groups; the leader of each: Central: Gadget (840); East: Widget (220); West: Widget (410).';

test('Ask answers read the question and the SQL, come back after a reload, go onto a dashboard, and stop when asked', async () => {
  const core = await startLlmCore('korvu-askui-roads-', { script: ROADS_SCRIPT });
  const { server, fake } = core;
  const folder = path.join(core.scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), ORDERS_CSV);
  const { ctx, page, problems } = await openPage(server, SIZES[0], 'light');
  const jobs = async () => (await callCore(server, 'list_query_execution_jobs', {})).value ?? [];
  try {
    const config = await callCore(server, 'get_llm_config');
    assert.equal((await callCore(server, 'update_llm_config', { newConfig: { ...config.value, provider: 'openai', api_key: 'sk-roads-test', model: 'gpt-4o-mini' } })).ok, true);
    await activateFolderSource(page, folder, 'Shop files', 'shop_files');
    await page.getByTestId('nav-query').click();
    const ask = page.getByTestId('ask-view');
    const chat = ask.getByTestId('chat-messages');
    const result = ask.getByTestId('ask-result');
    const sentence = result.getByTestId('ask-narrative');

    // Growth: ranked by the growth column in the query's order, and no rates added up.
    await askInView(ask, 'which region grew fastest');
    await sentence.getByText(GROWTH_SENTENCE, { exact: true }).waitFor();
    await result.getByTestId('ask-sql').getByText(GROWTH_SQL.split('\n')[1]).waitFor();
    // The bubble says what the rows say.
    await chat.getByText(GROWTH_SENTENCE, { exact: true }).waitFor();
    for (const viewport of SIZES) {
      for (const scheme of ['light', 'dark']) {
        await page.setViewportSize(viewport);
        await useMode(page, scheme);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        await page.screenshot({ path: shotName('roads-growth', viewport, scheme) });
        // The chat column holds a sentence on a line or two, not a word per line.
        const column = await ask.getByTestId('ask-chat-column').boundingBox();
        assert.ok(column.width >= 400, `chat column ${column.width} at ${viewport.width}`);
        assert.deepEqual(await layoutProblems(page, '[data-testid="ask-view"]'), [], `${viewport.width} ${scheme}`);
      }
    }
    await page.setViewportSize(SIZES[0]);
    await useMode(page, 'light');

    // Top rows per group: the leader of each region, the count of regions; the chart keeps the products.
    await askInView(ask, 'top 2 products by revenue in each region');
    await sentence.getByText(TOP_SENTENCE, { exact: true }).waitFor();
    const chart = result.locator('svg').filter({ hasText: 'Gadget' }).first();
    for (const product of ['Widget', 'Gadget', 'Bolt']) await chart.getByText(product, { exact: true }).first().waitFor();
    assert.equal(await chart.getByText('Central', { exact: true }).count(), 1, 'one Central label on the axis');
    // The bars grow in for a moment: the photograph waits until they stand.
    await page.waitForTimeout(1500);
    await page.screenshot({ path: shotName('roads-top-per-region', SIZES[0], 'light') });

    // A reload brings the answer back: sentence, SQL, rows and the bubble.
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await page.getByTestId('nav-query').click();
    await sentence.getByText(TOP_SENTENCE, { exact: true }).waitFor();
    await result.getByTestId('ask-sql').getByText('WHERE rn <= 2 ORDER BY region, revenue DESC').waitFor();
    assert.equal(await result.getByTestId('ask-rows').locator('tbody tr').count(), 6);
    await chat.getByText(TOP_SENTENCE, { exact: true }).waitFor();

    // The growth answer's evidence runs its SQL again and is the answer once more.
    const ran = (await jobs()).length;
    await chat.getByTestId('citation-chip').first().click();
    await page.getByTestId('citation-popover').getByRole('button', { name: 'Run again' }).click();
    await sentence.getByText(GROWTH_SENTENCE, { exact: true }).waitFor();
    // Drawn as a chart again, not as a table.
    await result.locator('svg').filter({ hasText: 'growth_pct' }).first().waitFor();
    const after = await jobs();
    assert.equal(after.length, ran + 1);
    assert.ok(after.some((j) => j.sql === GROWTH_SQL), 'the evidence SQL ran again');

    // The current Ask result goes onto a dashboard, and the Ask view still holds it afterwards.
    await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-publish').click();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await page.keyboard.press('Control+k');
    await palette.waitFor();
    await page.keyboard.insertText('Dashboards');
    await palette.getByRole('option').filter({ has: page.getByText('Dashboards', { exact: true }) }).first().click();
    await page.getByTestId('dashboard-composer').waitFor();
    await page.getByRole('button', { name: '+ Add current Ask result' }).click();
    await page.getByText('Added current Ask result to dashboard').first().waitFor();
    await page.locator('[data-testid^="widget-w_"]').first().waitFor();
    await page.screenshot({ path: shotName('roads-dashboard', SIZES[0], 'light') });
    const exit = page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Exit focus' });
    if (await exit.count()) await exit.click();
    await page.getByTestId('nav-query').click();
    await sentence.getByText(GROWTH_SENTENCE, { exact: true }).waitFor();

    // A slow model: Stop stands where Send was and ends the turn at once.
    const started = Date.now();
    await askInView(ask, 'take your time counting the orders');
    const stop = ask.getByRole('button', { name: 'Stop', exact: true });
    await stop.waitFor();
    assert.equal(await ask.getByTestId('chat-send').count(), 0, 'Send stays hidden while the turn runs');
    await page.screenshot({ path: shotName('roads-stop', SIZES[0], 'light') });
    await stop.click();
    await chat.getByText('Run stopped: query was cancelled.', { exact: true }).last().waitFor();
    assert.ok(Date.now() - started < 8000, `stopped after ${Date.now() - started} ms`);
    await ask.getByTestId('chat-send').waitFor();
    assert.equal((await jobs()).some((j) => j.sql.includes('COUNT(*) AS n')), false, 'the stopped turn ran a query');
    // The core cut the model's call off too, long before the model would have answered.
    const stoppedLine = '[korvudb][llm] generate_sql_stream stopped on request; the model call was cut off';
    while (!server.log().includes(stoppedLine) && Date.now() - started < 8000) await page.waitForTimeout(100);
    assert.ok(server.log().includes(stoppedLine), 'the core says the generation was stopped');

    // The model never saw another screen's words or the core's stand-ins.
    const bodies = (await fake.requests()).filter((r) => r.kind === 'chat').map((r) => r.body).join('\n');
    assert.equal(bodies.includes('REJECTED_SQL'), false);
    assert.equal(bodies.includes('You returned less than 2 SQL blocks'), false);
    assert.deepEqual(problems, []);
  } catch (e) {
    await page.screenshot({ path: path.join(artifacts, 'askui-roads-failure.png') }).catch(() => {});
    throw e;
  } finally {
    await ctx.close().catch(() => {});
    const log = server.log();
    await core.done();
    assert.doesNotMatch(log, /panicked/);
  }
});
