// SQL Lab's results at analyst scale in a real Chromium against a real
// korvu_desktop --serve: a capped 10,000-row result is drawn a screen at a
// time and typing stays with the editor, a new result starts at its first row,
// a running query replaces the old result, Export CSV writes quotes, commas and
// nulls as they should be, and the captions say what is there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  activateFolderSource,
  checkFinishedScreens,
  closeDrawer,
  makeScratch,
  numberedShots,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

const shot = numberedShots('sqllab-grid');

// Ten columns over twenty thousand rows: the core keeps the first 10,000.
const BIG_SQL = `SELECT i AS n, i * 2 AS doubled, i % 7 AS weekday, 'row ' || i AS label, i / 4 AS quarter,
  i % 3 = 0 AS fizz, i * 1.5 AS scaled, i % 100 AS bucket, 'x' AS fixed, NULL AS nothing FROM range(20000) t(i) ORDER BY i`;
const CUT_LINE = 'First 10,000 rows — result truncated (cap 10,000 rows)';

async function setEditorText(page, editor, text) {
  await editor.locator('.cm-content').click();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

async function openSqlLab(page) {
  await page.getByTestId('nav-query').click();
  await page.locator('#korvu-app-shell[data-view="query"]').waitFor();
  await page.getByTestId('query-tab-sql').click();
  return page.getByTestId('sqllab');
}

async function runAndWait(lab, caption) {
  await lab.getByTestId('sqllab-run').click();
  await lab.getByTestId('sqllab-rowcount').getByText(caption, { exact: true }).waitFor();
}

test('a 10,000-row result scrolls a screen at a time, resets for a new result, and exports as CSV', async () => {
  const scratch = makeScratch('korvu-sqlgrid-');
  const folder = path.join(scratch, 'notes');
  mkdirSync(folder);
  // A quoted comma and quote, an empty (null) note, an empty (null) amount; amounts are DOUBLE.
  writeFileSync(path.join(folder, 'notes.csv'), 'id,Note Text,amount\n1,"say ""hi"", then go",120.00\n2,,80.25\n3,plain,\n');
  writeFileSync(path.join(folder, 'orders.csv'), 'order_id,town\n1,Oslo\n');
  await withServedPage(suite.browser, scratch, { viewport: { width: 1400, height: 900 }, shot }, async ({ page }) => {
    await activateFolderSource(page, folder, 'Notes', 'notes');

    const lab = await openSqlLab(page);
    const editor = lab.getByTestId('sqllab-editor');

    // Headers as named, one decimal form per column, and the CSV of exactly that.
    await setEditorText(page, editor, 'SELECT * FROM notes ORDER BY id;');
    await runAndWait(lab, '3 rows · 3 columns');
    const grid = lab.getByTestId('result-grid');
    assert.deepEqual(await grid.locator('th').allInnerTexts(), ['id', 'Note Text', 'amount']);
    assert.deepEqual(
      await grid.locator('tbody tr[data-index]').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent))),
      [
        ['1', 'say "hi", then go', '120.0'],
        ['2', 'null', '80.25'],
        ['3', 'plain', 'null'],
      ],
    );
    const [download] = await Promise.all([page.waitForEvent('download'), lab.getByTestId('sqllab-export').click()]);
    assert.match(download.suggestedFilename(), /^query-\d{13}\.csv$/);
    assert.equal(readFileSync(await download.path(), 'utf8'), 'id,Note Text,amount\n1,"say ""hi"", then go",120.0\n2,,80.25\n3,plain,');

    // Completion offers the active source's names before keywords, and Enter
    // takes a suggestion only when it starts with the word typed.
    const content = editor.locator('.cm-content');
    const firstOption = page.locator('.cm-tooltip-autocomplete li').first();
    const completions = [
      // [typed before, typed word, first option or null, text after Enter]
      ['SELECT * FROM', ' ord', 'orders', 'SELECT * FROM orders'],
      ['SELECT * FROM orders ORDER BY', ' tow', 'town', 'SELECT * FROM orders ORDER BY town'],
      // "city" is no name here: the keyword the list matches loosely ("specifictype") is not taken.
      ['SELECT * FROM notes ORDER BY', ' city', null, 'SELECT * FROM notes ORDER BY city\n'],
    ];
    for (const [head, word, first, after] of completions) {
      await setEditorText(page, editor, head);
      await page.keyboard.type(word, { delay: 30 });
      // The editor ignores Enter for a moment after its list changes, as it does for a person typing fast.
      await page.waitForTimeout(300);
      if (first) assert.equal(await firstOption.locator('.cm-completionLabel').innerText(), first);
      if (word === ' ord') {
        await shot(page, 'completion');
        // The keywords are still offered, after the names.
        const all = await page.locator('.cm-tooltip-autocomplete li .cm-completionLabel').allInnerTexts();
        assert.ok(all.indexOf('order') > all.indexOf('orders'), all.join(','));
      }
      await page.keyboard.press('Enter');
      const lines = await content.locator('.cm-line').allInnerTexts();
      assert.equal(lines.map((l) => l.replace(/\n$/, '')).join('\n'), after);
    }
    await checkFinishedScreens(page, 'sqllab-completion', '[data-testid="sqllab"], .cm-tooltip-autocomplete', async (p) => {
      const e = (await openSqlLab(p)).getByTestId('sqllab-editor');
      await setEditorText(p, e, 'SELECT * FROM');
      await p.keyboard.type(' ord', { delay: 30 });
      await p.locator('.cm-tooltip-autocomplete li').first().waitFor();
    });
    await page.keyboard.press('Escape');

    // One row, one column: singular both ways, in the bar and in the context panel.
    await setEditorText(page, editor, 'SELECT 42 AS answer;');
    await runAndWait(lab, '1 row · 1 column');
    await lab.getByTestId('sqllab-context').getByText('1 row · 1 column returned.', { exact: true }).waitFor();

    // The capped result: one truncation line, and only a screen of rows in the page.
    await setEditorText(page, editor, BIG_SQL);
    await runAndWait(lab, '10000 rows · 10 columns');
    assert.equal(await grid.getAttribute('data-rows'), '10000');
    assert.deepEqual(await lab.getByText(/result truncated/i).allInnerTexts(), [CUT_LINE]);
    const drawn = await grid.locator('tbody tr[data-index]').count();
    assert.ok(drawn > 5 && drawn < 200, `rows in the page: ${drawn}`);
    await shot(page, 'big-result');
    // Its export holds the rows the page has, and says so in its name and a note.
    const [cut] = await Promise.all([page.waitForEvent('download'), lab.getByTestId('sqllab-export').click()]);
    assert.match(cut.suggestedFilename(), /^query-\d{13}-first-10000-rows\.csv$/);
    assert.equal(readFileSync(await cut.path(), 'utf8').split('\n').length, 10001);
    await page.getByText('Exported the first 10,000 of more rows; raise the row cap or refine the query.', { exact: true }).waitFor();
    // Tens of thousands of points are drawn on a canvas, not as that many SVG elements.
    await lab.locator('[data-testid="sqllab-chart"] [data-chart-kind="chart"][data-renderer="canvas"] canvas').first().waitFor();
    // The Ask bar lies over neither the grid nor the chart, wherever the page is scrolled.
    for (const where of ['top', 'bottom']) {
      await page.evaluate((w) => document.querySelectorAll('*').forEach((el) => el.scrollHeight > el.clientHeight && (el.scrollTop = w === 'top' ? 0 : el.scrollHeight)), where);
      const overlaps = await page.evaluate(() => {
        const bar = document.querySelector('[data-guide="ambient-ask"]');
        if (!bar) return ['no Ask bar in the page'];
        const hit = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
        // The bar's own box is wider than its composer and lets the pointer through; the composer counts.
        const parts = [...bar.querySelectorAll('*')].filter((el) => getComputedStyle(el).pointerEvents !== 'none').map((el) => el.getBoundingClientRect()).filter((r) => r.width > 0 && r.height > 0);
        const vis = (el) => {
          const r = el.getBoundingClientRect();
          let { top, bottom } = r;
          for (let a = el.parentElement; a; a = a.parentElement) {
            const st = getComputedStyle(a);
            if (st.overflowY !== 'visible') {
              const ar = a.getBoundingClientRect();
              top = Math.max(top, ar.top);
              bottom = Math.min(bottom, ar.bottom);
            }
          }
          return { left: r.left, right: r.right, top, bottom: Math.min(bottom, innerHeight) };
        };
        const targets = ['result-grid-scroll', 'sqllab-chart'].map((id) => [id, vis(document.querySelector(`[data-testid="${id}"]`))]);
        return targets.filter(([, t]) => t.bottom > t.top && parts.some((p) => hit(p, t))).map(([id]) => id);
      }, where);
      assert.deepEqual(overlaps, [], `the Ask bar covers these with the page scrolled to the ${where}`);
    }

    // Typing with it on screen: the editor holds what was typed, the grid still a screen of rows,
    // and neither the chart nor the grid is drawn again: the chart keeps its canvas and paints
    // nothing on it, the grid's rows stay the same elements.
    await page.evaluate(() => {
      const chart = document.querySelector('[data-testid="sqllab-chart"] [data-chart-kind="chart"]');
      const spy = { canvas: chart.querySelector('canvas'), row: document.querySelector('[data-testid="result-grid"] tr[data-index="0"]'), paints: 0 };
      for (const name of ['clearRect', 'fillRect', 'fill', 'stroke', 'drawImage', 'putImageData']) {
        const plain = CanvasRenderingContext2D.prototype[name];
        CanvasRenderingContext2D.prototype[name] = function (...args) {
          if (this.canvas.closest('[data-testid="sqllab-chart"]')) spy.paints += 1;
          return plain.apply(this, args);
        };
      }
      window.__chartSpy = spy;
    });
    // The chart may still be drawing its points in: the count starts once half a second passes without a paint.
    await page.waitForFunction(
      () => {
        const spy = window.__chartSpy;
        const quiet = spy.paints === spy.seen;
        spy.seen = spy.paints;
        return quiet;
      },
      null,
      { polling: 500 },
    );
    // The grid's row is taken once the page is quiet too: a late layout change before typing
    // may draw the rows anew, which is no redraw caused by the typing.
    await page.evaluate(() => {
      window.__chartSpy.paints = 0;
      window.__chartSpy.row = document.querySelector('[data-testid="result-grid"] tr[data-index="0"]');
    });
    await editor.locator('.cm-content').click();
    await page.keyboard.press('ControlOrMeta+End');
    await page.keyboard.type(' LIMIT 15000', { delay: 30 });
    assert.match(await editor.locator('.cm-content').innerText(), /ORDER BY i LIMIT 15000$/);
    assert.ok((await grid.locator('tbody tr[data-index]').count()) < 200);
    assert.deepEqual(
      await page.evaluate(() => {
        const spy = window.__chartSpy;
        return {
          sameCanvas: spy.canvas === document.querySelector('[data-testid="sqllab-chart"] [data-chart-kind="chart"] canvas'),
          sameRow: spy.row === document.querySelector('[data-testid="result-grid"] tr[data-index="0"]'),
          paints: spy.paints,
        };
      }),
      { sameCanvas: true, sameRow: true, paints: 0 },
    );

    // The same result charted as a table is drawn a screen at a time too.
    await lab.getByRole('combobox', { name: 'Chart type' }).click();
    await page.getByRole('option', { name: 'table', exact: true }).click();
    const chartTable = lab.getByTestId('result-chart-table');
    await chartTable.locator('tr[data-index="0"]').waitFor();
    assert.equal(await chartTable.getAttribute('data-rows'), '10000');
    assert.ok((await chartTable.locator('tbody tr[data-index]').count()) < 200);
    await lab.getByRole('combobox', { name: 'Chart type' }).click();
    await page.getByRole('option', { name: /^Best fit/ }).click();
    await lab.locator('[data-testid="sqllab-chart"] [data-chart-kind="chart"] canvas').first().waitFor();

    // Scrolled to the end, the last rows are drawn; the next result starts at its top again.
    const scroller = lab.getByTestId('result-grid-scroll');
    await scroller.evaluate((el) => (el.scrollTop = el.scrollHeight));
    await grid.locator('tr[data-index="9999"]').waitFor();
    assert.equal(await grid.locator('tr[data-index="0"]').count(), 0);
    await runAndWait(lab, '10000 rows · 10 columns');
    await grid.locator('tr[data-index="0"]').waitFor();
    assert.equal(await scroller.evaluate((el) => el.scrollTop), 0);
    assert.equal(await grid.locator('tr[data-index="9999"]').count(), 0);

    // The split between editor and results follows a drag of its handle.
    const editorBox = async () => (await editor.boundingBox()).height;
    const before = await editorBox();
    const handle = (await lab.getByRole('separator', { name: 'Resize editor and results' }).boundingBox());
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2, handle.y - 120, { steps: 8 });
    await page.mouse.up();
    const afterDrag = await editorBox();
    assert.ok(afterDrag < before - 60, `editor ${before} px before the drag, ${afterDrag} px after`);

    // While a query runs, the running state stands where the last grid and count were.
    await setEditorText(page, editor, 'SELECT count(*) FROM range(1000000) a, range(1000000) b;');
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-running').waitFor();
    assert.equal(await lab.getByTestId('sqllab-rowcount').count(), 0);
    assert.equal(await lab.getByTestId('result-grid').count(), 0);
    assert.equal(await lab.getByTestId('sqllab-export').count(), 0);
    await shot(page, 'running');
    await lab.getByTestId('sqllab-cancel').click();
    await page.locator('[data-testid="sqllab-status"][data-state="cancelled"]').waitFor();
    assert.equal(await lab.getByTestId('sqllab-running').count(), 0);

    // Finished screens: the big result at both sizes, light and dark.
    await setEditorText(page, editor, BIG_SQL);
    await checkFinishedScreens(page, 'sqllab-grid', '[data-testid="sqllab"]', async () => {
      await closeDrawer(page);
      const again = await openSqlLab(page);
      await runAndWait(again, '10000 rows · 10 columns');
      await again.locator('[data-testid="sqllab-chart"] [data-chart-kind="chart"] canvas').first().waitFor();
    });
  });
});
