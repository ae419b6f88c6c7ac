// A saved dashboard of twelve widgets opened in a real Chromium against
// korvu_desktop --serve, from the click on Open until every widget has its
// answer, against the same twelve statements sent through `execute_query` one
// after the other (goal: the dashboard within 1.5x of the sequence).
// Every run opens a copy with fresh widget ids, so no widget answers from the
// result cache. Run after building korvu_desktop (the page's node modules come
// from tests/browser, where `npm ci` installs them):
//   KORVU_DESKTOP_BIN=build/app/korvu_desktop node bench/web/dashboard_bench.mjs [runs]
// KORVU_BENCH_NOTICES=off keeps the page's event stream from opening, so the
// job runner hears no job-finished notice and waits out its poll period, as
// it did before the notice (for before/after pairs on one build).
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  activateFolderSource,
  core,
  launchBrowserProcess,
  makeScratch,
  openShellPage,
  removeScratch,
  startServer,
  stopServer,
} from '../../tests/browser/harness.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const WIDGETS = 12;

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1) + 0.5))];
};

// Twelve small aggregate statements over one table of 200,000 rows, each a
// little different so none is another's copy.
const statements = Array.from(
  { length: WIDGETS },
  (_, i) => `SELECT region, SUM(amount * ${i + 1}) AS total, COUNT(*) AS n FROM sales WHERE amount % ${i + 2} <> 1 GROUP BY region ORDER BY region`,
);

function salesCsv(rows) {
  const regions = ['north', 'south', 'east', 'west', 'centre'];
  const lines = ['region,amount'];
  for (let i = 0; i < rows; i++) lines.push(`${regions[i % regions.length]},${(i * 37) % 1000}`);
  return `${lines.join('\n')}\n`;
}

const documentFor = (run) => ({
  version: 2,
  meta: { name: `Bench ${run}`, description: null },
  widgets: statements.map((sql, i) => ({ id: `w_bench_${run}_${i}`, title: `Widget ${i + 1}`, sql, chartType: 'bar' })),
});

// Notes when the Open button is pressed and when the summary, having counted
// running widgets, counts none again with every card on the canvas.
function watch(count) {
  const marks = { opened: 0, started: false, done: 0 };
  window.__dashBench = marks;
  new MutationObserver(() => {
    if (!marks.opened || marks.done) return;
    const chip = [...document.querySelectorAll('[data-testid="dashboard-summary"] .MuiChip-label')].map((e) => e.textContent).find((t) => / running$/.test(t ?? ''));
    if (!chip) return;
    if (chip !== '0 running') marks.started = true;
    else if (marks.started && document.querySelectorAll('[data-testid^="widget-w_"]').length === count) marks.done = performance.now();
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

async function main() {
  const scratch = makeScratch('korvu-dashbench-');
  const folder = path.join(scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), salesCsv(200_000));
  const server = await startServer(scratch);
  const browser = await launchBrowserProcess();
  try {
    const { page } = await openShellPage(browser, server.url, { viewport: { width: 1400, height: 900 }, consoleErrors: false });
    const noticesOff = process.env.KORVU_BENCH_NOTICES === 'off';
    let streamsRefused = 0;
    if (noticesOff) {
      await page.route('**/ipc/events?**', (route) => {
        streamsRefused++;
        return route.abort();
      });
    }
    await activateFolderSource(page, folder, 'Shop files', 'shop_files');
    const ids = [];
    for (let run = 0; run < RUNS; run++) {
      const saved = await core(server, 'save_dashboard', { name: `Bench ${run}`, configuration: JSON.stringify(documentFor(run)) });
      ids.push(typeof saved === 'object' && saved !== null ? saved.id : saved);
    }

    // The palette's Navigate list opens the dashboards view.
    await page.keyboard.press('Control+k');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
    await page.keyboard.insertText('Dashboards');
    await page.getByRole('dialog', { name: 'Command palette' }).getByRole('option').filter({ has: page.getByText('Dashboards', { exact: true }) }).first().click();
    await page.getByTestId('dashboard-composer').waitFor();
    await page.evaluate(watch, WIDGETS);

    const sequences = [];
    const dashboards = [];
    for (let run = 0; run < RUNS; run++) {
      // The statements one after the other, as `execute_query` answers them.
      const t0 = performance.now();
      for (const sql of statements) await core(server, 'execute_query', { sql });
      sequences.push(performance.now() - t0);

      const exit = page.getByTestId('dashboard-toolbar').getByRole('button', { name: 'Exit focus' });
      if (await exit.count()) await exit.click();
      const fold = page.getByTestId('saved-fold-toggle');
      if ((await fold.getAttribute('aria-expanded')) !== 'true') await fold.click();
      const open = page.getByTestId(`saved-dashboard-${ids[run]}`).getByRole('button').first();
      await open.waitFor();
      await page.evaluate(() => Object.assign(window.__dashBench, { opened: 0, started: false, done: 0 }));
      await open.evaluate((button) => {
        window.__dashBench.opened = performance.now();
        button.click();
      });
      await page.waitForFunction(() => window.__dashBench.done > 0, null, { timeout: 120_000 });
      dashboards.push(await page.evaluate(() => window.__dashBench.done - window.__dashBench.opened));
      await page.waitForTimeout(500);
    }

    if (noticesOff && streamsRefused === 0) console.log('warning: no event stream was refused; the notices may have been heard');
    const ratios = dashboards.map((d, i) => d / sequences[i]);
    console.log(`job-finished notices: ${noticesOff ? 'off (poll only)' : 'on'}`);
    console.log(`${WIDGETS} statements through execute_query in sequence, ${RUNS} runs: p50 ${percentile(sequences, 0.5).toFixed(0)} ms`);
    console.log(
      `${WIDGETS}-widget dashboard opened to every widget answered: p50 ${percentile(dashboards, 0.5).toFixed(0)} ms  max ${Math.max(...dashboards).toFixed(0)} ms; ` +
        `over the sequence p50 ${percentile(ratios, 0.5).toFixed(2)}x  max ${Math.max(...ratios).toFixed(2)}x  (goal <= 1.5x)`,
    );
  } finally {
    await browser.close().catch(() => {});
    await stopServer(server.proc);
    removeScratch(scratch);
  }
}

await main();
