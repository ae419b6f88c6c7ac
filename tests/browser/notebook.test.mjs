// The BYOC notebook's unsaved work in a real Chromium against a real
// korvu_desktop --serve: its cells and outputs come back after a view switch
// and a reload, and replacing it while unsaved asks first.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  fillFolderWizard,
  makeScratch,
  numberedShots,
  openSources,
  setEditorText,
  settle,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

async function openNotebook(page) {
  await page.getByTestId('nav-query').click();
  await page.locator('#korvu-app-shell[data-view="query"]').waitFor();
  await page.getByTestId('query-tab-byoc').click();
  const notebook = page.getByTestId('byoc').getByTestId('byoc-notebook');
  await notebook.waitFor();
  return notebook;
}

test('an unsaved notebook keeps its cells and outputs across Home and a reload, and leaving it asks first', async () => {
  const scratch = makeScratch('korvu-notebook-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  const shot = numberedShots('notebook');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ page }) => {
    const wizard = await fillFolderWizard(page, await openSources(page), folder, 'Shop files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    const detail = page.getByTestId('source-detail');
    await detail.getByRole('button', { name: 'Set active' }).click();
    await detail.getByText('ACTIVE', { exact: true }).waitFor();

    let notebook = await openNotebook(page);
    assert.equal(await notebook.getByTestId('notebook-unsaved').count(), 0, 'a fresh notebook has nothing to lose');
    let cell = notebook.getByTestId('notebook-cell').first();
    await setEditorText(page, cell.getByTestId('cell-editor'), 'print("kept", 6 * 7)');
    await page.keyboard.press('Shift+Enter');
    await cell.getByTestId('cell-output').getByText('kept 42').waitFor();
    await notebook.getByTestId('notebook-unsaved').waitFor();

    // Home and back: the same cell with its output.
    await page.getByTestId('nav-home').click();
    await page.getByTestId('home-view').waitFor();
    notebook = await openNotebook(page);
    cell = notebook.getByTestId('notebook-cell').first();
    assert.match(await cell.getByTestId('cell-editor').locator('.cm-content').innerText(), /print\("kept", 6 \* 7\)/);
    await cell.getByTestId('cell-output').getByText('kept 42').waitFor();

    // A reload: the same again, still unsaved.
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    notebook = await openNotebook(page);
    cell = notebook.getByTestId('notebook-cell').first();
    assert.match(await cell.getByTestId('cell-editor').locator('.cm-content').innerText(), /print\("kept", 6 \* 7\)/);
    await cell.getByTestId('cell-output').getByText('kept 42').waitFor();
    await notebook.getByTestId('notebook-unsaved').waitFor();
    await shot(page, 'after-reload');

    // "New" while unsaved asks; declining keeps the work.
    const asked = [];
    page.once('dialog', (d) => {
      asked.push(d.message());
      void d.dismiss();
    });
    await notebook.getByRole('button', { name: 'New', exact: true }).click();
    await page.waitForTimeout(200);
    assert.deepEqual(asked, ['This notebook has unsaved changes. Leave it anyway?']);
    assert.match(await cell.getByTestId('cell-editor').locator('.cm-content').innerText(), /kept/);

    // Saved, there is nothing to lose: "New" replaces it without asking.
    await notebook.getByRole('button', { name: 'Save', exact: true }).click();
    await notebook.getByTestId('notebook-id').getByText(/^#\d+$/).waitFor();
    await notebook.getByTestId('notebook-unsaved').waitFor({ state: 'detached' });
    let prompted = false;
    page.once('dialog', (d) => {
      prompted = true;
      void d.dismiss();
    });
    await notebook.getByRole('button', { name: 'New', exact: true }).click();
    await notebook.getByTestId('notebook-id').getByText('unsaved', { exact: true }).waitFor();
    assert.equal(prompted, false);
  });
});
