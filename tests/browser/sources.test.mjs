// The Sources view and the Connection Manager in a real Chromium against a real
// korvu_desktop --serve: a local folder of CSV files is registered through the
// Add-source wizard (in a browser the folder is typed as a path), made the active engine,
// found again after a reload in the manager, and removed there.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  artifacts,
  checkFinishedScreens,
  closeDrawer,
  fillFolderWizard,
  makeScratch,
  openDrawer,
  openSources,
  removeOnlyConnection,
  setEditorText,
  settle,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const suite = suiteBrowser();

const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `sources-${name}.png`) });

test('a local folder source is registered, activated, found in the manager after a reload and removed', async () => {
  const scratch = makeScratch('korvu-sources-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  writeFileSync(path.join(folder, 'customers.csv'), 'id,name\n1,Ada\n2,Lin\n');
  await withServedPage(suite.browser, scratch, { shot }, async ({ page, problems }) => {
    let view = await openSources(page);
    // The core's nine connectors, nothing saved yet.
    await view.getByTestId('sources-state').getByText('0 saved sources · 9 available', { exact: true }).waitFor();
    assert.equal(await view.getByTestId('saved-sources').count(), 0);

    const wizard = await fillFolderWizard(page, view, folder, 'Sales files');
    await shot(page, 'add');
    await wizard.getByRole('button', { name: 'Save connection' }).click();

    // Registration opens the detail of the new profile; a folder needs no secret, so it can be made active from here.
    const detail = page.getByTestId('source-detail');
    await detail.getByText('Local Files · profile key sales_files', { exact: true }).waitFor();
    await detail.getByText('NO KEY NEEDED', { exact: true }).waitFor();
    assert.equal(await detail.getByRole('button', { name: 'Set active' }).isDisabled(), false);
    await detail.getByText(`path: ${folder}`, { exact: true }).waitFor();
    const fields = detail.getByTestId('detail-fields');
    assert.equal(
      (await fields.innerText()).replace(/\s+/g, ' ').replace(/Created .* Last used/, 'Created … Last used'),
      'Provider local Workspace ws_default Created … Last used Never used Secret Not stored',
    );
    await detail.getByText('Probe the engine from the header to populate capabilities.', { exact: true }).waitFor();

    // A typed secret stays in the panel: nothing of it reaches web storage.
    await detail.getByRole('tab', { name: 'Credentials' }).click();
    const creds = detail.getByTestId('credentials-panel');
    await creds.getByText('No secret is currently stored. Add one to enable automated access.', { exact: true }).waitFor();
    assert.equal(await creds.getByRole('button', { name: 'Save / rotate' }).isDisabled(), true);
    await creds.getByLabel('Keychain secret payload (JSON or token)').fill('{"password":"s3cr3t-canary"}');
    assert.equal(await creds.getByRole('button', { name: 'Save / rotate' }).isDisabled(), false);
    const stored = await page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }]));
    assert.doesNotMatch(stored, /s3cr3t-canary/);
    await detail.getByRole('tab', { name: 'Overview' }).click();
    await detail.getByRole('button', { name: 'Back to gallery' }).click();

    // The card activates it: the engine mounts the folder and the shell shows the connection.
    view = page.getByTestId('sources-view');
    await view.getByTestId('sources-state').getByText('1 saved source · 9 available', { exact: true }).waitFor();
    const card = view.locator('[data-profile-key="sales_files"]');
    // Renaming keeps the key; Escape cancels, Enter saves.
    await card.getByRole('button', { name: 'Rename' }).click();
    await card.getByLabel('New name').fill('ignored');
    await card.getByLabel('New name').press('Escape');
    await card.getByText('Sales files', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Rename' }).click();
    await card.getByLabel('New name').fill('Sales data');
    await card.getByLabel('New name').press('Enter');
    await card.getByText('Sales data', { exact: true }).waitFor();
    await card.getByRole('button', { name: 'Set as active connection' }).click();
    await card.getByText('ACTIVE', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('connection-text').innerText(), 'Sales data');
    const chip = page.getByRole('button', { name: 'Active connection: Sales data' });
    assert.equal(await chip.getByTestId('connection-provider').innerText(), 'Local');
    await chip.getByRole('img', { name: 'Local files' }).waitFor();
    await shot(page, 'active');

    // The card's menu opens the detail; the probe describes the active engine.
    await card.getByRole('button', { name: 'More actions' }).click();
    await page.getByRole('menuitem', { name: 'View details' }).click();
    await detail.getByText('ACTIVE', { exact: true }).waitFor();
    await detail.getByRole('button', { name: 'Probe' }).click();
    const capabilities = detail.getByTestId('capabilities');
    // The engine in words; its identifier stays in the core's record.
    await capabilities.getByText('engine: Files on this machine', { exact: true }).waitFor();
    await capabilities.getByText('query language: sql', { exact: true }).waitFor();
    await capabilities.getByText('open table read: yes', { exact: true }).waitFor();
    await capabilities.getByText('hdfs probe: no', { exact: true }).waitFor();
    assert.equal(await detail.getByTestId('probe-error').count(), 0);
    // A question asked here carries the connection in view.
    const asked = page.evaluate(
      () => new Promise((resolve) => window.addEventListener('korvu:ambient-ask', (e) => resolve(e.detail), { once: true })),
    );
    await detail.getByLabel('Ask Korvu composer').fill('which tables are here?');
    await detail.getByLabel('Ask Korvu composer').press('Enter');
    assert.deepEqual(await asked, { prompt: '[local · Sales data] which tables are here?', stage: 'connect' });

    // After a reload the saved connection is still there.
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await closeDrawer(page);
    // Start-up activates the source that was active before the reload: a folder needs no secret.
    // The chip answers the keyboard as well as the mouse.
    await page.getByRole('button', { name: 'Active connection: Sales data' }).focus();
    assert.equal(await page.getByTestId('connection-text').innerText(), 'Sales data');
    await page.keyboard.press('Enter');
    const manager = page.getByRole('dialog', { name: 'Connection Manager' });
    const row = manager.locator('[data-manager-row="sales_files"]');
    await row.getByText('Sales data', { exact: true }).waitFor();
    await row.getByRole('img', { name: 'Local files' }).waitFor();
    // Escape in the rename field cancels the rename, not the manager.
    await row.getByRole('button', { name: 'Rename' }).click();
    await row.getByRole('textbox').press('Escape');
    await row.getByText('Sales data', { exact: true }).waitFor();
    assert.equal(await manager.isVisible(), true);
    await manager.getByText('1 saved connection · Secrets stored in OS keychain', { exact: true }).waitFor();
    await row.getByText(`${folder} · used just now`, { exact: true }).waitFor();
    await shot(page, 'manager');

    // Removal checks dependencies first; nothing depends on a fresh folder.
    await removeOnlyConnection(page, manager, row, (confirm) =>
      confirm.getByText('No catalog datasets depend on it. The underlying data source is not affected.', { exact: true }).waitFor(),
    );
    await manager.getByRole('button', { name: 'Done' }).click();

    view = await openSources(page);
    await view.getByTestId('sources-state').getByText('0 saved sources · 9 available', { exact: true }).waitFor();
  });
});

// The words an Arrow type name would show; the page must never say them.
const ARROW_WORDS = /\b(Utf8|LargeUtf8|Int(8|16|32|64)|UInt(8|16|32|64)|Float(32|64)|Date32|Timestamp\(|Decimal128)/;

/** Opens the active source's detail on its Tables tab and returns the tables list. */
async function openTables(page, key) {
  const view = await openSources(page);
  const card = view.locator(`[data-profile-key="${key}"]`);
  await card.getByText('ACTIVE', { exact: true }).waitFor();
  await card.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'View details' }).click();
  const detail = page.getByTestId('source-detail');
  await detail.getByRole('tab', { name: 'Tables' }).click();
  const tables = detail.getByTestId('source-tables');
  await tables.locator('[data-table="Order Lines"]').getByText('ordered_on', { exact: false }).waitFor();
  return tables;
}

test('Sources lists the active source\'s tables with SQL types, opens SQL Lab on one (quoted), and UTF-8 cells render; the chip is busy while a query runs', async () => {
  const scratch = makeScratch('korvu-tables-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'Order Lines.csv'), 'id,item,ordered_on,price\n1,tea,2024-01-05,3.50\n2,cake,2024-02-11,4.25\n');
  writeFileSync(path.join(folder, 'cities.csv'), 'city,note\n東京,寿司 🍣\nSão Paulo,café ☕\nZürich,naïve 😀\n');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ page }) => {
    // Nothing mounted: the tab says how to mount.
    let view = await openSources(page);
    const wizard = await fillFolderWizard(page, view, folder, 'Shop files');
    await wizard.getByRole('button', { name: 'Save connection' }).click();
    const detail = page.getByTestId('source-detail');
    await detail.getByRole('tab', { name: 'Tables' }).click();
    await detail.getByTestId('source-tables-inactive').waitFor();
    await detail.getByRole('button', { name: 'Set active' }).click();
    await detail.getByText('ACTIVE', { exact: true }).waitFor();
    const tables = detail.getByTestId('source-tables');
    const order = tables.locator('[data-table="Order Lines"]');
    await order.getByText('ordered_on DATE', { exact: true }).waitFor();
    const text = await tables.innerText();
    for (const want of ['id BIGINT', 'item VARCHAR', 'price DOUBLE', 'city VARCHAR']) assert.ok(text.includes(want), `${want} in ${text}`);
    assert.doesNotMatch(text, ARROW_WORDS);
    await shot(page, 'tables');

    // Query opens SQL Lab with the table's first rows, its name quoted as an identifier.
    await order.getByRole('button', { name: 'Query' }).click();
    await page.locator('#korvu-app-shell[data-view="query"][data-explore-tab="sql"]').waitFor();
    assert.equal(await page.locator('#korvu-app-shell').getAttribute('data-sql-text'), 'SELECT * FROM "Order Lines" LIMIT 100');
    const lab = page.getByTestId('sqllab');
    const editor = lab.getByTestId('sqllab-editor');
    assert.match(await editor.locator('.cm-content').innerText(), /SELECT \* FROM "Order Lines" LIMIT 100/);
    await lab.getByTestId('sqllab-run').click();
    await lab.getByTestId('sqllab-rowcount').getByText('2 rows · 4 columns', { exact: true }).waitFor();
    // The schema browser reads SQL words too.
    assert.doesNotMatch(await lab.getByTestId('sqllab-schema').innerText(), ARROW_WORDS);

    // The status chip is busy while a query runs, and ready again after.
    const chip = page.getByTestId('status-chip');
    assert.equal(await chip.innerText(), 'Ready');
    await setEditorText(page, editor, 'SELECT count(*) FROM range(1000000) a, range(1000000) b;');
    await lab.getByTestId('sqllab-run').click();
    await chip.getByText('Working', { exact: true }).waitFor();
    await shot(page, 'chip-working');
    await lab.getByTestId('sqllab-cancel').click();
    await chip.getByText('Ready', { exact: true }).waitFor();

    // Accents, CJK and emoji arrive as themselves.
    await setEditorText(page, editor, 'SELECT * FROM cities ORDER BY city;');
    await lab.getByTestId('sqllab-run').click();
    const grid = lab.getByTestId('result-grid');
    await grid.getByText('東京', { exact: true }).waitFor();
    const cells = await grid.locator('tbody td').allTextContents();
    for (const want of ['São Paulo', 'café ☕', '寿司 🍣', 'naïve 😀', 'Zürich']) assert.ok(cells.includes(want), `${want} in ${cells}`);
    await grid.screenshot({ path: path.join(artifacts, 'sources-utf8-grid.png') });

    await checkFinishedScreens(page, 'sources-tables', '[data-testid="source-tables"]', async (p) => {
      await openTables(p, 'shop_files');
    });
  });
});

test('a folder mounted from the drawer counts as a source and lists its tables in Sources', async () => {
  const scratch = makeScratch('korvu-mounted-');
  const folder = path.join(scratch, 'fixture');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'sales.csv'), 'region,amount\nnorth,10\nsouth,32\n');
  writeFileSync(path.join(folder, 'customers.csv'), 'id,name\n1,Ada\n2,Lin\n');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ page }) => {
    const view = await openSources(page);
    await view.getByTestId('sources-state').getByText('0 saved sources · 9 available', { exact: true }).waitFor();
    const drawer = await openDrawer(page);
    await drawer.getByLabel('Local folder').fill(folder);
    await drawer.getByRole('button', { name: 'Mount Directory' }).click();
    await drawer.getByText('sales', { exact: true }).waitFor();
    await closeDrawer(page);
    // One source (the folder), not two tables.
    await page.getByTestId('status-strip').getByTestId('status-sources').getByText('1 source', { exact: true }).waitFor();
    // The folder is what is connected, named by its last folder.
    assert.equal(await page.getByTestId('connection-text').innerText(), 'fixture');
    await view.getByTestId('sources-state').getByText('0 saved sources · 1 mounted folder · 9 available', { exact: true }).waitFor();
    const mounted = view.getByTestId('mounted-folder');
    await mounted.getByText(folder, { exact: true }).waitFor();
    await mounted.locator('[data-table="customers"]').getByText('name VARCHAR', { exact: true }).waitFor();
    await mounted.locator('[data-table="sales"]').getByText('amount BIGINT', { exact: true }).waitFor();
    await shot(page, 'mounted-folder');
    // "Profile" opens the profile view on that table.
    await mounted.locator('[data-table="sales"]').getByRole('button', { name: 'Profile' }).click();
    await page.locator('#korvu-app-shell[data-view="profile"]').waitFor();
    await page.getByTestId('profile-view').getByRole('complementary', { name: 'Datasets' }).locator('[data-table="sales"][aria-current="true"]').waitFor();
  });
});
