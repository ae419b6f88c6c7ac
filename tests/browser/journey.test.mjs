// The analyst's first hour, end to end in a real Chromium against a real
// korvu_desktop --serve: a folder with a CSV of dates and times, a JSON array
// and a 200,000-row Parquet file is added through the wizard (a wrong path is
// refused with the engine's words), activated from its detail, and queried in
// SQL Lab — dates read as dates, the chart runs over time, a cut result says
// so. The work survives a change of view and a reload (SQL, result, active
// source), a notebook cell gets the result as its input rows, and Home shows
// no red error. Screenshots at two sizes, light and dark, go to tests/artifacts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { closeDrawer, makeScratch, numberedShots, openSources, settle, suiteBrowser, withServedPage } from './harness.mjs';

const makeParquet = process.env.KORVU_MAKE_PARQUET;

const suite = suiteBrowser();

const shot = numberedShots('journey');

async function setEditorText(page, editor, text) {
  await editor.locator('.cm-content').click();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

const gridRows = (grid) => grid.locator('tbody tr').evaluateAll((rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent)));

async function openSqlLab(page) {
  await page.getByTestId('nav-query').click();
  await page.locator('#korvu-app-shell[data-view="query"]').waitFor();
  const tab = page.getByTestId('query-tab-sql');
  if ((await tab.getAttribute('aria-selected')) !== 'true') await tab.click();
  return page.getByTestId('sqllab');
}

async function setTheme(page, mode) {
  const shell = page.locator('#korvu-app-shell');
  if ((await shell.getAttribute('data-mode')) === mode) return;
  await page.getByRole('button', { name: 'Appearance', exact: true }).click();
  const menu = page.getByTestId('appearance-menu');
  await menu.getByRole('button', { name: mode === 'dark' ? 'Dark' : 'Light', exact: true }).click();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  await page.locator(`#korvu-app-shell[data-mode="${mode}"]`).waitFor();
}

test('the analyst adds a folder, queries dates and a cut result, and finds the work again after a view change and a reload', async () => {
  assert.ok(makeParquet, 'KORVU_MAKE_PARQUET must name the Parquet helper');
  const scratch = makeScratch('korvu-journey-');
  const folder = path.join(scratch, 'journey');
  mkdirSync(folder);
  writeFileSync(
    path.join(folder, 'visits.csv'),
    'day,seen_at,opens_at,visits\n2024-01-01,2024-01-01 09:30:00,08:00:00,12\n2024-01-02,2024-01-02 10:15:30,08:30:00,18\n2024-01-03,2024-01-03 11:00:00,09:00:00,9\n2024-01-04,2024-01-04 12:45:00,08:00:00,21\n',
  );
  writeFileSync(path.join(folder, 'people.json'), JSON.stringify([{ name: 'Ada', team: 'core' }, { name: 'Lin', team: 'web' }, { name: 'Sam', team: 'core' }]));
  execFileSync(makeParquet, [path.join(folder, 'sales.parquet'), '200000']);

  await withServedPage(suite.browser, scratch, { viewport: { width: 1400, height: 900 }, shot }, async ({ page }) => {
    // The wizard refuses a folder that does not exist, in the engine's words, and saves a real one.
    const view = await openSources(page);
    await view.getByRole('button', { name: 'Add source' }).click();
    const wizard = page.getByRole('dialog', { name: 'Add connection' });
    await wizard.getByTestId('wizard-connector-local').click();
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByLabel('Folder or file path').fill(path.join(scratch, 'no-such-folder'));
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Check folder' }).click();
    const refusal = wizard.getByTestId('wizard-folder-error');
    await refusal.waitFor();
    assert.ok((await refusal.innerText()).trim().length > 0);
    assert.equal(await wizard.getByTestId('wizard-folder-ok').count(), 0);
    await shot(page, 'wizard-bad-path');
    // Saving a path that fails is refused too.
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByLabel('Display name').fill('Journey files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    await wizard.getByTestId('wizard-error').getByText(/^The folder cannot be used: /).waitFor();
    assert.equal(await wizard.isVisible(), true);

    await wizard.getByTestId('wizard-back').click();
    await wizard.getByTestId('wizard-back').click();
    await wizard.getByLabel('Folder or file path').fill(folder);
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Check folder' }).click();
    await wizard.getByTestId('wizard-folder-ok').getByText('Folder readable: 3 tables found.', { exact: true }).waitFor();
    await shot(page, 'wizard-good-path');
    await wizard.getByRole('button', { name: 'Next' }).click();
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    await wizard.waitFor({ state: 'detached' });

    // A folder needs no key: the detail activates it.
    const detail = page.getByTestId('source-detail');
    await detail.getByText(`path: ${folder}`, { exact: true }).waitFor();
    await detail.getByText('NO KEY NEEDED', { exact: true }).waitFor();
    await detail.getByRole('button', { name: 'Set active' }).click();
    await detail.getByText('ACTIVE', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('connection-text').innerText(), 'Journey files');
    await shot(page, 'source-active');

    // SQL Lab: a cut result says so in one line, with the core's reason.
    let lab = await openSqlLab(page);
    const editor = lab.getByTestId('sqllab-editor');
    for (const t of ['people', 'sales', 'visits']) await lab.getByTestId('sqllab-schema').locator(`[data-table="${t}"]`).waitFor();
    await setEditorText(page, editor, 'SELECT * FROM sales;');
    await lab.getByTestId('sqllab-run').click();
    const cut = lab.getByTestId('sqllab-truncated');
    await cut.waitFor();
    assert.equal(await cut.innerText(), 'First 10,000 rows — result truncated (cap 10,000 rows)');
    await shot(page, 'truncated');

    // A table double-clicked under existing text adds a second statement; Run runs the one under the cursor.
    await setEditorText(page, editor, 'SELECT count(*) AS n FROM people;');
    await lab.getByTestId('sqllab-schema').locator('[data-table="visits"] [role="button"]').first().dblclick();
    assert.match(await editor.locator('.cm-content').innerText(), /FROM people;\nSELECT \* FROM visits LIMIT 100;$/);
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-rowcount').getByText('4 rows · 4 columns', { exact: true }).waitFor();
    assert.equal(await lab.getByTestId('sqllab-status').count(), 0);

    // Dates, date-times and times read as the core writes them; the chart's x axis is time.
    const sql = 'SELECT day, seen_at, opens_at, visits FROM visits ORDER BY day;';
    await setEditorText(page, editor, sql);
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-rowcount').getByText('4 rows · 4 columns', { exact: true }).waitFor();
    const grid = lab.getByTestId('result-grid');
    assert.deepEqual((await gridRows(grid))[0], ['2024-01-01', '2024-01-01 09:30:00', '08:00:00', '12']);
    const chart = lab.getByTestId('sqllab-chart');
    assert.equal(await chart.getAttribute('data-x-role'), 'time');
    assert.match(await chart.getAttribute('data-chart-type'), /line|area/);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="sqllab-chart"] svg path').length >= 2);
    await shot(page, 'dates-chart');

    // A SQL error is shown whole, in the explainer, with the engine's own lines.
    await setEditorText(page, editor, 'SELECT nope FROM visits;');
    await lab.getByTestId('sqllab-run').click();
    const explained = lab.getByTestId('sqllab-error').getByTestId('error-explainer');
    await explained.waitFor();
    assert.match(await explained.innerText(), /nope/);
    // In words, without the program's code, and pointing at the fault in the SQL above the message.
    assert.doesNotMatch(await explained.innerText(), /query_execution_failed/);
    await explained.getByText('At line 1, column 8 of the SQL. The message above names the column, table or value at fault.', { exact: true }).waitFor();
    assert.doesNotMatch(await lab.getByTestId('sqllab-status').innerText(), /query_execution_failed/);
    await shot(page, 'sql-error');
    await setEditorText(page, editor, sql);
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-rowcount').getByText('4 rows · 4 columns', { exact: true }).waitFor();
    assert.equal(await lab.getByTestId('sqllab-error').count(), 0);

    // Away to the code tab and to Sources, and back: text and result are as they were.
    await page.getByTestId('query-tab-byoc').click();
    await page.getByTestId('byoc').waitFor();
    // The tab's tooltip does not outlive the click, though the pointer still rests on the tab.
    await page.waitForTimeout(600);
    assert.equal(await page.getByRole('tooltip').count(), 0);
    await openSources(page);
    lab = await openSqlLab(page);
    assert.equal(await lab.getByTestId('sqllab-editor').locator('.cm-content').innerText(), sql);
    assert.deepEqual((await gridRows(lab.getByTestId('result-grid')))[0], ['2024-01-01', '2024-01-01 09:30:00', '08:00:00', '12']);

    // A reload: the source is active again, and SQL Lab opens on its text and result.
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await closeDrawer(page);
    await page.getByRole('button', { name: 'Active connection: Journey files' }).waitFor();
    assert.equal(await page.getByTestId('connection-text').innerText(), 'Journey files');
    lab = await openSqlLab(page);
    assert.equal(await lab.getByTestId('sqllab-editor').locator('.cm-content').innerText(), sql);
    await lab.getByTestId('sqllab-rowcount').getByText('4 rows · 4 columns', { exact: true }).waitFor();
    assert.deepEqual((await gridRows(lab.getByTestId('result-grid'))).length, 4);
    await shot(page, 'after-reload');

    // The notebook's cell gets the last result as its input rows; Run runs the cells.
    await page.getByTestId('query-tab-byoc').click();
    const byoc = page.getByTestId('byoc');
    await byoc.getByTestId('byoc-notebook').waitFor();
    await byoc.getByTestId('byoc-run').click();
    const output = byoc.getByTestId('notebook-cell').first().getByTestId('cell-output');
    await output.getByText(/Rows: \d+/).waitFor();
    const printed = Number(/Rows: (\d+)/.exec(await output.innerText())[1]);
    assert.ok(printed > 0, `len(input_rows) is ${printed}`);
    await shot(page, 'notebook-input-rows');

    // Home: no red error anywhere, whatever this build lacks.
    await page.getByTestId('nav-home').click();
    await page.locator('#korvu-app-shell[data-view="home"]').waitFor();
    await page.waitForTimeout(500);
    assert.equal(await page.locator('.MuiAlert-standardError, .MuiAlert-colorError').count(), 0);
    assert.equal(await page.getByText(/^Command \S+ not found$/).count(), 0);

    // The screens at two sizes, light and dark.
    for (const size of [
      { width: 1400, height: 900 },
      { width: 1920, height: 1080 },
    ]) {
      await page.setViewportSize(size);
      for (const mode of ['light', 'dark']) {
        await setTheme(page, mode);
        const tag = `${size.width}x${size.height}-${mode}`;
        await page.getByTestId('nav-home').click();
        await page.locator('#korvu-app-shell[data-view="home"]').waitFor();
        await page.waitForTimeout(300);
        await shot(page, `home-${tag}`);
        lab = await openSqlLab(page);
        await lab.getByTestId('sqllab-chart').locator('svg').first().waitFor();
        await page.waitForTimeout(300);
        await shot(page, `sqllab-${tag}`);
        await openSources(page);
        await page.waitForTimeout(300);
        await shot(page, `sources-${tag}`);
      }
    }
    await setTheme(page, 'light');
  });
});
