// SQL Lab with a large result in a real Chromium against korvu_desktop --serve:
//   - a 10,000 x 10 result drawn after the core's answer arrived (goal: <= 300 ms);
//     with 100,000 rows, the answer drawn (grid and chart) within three times
//     the bridge's own answer time (the completed job's request to its last byte);
//   - a keystroke in the SQL editor to the next painted frame, with that
//     result (grid and chart) on screen (goal: p95 <= 50 ms).
// Run after building korvu_desktop (the page's node modules come from
// tests/browser, where `npm ci` installs them):
//   KORVU_DESKTOP_BIN=build/app/korvu_desktop node bench/web/grid_bench.mjs [runs] [rows]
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
const ROWS = Number(process.argv[3] ?? 10000);
const KEYSTROKES = 40;
const SQL = `SELECT i AS n, i * 2 AS doubled, i % 7 AS weekday, 'row ' || i AS label, i / 4 AS quarter,
  i % 3 = 0 AS fizz, i * 1.5 AS scaled, i % 100 AS bucket, 'x' AS fixed, i % 11 AS eleven FROM range(${ROWS}) t(i) ORDER BY i`;
const rowsText = ROWS.toLocaleString('en-US');

const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * (s.length - 1) + 0.5))];
};

// Notes when the answer of a finished query job reaches the page, and when a
// grid of all its rows is in the page with a frame painted after it.
// `asked` is when the request that brought the completed job left the page,
// so answered - asked is the bridge's own answer time.
function instrument(rows) {
  const marks = { asked: 0, answered: 0, drawn: 0, charted: 0 };
  window.__gridBench = marks;
  const plain = window.fetch.bind(window);
  window.fetch = async (...args) => {
    const sent = performance.now();
    const res = await plain(...args);
    if (String(args[0]).includes('/ipc/invoke/get_query_execution_result')) {
      res
        .clone()
        .text()
        .then((t) => {
          if (t.includes('"status":"completed"')) {
            marks.asked = sent;
            marks.answered = performance.now();
          }
        });
    }
    return res;
  };
  const painted = (key) => requestAnimationFrame(() => setTimeout(() => (marks[key] = marks[key] || performance.now()), 0));
  new MutationObserver(() => {
    if (!marks.answered) return;
    if (!marks.drawn && document.querySelector(`[data-testid="result-grid"][data-rows="${rows}"] tr[data-index="0"]`)) painted('drawn');
    if (!marks.charted && document.querySelector('[data-testid="sqllab-chart"] [data-chart-kind="chart"] canvas, [data-testid="sqllab-chart"] [data-chart-kind="chart"] svg')) {
      painted('charted');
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
  // The core cuts a result at 10,000 rows and 5 MiB unless told otherwise.
  const server = await startServer(scratch, { env: { KORVUDB_QUERY_ROW_CAP: String(Math.max(ROWS, 10000)), KORVUDB_QUERY_BYTE_CAP: '52428800' } });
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
    await page.evaluate(instrument, ROWS);

    const draws = [];
    const answers = [];
    const charts = [];
    for (let run = 0; run < RUNS; run++) {
      await settled(page);
      await page.evaluate(() => Object.assign(window.__gridBench, { asked: 0, answered: 0, drawn: 0, charted: 0 }));
      await lab.getByTestId('sqllab-run').click();
      await page.waitForFunction(() => window.__gridBench.drawn > 0 && window.__gridBench.charted > 0, null, { timeout: 120_000 });
      const m = await page.evaluate(() => ({ ...window.__gridBench }));
      draws.push(m.drawn - m.answered);
      answers.push(m.answered - m.asked);
      charts.push(Math.max(m.drawn, m.charted) - m.answered);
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
    // The heap the shown result holds: what is left once garbage is collected.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize;

    console.log(
      `${rowsText} x 10 grid drawn after the answer, ${RUNS} runs: p50 ${percentile(draws, 0.5).toFixed(0)} ms  max ${Math.max(...draws).toFixed(0)} ms  (goal at 10,000 rows <= 300 ms)`,
    );
    const ratios = answers.map((a, i) => (a + charts[i]) / a);
    console.log(
      `${rowsText} x 10 bridge answer p50 ${percentile(answers, 0.5).toFixed(0)} ms; grid and chart drawn after it p50 ${percentile(charts, 0.5).toFixed(0)} ms; ` +
        `answer to drawn over answer p50 ${percentile(ratios, 0.5).toFixed(2)}x  max ${Math.max(...ratios).toFixed(2)}x  (goal at 100,000 rows <= 3x)`,
    );
    console.log(
      `keystroke to paint with it on screen, ${keys.length} keys: p50 ${percentile(keys, 0.5).toFixed(1)} ms  p95 ${percentile(keys, 0.95).toFixed(1)} ms  max ${Math.max(...keys).toFixed(1)} ms  (goal <= 50 ms)`,
    );
    if (heap) console.log(`JS heap with the result shown: ${(heap / 1048576).toFixed(0)} MB`);
  } finally {
    await browser.close().catch(() => {});
    await stopServer(server.proc);
    removeScratch(scratch);
  }
}

await main();
