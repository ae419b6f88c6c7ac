// How quickly a plain Ask question shows its SQL: a served core and Chromium,
// behind which the provider fake writes its first token after one second.
// Prints, per turn and as a median, the time from Ask to the first streamed
// text against its goal (1.2 x the first-token time), and the model calls one
// plain "sql_bi" question makes (goal: at most 2).
//
//   KORVU_DESKTOP_BIN=build/app/korvu_desktop KORVU_LLM_FAKE_BIN=build/tests/fakes/llm_provider_fake \
//     node bench/web/ask_turn_bench.mjs [turns]
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  callCore,
  closeDrawer,
  fillFolderWizard,
  launchBrowserProcess,
  makeScratch,
  newTestContext,
  openSources,
  removeScratch,
  settle,
  startLlmFake,
  startPrivateKeyring,
  startServer,
  stopServer,
} from '../../tests/browser/harness.mjs';

const FIRST_TOKEN_MS = 1000;
const TURNS = Number(process.argv[2] ?? 3);
const SQL = 'SELECT region, SUM(revenue) AS revenue FROM sales GROUP BY region ORDER BY revenue DESC';

const scratch = makeScratch('korvu-ask-bench-');
const scriptFile = path.join(scratch, 'llm-script.json');
writeFileSync(
  scriptFile,
  JSON.stringify({
    default: 'I have nothing to add.',
    first_token_ms: FIRST_TOKEN_MS,
    piece_ms: 15,
    rules: [{ contains: 'revenue by region', answer: `Revenue per region.\n\`\`\`sql\n${SQL}\n\`\`\`\n[CHART_TYPE: bar]` }],
  }),
);
const folder = path.join(scratch, 'shop');
mkdirSync(folder);
writeFileSync(path.join(folder, 'sales.csv'), 'region,revenue\nnorth,10\nsouth,32\neast,7\n');

const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
const fake = await startLlmFake({ scriptFile });
const server = await startServer(scratch, { env: { DBUS_SESSION_BUS_ADDRESS: keyring.address, KORVUDB_OPENAI_ENDPOINT: fake.url } });
const browser = await launchBrowserProcess();
const chats = async () => (await fake.requests()).filter((r) => r.kind === 'chat').length;
try {
  const config = await callCore(server, 'get_llm_config');
  await callCore(server, 'update_llm_config', { newConfig: { ...config.value, provider: 'openai', api_key: 'sk-bench', model: 'gpt-4o-mini' } });
  const ctx = await newTestContext(browser, { viewport: { width: 1400, height: 900 } });
  const page = await ctx.newPage();
  await page.goto(server.url, { waitUntil: 'load' });
  await settle(page);
  await closeDrawer(page);
  await openSources(page);
  const wizard = await fillFolderWizard(page, page.getByTestId('sources-view'), folder, 'Shop files');
  await wizard.getByRole('button', { name: 'Save connection' }).click();
  await page.getByTestId('source-detail').getByRole('button', { name: 'Back to gallery' }).click();
  const card = page.getByTestId('sources-view').locator('[data-profile-key="shop_files"]');
  await card.getByRole('button', { name: 'Set as active connection' }).click();
  await card.getByText('ACTIVE', { exact: true }).waitFor();
  await page.getByTestId('nav-query').click();
  const ask = page.getByTestId('ask-view');
  await ask.waitFor();

  const firstText = [];
  const calls = [];
  for (let i = 1; i <= TURNS; i += 1) {
    // A new question each time: the prompt cache would answer a repeated one at once.
    await ask.getByTestId('chat-input').fill(`revenue by region, take ${i}`);
    const before = await chats();
    const watch = page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          const seen = () => (document.querySelector('[data-testid="streaming-bubble"]')?.textContent ?? '') !== '';
          const observer = new MutationObserver(() => {
            if (!seen()) return;
            observer.disconnect();
            resolve(performance.now() - start);
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          document.querySelector('[data-testid="chat-send"]').click();
        }),
    );
    const ms = await watch;
    await ask.getByTestId('plan-result').getByText('Query executed · 3 row(s)', { exact: true }).waitFor({ timeout: 30_000 });
    firstText.push(ms);
    calls.push((await chats()) - before);
    console.log(`turn ${i}: Ask to first SQL text ${ms.toFixed(0)} ms, ${calls.at(-1)} model call(s)`);
  }
  const sorted = [...firstText].sort((a, b) => a - b);
  const median = sorted[Math.floor(sorted.length / 2)];
  const goal = 1.2 * FIRST_TOKEN_MS;
  console.log(`Ask to first SQL text: median ${median.toFixed(0)} ms (goal <= ${goal} ms, 1.2 x first token ${FIRST_TOKEN_MS} ms) ${median <= goal ? 'MET' : 'MISSED'}`);
  const most = Math.max(...calls);
  console.log(`model calls per plain question: at most ${most} (goal <= 2) ${most <= 2 ? 'MET' : 'MISSED'}`);
  await ctx.close();
} finally {
  await browser.close().catch(() => {});
  await stopServer(server.proc);
  await fake.stop();
  keyring.stop();
  removeScratch(scratch);
}
