// SQL Lab with a large result in a real Chromium against korvu_desktop --serve:
//   - a 10,000 x 10 result drawn after the core's answer arrived (goal: <= 300 ms);
//   - a keystroke in the SQL editor to the next painted frame, with that
//     result (grid and chart) on screen (goal: p95 <= 50 ms).
// Run after building korvu_desktop (the page's node modules come from
// tests/browser, where `npm ci` installs them):
//   KORVU_DESKTOP_BIN=build/app/korvu_desktop node bench/web/grid_bench.mjs [runs]
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  activateFolderSource,
  launchBrowserProcess,
  makeScratch,
  openShellPage,
  removeScratch,
  startServer,
  stopServer,
} from '../../tests/browser/harness.mjs';

const RUNS = Number(process.argv[2] ?? 5);
const KEYSTROKES = 40;
const SQL = `SELECT i AS n, i * 2 AS doubled, i % 7 AS weekday, 'row ' || i AS label, i / 4 AS quarter,
  i % 3 = 0 AS fizz, i * 1.5 AS scaled, i % 100 AS bucket, 'x' AS fixed, i % 11 AS eleven FROM range(10000) t(i) ORDER BY i`;

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1) + 0.5))];
};

// Notes when the answer of a finished query job reaches the page, and when a
// grid of all its rows is in the page with a frame painted after it.
function instrument() {
  const marks = { answered: 0, drawn: 0 };
  window.__gridBench = marks;
  const plain = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const res = await plain(...args);
    if (String(args[0]).includes('/ipc/invoke/get_query_execution_result')) {
      res
        .clone()
        .text()
        .then((t) => {
          if (t.includes('"status":"completed"')) marks.answered = performance.now();
        });
    }
    return res;
  };
  new MutationObserver(() => {
    if (marks.drawn || !marks.answered) return;
    if (document.querySelector('[data-testid="result-grid"][data-rows="10000"] tr[data-index="0"]')) {
      requestAnimationFrame(() => setTimeout(() => (marks.drawn = performance.now()), 0));
    }
  }).observe(document, { subtree: true, childList: true, attributes: true });
}

// The chart draws its points over many frames after the grid; each figure is
// taken on a page that has finished drawing, as an analyst's page is when the
// next query is run or typed.
async function settled(page) {
  await page.waitForTimeout(2000);
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        let last = performance.now();
        let quiet = 0;
        const tick = (t) => {
          quiet = t - last < 25 ? quiet + 1 : 0;
          last = t;
          if (quiet >= 20) resolve();
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
  );
}

async function main() {
  const scratch = makeScratch('korvu-gridbench-');
  const folder = path.join(scratch, 'bench');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'one.csv'), 'a\n1\n');
  const server = await startServer(scratch);
  const browser = await launchBrowserProcess();
  try {
    const { page } = await openShellPage(browser, server.url, { viewport: { width: 1400, height: 900 }, consoleErrors: false });
    await activateFolderSource(page, folder, 'Bench', 'bench');
    await page.getByTestId('nav-query').click();
    await page.getByTestId('query-tab-sql').click();
    const lab = page.getByTestId('sqllab');
    const editor = lab.getByTestId('sqllab-editor').locator('.cm-content');
    await editor.click();
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.press('Delete');
    await page.keyboard.insertText(SQL);
    await page.evaluate(instrument);

    const draws = [];
    for (let run = 0; run < RUNS; run++) {
      await settled(page);
      await page.evaluate(() => Object.assign(window.__gridBench, { answered: 0, drawn: 0 }));
      await lab.getByTestId('sqllab-run').click();
      await page.waitForFunction(() => window.__gridBench.drawn > 0, null, { timeout: 60_000 });
      draws.push(await page.evaluate(() => window.__gridBench.drawn - window.__gridBench.answered));
      await lab.getByTestId('sqllab-chart').locator('[data-chart-kind="chart"] canvas, [data-chart-kind="chart"] svg').first().waitFor();
    }

    await settled(page);

    // Each keystroke's time from its event to the frame painted after it.
    await editor.click();
    await page.keyboard.press('ControlOrMeta+End');
    await page.evaluate(() => {
      window.__keys = [];
      document.addEventListener(
        'keydown',
        (e) => {
          const t = e.timeStamp;
          requestAnimationFrame(() => setTimeout(() => window.__keys.push(performance.now() - t), 0));
        },
        true,
      );
    });
    await page.keyboard.type(' -- typed while the grid is on screen'.padEnd(KEYSTROKES, 'x').slice(0, KEYSTROKES), { delay: 60 });
    await page.waitForFunction((n) => window.__keys.length >= n, KEYSTROKES);
    const keys = await page.evaluate(() => window.__keys);

    console.log(
      `10,000 x 10 result drawn after the answer, ${RUNS} runs: p50 ${percentile(draws, 0.5).toFixed(0)} ms  max ${Math.max(...draws).toFixed(0)} ms  (goal <= 300 ms)`,
    );
    console.log(
      `keystroke to paint with it on screen, ${keys.length} keys: p50 ${percentile(keys, 0.5).toFixed(1)} ms  p95 ${percentile(keys, 0.95).toFixed(1)} ms  max ${Math.max(...keys).toFixed(1)} ms  (goal <= 50 ms)`,
    );
  } finally {
    await browser.close().catch(() => {});
    await stopServer(server.proc);
    removeScratch(scratch);
  }
}

await main();
