// The Ask road's screens in a real Chromium against a real korvu_desktop
// --serve, as far as this core goes: the settings dialog opens on its AI form
// and says calmly what the core cannot do yet, a typed key stays out of web
// storage, Ctrl+J opens "Korvu AI" on Home and its question is the Ask view's
// too, and a turn that needs a command this core lacks ends in the core's own
// text. Each screen is photographed at two sizes, light and dark.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { artifacts, closeDrawer, fillFolderWizard, launchBrowserProcess, makeScratch, openSources, removeScratch, settle, startServer, stopServer, STEP_TIMEOUT } from './harness.mjs';

let browser;
before(async () => {
  browser = await launchBrowserProcess();
});
after(async () => {
  await browser?.close().catch(() => {});
});

const SIZES = [
  { width: 1400, height: 900 },
  { width: 1920, height: 1080 },
];

/** A page on the served shell with the given size and colour scheme; problems collects page and console errors. */
async function openPage(server, viewport, colorScheme) {
  const ctx = await browser.newContext({ viewport, colorScheme });
  ctx.setDefaultTimeout(STEP_TIMEOUT);
  const page = await ctx.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.goto(server.url, { waitUntil: 'load' });
  await settle(page);
  await closeDrawer(page);
  return { ctx, page, problems };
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

test('the settings dialog opens on its AI form, fails calmly without the LLM commands, and keeps a typed key out of web storage', async () => {
  const scratch = makeScratch('korvu-askui-settings-');
  let server;
  try {
    server = await startServer(scratch);
    for (const viewport of SIZES) {
      for (const scheme of ['light', 'dark']) {
        const { ctx, page, problems } = await openPage(server, viewport, scheme);
        try {
          await page.getByRole('banner').getByRole('button', { name: 'Settings' }).click();
          const dialog = page.getByRole('dialog', { name: 'Settings' });
          await dialog.getByText('Configure your connection to a Large Language Model (local or cloud).').waitFor();
          for (const tab of ['AI', 'Identity', 'MCP Server', 'Lakehouse']) await dialog.getByRole('tab', { name: tab }).waitFor();

          // OpenAI shows the key field; a typed key goes nowhere but the form.
          await dialog.getByLabel('Provider').click();
          await page.getByRole('option', { name: 'OpenAI (ChatGPT)' }).click();
          const secret = 'sk-test-never-stored-0123456789';
          await dialog.getByTestId('llm-api-key').fill(secret);
          await dialog.getByRole('button', { name: 'Save' }).click();
          const message = dialog.getByTestId('llm-settings-message');
          await message.getByText('Command update_llm_config not found', { exact: true }).waitFor();
          // A failed save keeps the dialog open.
          assert.equal(await dialog.isVisible(), true);
          await dialog.getByRole('button', { name: 'Test Connection' }).click();
          await message.getByText('Command update_llm_config not found', { exact: true }).waitFor();
          await page.screenshot({ path: shotName('settings-ai', viewport, scheme) });

          // The embedded provider says at once that this build has no local runtime.
          await dialog.getByLabel('Provider').click();
          await page.getByRole('option', { name: 'Embedded Inference (GGUF App Sandboxed)' }).click();
          await dialog.getByTestId('local-unavailable').getByText('Not available in this build — no local model runtime').waitFor();
          assert.equal(await dialog.getByRole('button', { name: 'Download Quantized Model' }).isDisabled(), true);

          await dialog.getByRole('tab', { name: 'Identity' }).click();
          await dialog.getByText('No active session.', { exact: true }).waitFor();
          for (const tab of ['MCP Server', 'Lakehouse']) {
            await dialog.getByRole('tab', { name: tab }).click();
            await dialog.getByText('This panel is not available in this build yet.', { exact: true }).waitFor();
            assert.deepEqual(await dialog.getByRole('button').filter({ hasNotText: /^$/ }).allInnerTexts().then((t) => t.filter((x) => ['Close', 'Save', 'Cancel'].includes(x))), ['Close']);
          }
          await dialog.getByRole('button', { name: 'Close' }).click();
          await dialog.waitFor({ state: 'detached' });
          assert.equal((await storageDump(page)).includes(secret), false, 'the typed key is in web storage');
          assert.deepEqual(problems, []);
        } finally {
          await ctx.close().catch(() => {});
        }
      }
    }
    // The same form in the settings view: its own wording, its own buttons, and it stays put after a failed save.
    {
      const { ctx, page, problems } = await openPage(server, SIZES[0], 'light');
      await page.getByTestId('nav-configure').click();
      const form = page.getByTestId('llm-settings-view');
      await form.getByText('Usage & Cost', { exact: true }).waitFor();
      await form.getByLabel('Provider').click();
      await page.getByRole('option', { name: 'Embedded Inference (GGUF)', exact: true }).click();
      await form.getByLabel('Model Path / URL').waitFor();
      await form.getByRole('button', { name: 'Save' }).click();
      await form.getByTestId('llm-settings-message').getByText('Command update_llm_config not found', { exact: true }).waitFor();
      assert.equal(await form.getByRole('button', { name: 'Cancel' }).count(), 0);
      assert.deepEqual(problems, []);
      await ctx.close();
    }
    assert.doesNotMatch(server.log(), /\bERROR\b|panicked/);
    assert.equal(server.log().includes('sk-test-never-stored'), false, 'the typed key reached the log');
  } finally {
    await stopServer(server?.proc);
    removeScratch(scratch);
  }
});

test('Ctrl+J opens Korvu AI on Home, its question is the Ask view chat, and a turn needing a missing command ends in the core text', async () => {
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
      const wizard = await fillFolderWizard(page, await openSources(page), folder, 'Shop files');
      await wizard.getByRole('button', { name: 'Save connection' }).click();
      const detail = page.getByTestId('source-detail');
      await detail.getByRole('button', { name: 'Back to gallery' }).click();
      const card = page.getByTestId('sources-view').locator('[data-profile-key="shop_files"]');
      await card.getByRole('button', { name: 'Set as active connection' }).click();
      await card.getByText('ACTIVE', { exact: true }).waitFor();
      await ctx.close();
    }
    for (const viewport of SIZES) {
      for (const scheme of ['light', 'dark']) {
        const { ctx, page, problems } = await openPage(server, viewport, scheme);
        try {
          await page.getByTestId('nav-home').click();
          await page.locator('#korvu-app-shell[data-view="home"]').waitFor();
          await page.getByTestId('connection-text').getByText('Shop files').waitFor();
          await page.locator('body').press('Control+j');
          const win = page.getByRole('dialog', { name: 'Korvu AI' });
          await win.getByText('Korvu AI', { exact: true }).waitFor();
          await win.getByTestId('chat-input').fill('What tables are there?');
          await win.getByTestId('chat-input').press('Enter');
          // The prose answer needs a command this core does not have yet: its own text says so.
          await win.getByRole('button', { name: 'thought for a moment' }).last().click();
          await win.getByText('Failed to answer: Command answer_conversationally_cmd not found', { exact: true }).waitFor();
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
          await win.getByRole('button', { name: 'Close (⌘J)' }).click();
          await win.waitFor({ state: 'detached' });

          await page.getByTestId('nav-query').click();
          const ask = page.getByTestId('ask-view');
          await ask.waitFor();
          const chat = ask.getByTestId('chat-messages');
          await chat.locator('[data-role="user"]').getByText('What tables are there?', { exact: true }).waitFor();

          // A question that needs planning ends in the core's "not found" text, with Retry.
          await ask.getByTestId('chat-input').fill('revenue by region');
          await ask.getByTestId('chat-send').click();
          const error = ask.getByTestId('plan-error');
          await error.getByText('Command plan_analysis_execution not found', { exact: true }).waitFor();
          await error.getByRole('button', { name: 'Retry' }).waitFor();
          await ask.getByText('Ask a question to see a chart', { exact: true }).waitFor();
          if (viewport === SIZES[0] && scheme === 'light') {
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
          // The chat column is at most a fifth of the view and wraps what it shows.
          const column = await ask.getByTestId('ask-chat-column').boundingBox();
          const whole = await ask.boundingBox();
          assert.ok(column.width <= Math.max(240, Math.floor(whole.width * 0.2)) + 1, `chat column ${column.width} of ${whole.width}`);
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
