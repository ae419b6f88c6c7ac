// The graph lens, the schema glance, the data dictionary and the lakehouse and
// MCP settings panels in a real Chromium against korvu_desktop --serve, on a
// folder of CSV and Parquet files. What the page sends is read from its
// /ipc/invoke requests; what the core kept is asked of the core.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import {
  activateFolderSource,
  callCore,
  checkFinishedScreens,
  makeScratch,
  numberedShots,
  startPrivateKeyring,
  suiteBrowser,
  withServedPage,
} from './harness.mjs';

const makeParquet = process.env.KORVU_MAKE_PARQUET;

const suite = suiteBrowser();

function shopFolder(scratch) {
  const folder = path.join(scratch, 'shop');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'Orders.csv'), 'id,customer_id,amount\n1,10,9.5\n2,11,20\n');
  writeFileSync(path.join(folder, 'customers.csv'), 'id,name\n10,Ada\n11,Lin\n');
  assert.ok(makeParquet, 'KORVU_MAKE_PARQUET must name the Parquet helper');
  execFileSync(makeParquet, [path.join(folder, 'events.parquet'), '20']);
  return folder;
}

// Matches a request, or the response to one, for the named command.
const invoked = (name) => (r) => {
  const request = typeof r.request === 'function' ? r.request() : r;
  return request.url().endsWith(`/ipc/invoke/${name}`) && request.method() === 'POST';
};
const sentArgs = async (page, name, act) => {
  const request = page.waitForRequest(invoked(name));
  await act();
  return (await request).postDataJSON();
};
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

async function preference(server, name) {
  const list = await callCore(server, 'list_workspace_preferences');
  assert.equal(list.ok, true, list.error);
  return list.value.find((p) => p.name === name) ?? null;
}

/**
 * Resolves once the page has read the preferences after a start-up activation:
 * the glance's answer to the new connection is then on screen.
 */
function glanceDecided(page) {
  return new Promise((resolve) => {
    let activated = false;
    const on = async (r) => {
      if (invoked('activate_profile')(r)) activated = true;
      else if (activated && invoked('list_workspace_preferences')(r)) {
        page.off('response', on);
        await r.finished();
        resolve();
      }
    };
    page.on('response', on);
  });
}

test('the schema glance registers bronze datasets once per workspace; G opens the lens; the dictionary keeps one row per term', async () => {
  const scratch = makeScratch('korvu-graph-');
  const folder = shopFolder(scratch);
  const shot = numberedShots('graph');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 }, schemaGlance: true }, async ({ server, page }) => {
    const glance = page.getByRole('dialog', { name: 'Your schema, at a glance' });
    // No connection yet: nothing to glance at.
    assert.equal(await glance.count(), 0);

    await activateFolderSource(page, folder, 'Shop', 'shop');
    await glance.waitFor();
    const lens = glance.getByTestId('graph-lens');
    assert.equal(await lens.getAttribute('data-lens-mode'), 'schema');
    await lens.locator('[data-node-key="table:Orders"]').waitFor();
    await lens.locator('[data-node-key="column:Orders.customer_id"]').waitFor();
    // Locked and compact: no mode tabs, no inspector.
    assert.equal(await glance.getByRole('tab').count(), 0);
    assert.equal(await glance.getByRole('complementary', { name: 'Node inspector' }).count(), 0);
    await checkFinishedScreens(page, 'graph-glance', '[role="dialog"]', async () => {
      await glance.waitFor();
      await lens.locator('[data-node-key="table:Orders"]').waitFor();
    });

    await glance.getByRole('button', { name: 'Register all as bronze' }).click();
    await glance.getByText('Registered 3 new bronze datasets.', { exact: true }).waitFor();
    // Past the canvas's own zoom buttons, Done is the one way on.
    assert.deepEqual((await glance.getByRole('button').allInnerTexts()).filter((t) => t.trim()), ['Done']);
    await shot(page, 'glance-registered');
    await glance.getByRole('button', { name: 'Done' }).click();
    await glance.waitFor({ state: 'detached' });
    const datasets = await callCore(server, 'list_catalog_datasets', { limit: 50, layer: 'bronze' });
    assert.deepEqual(datasets.value.map((d) => d.name).sort(), ['Orders', 'customers', 'events']);
    const flag = await preference(server, 'schema_reveal_dismissed');
    assert.equal(JSON.parse(flag.payload).dismissed, true);

    // Dismissed in this workspace: the reconnection at start-up does not bring it back.
    let decided = glanceDecided(page);
    await page.reload({ waitUntil: 'load' });
    await decided;
    await frames(page);
    assert.equal(await glance.count(), 0, 'the glance came back after it was dismissed');

    // With the flag gone it opens again, and the tables are already in the catalog.
    assert.equal((await callCore(server, 'delete_workspace_preference', { id: flag.id })).ok, true);
    decided = glanceDecided(page);
    await page.reload({ waitUntil: 'load' });
    await decided;
    await glance.getByRole('button', { name: 'Register all as bronze' }).click();
    await glance.getByText('Registered 0 new bronze datasets · 3 already in catalog.', { exact: true }).waitFor();
    await glance.getByRole('button', { name: 'Done' }).click();
    await glance.waitFor({ state: 'detached' });

    // G opens the lens on the catalog graph (on the home stage without a "from"); Escape closes it.
    const overlay = page.getByRole('dialog', { name: 'Graph lens' });
    await page.locator('body').press('g');
    await overlay.waitFor();
    await overlay.getByText('Graph lens', { exact: true }).waitFor();
    assert.equal(await overlay.getByRole('tab', { name: 'Impact' }).getAttribute('aria-selected'), 'true');
    await overlay.locator('[data-node-key="catalog_dataset:ds_orders"]').waitFor();
    await page.keyboard.press('Escape');
    await overlay.waitFor({ state: 'detached' });

    // Typed into a field, g is a letter.
    await page.keyboard.press('Control+k');
    const search = page.getByPlaceholder('Search workspaces, actions, or recent tables…');
    await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
    await page.keyboard.type('g');
    assert.equal(await search.inputValue(), 'g');
    await frames(page);
    assert.equal(await overlay.count(), 0);
    await page.keyboard.press('Escape');

    // From another stage, the lens says which. The schema graph: pinning "Orders"
    // stores the lower-cased name, and G closes the lens again.
    await page.getByTestId('nav-model').click();
    await page.locator('#korvu-app-shell[data-view="model"]').waitFor();
    await page.locator('body').press('g');
    await overlay.getByText('Graph lens · from Model', { exact: true }).waitFor();
    await overlay.getByRole('tab', { name: 'Schema' }).click();
    await overlay.getByTestId('lens-summary').getByText(/^3 tables · \d+ columns · \d+ inferred FKs · engine /).waitFor();
    await overlay.locator('[data-node-key="table:Orders"]').click();
    const inspector = overlay.getByRole('complementary', { name: 'Node inspector' });
    await inspector.getByText('column_count', { exact: true }).waitFor();
    const saved = await sentArgs(page, 'save_workspace_preference', () => inspector.getByRole('button', { name: 'Pin for next draft' }).click());
    assert.deepEqual(saved, { name: 'nl_pipeline_pinned_tables', payload: '{"tables":["orders"]}' });
    await inspector.getByRole('button', { name: 'Pinned' }).waitFor();
    await shot(page, 'lens-schema-pinned');
    assert.equal((await preference(server, 'nl_pipeline_pinned_tables')).payload, '{"tables":["orders"]}');
    await page.locator('body').press('g');
    await overlay.waitFor({ state: 'detached' });
    await checkFinishedScreens(page, 'graph-lens', '[role="dialog"]', async () => {
      await page.locator('body').press('g');
      await overlay.getByRole('tab', { name: 'Schema' }).click();
      await overlay.locator('[data-node-key="table:Orders"]').click();
      // Pins read back from the core after the reload.
      await overlay.getByRole('complementary', { name: 'Node inspector' }).getByRole('button', { name: 'Pinned' }).waitFor();
    });
    await page.locator('body').press('g');
    await overlay.waitFor({ state: 'detached' });

    // The data dictionary: the same term replaces its definition; a term of blanks is a term.
    const openDictionary = async () => {
      await page.getByRole('banner').getByRole('button', { name: 'Data dictionary' }).click();
      const d = page.getByRole('dialog', { name: 'Business Data Dictionary' });
      await d.waitFor();
      return d;
    };
    let dictionary = await openDictionary();
    await dictionary.getByText('No definitions saved yet.', { exact: true }).waitFor();
    const term = dictionary.getByLabel('Term / Metric Name');
    const definition = dictionary.getByLabel('SQL Definition / Business Logic');
    const save = dictionary.getByRole('button', { name: 'Save' });
    const rows = dictionary.getByTestId('dictionary-entry');
    const add = async (t, d) => {
      await term.fill(t);
      await definition.fill(d);
      await save.click();
      await dictionary.getByText(d, { exact: true }).waitFor();
      // The form is cleared once the save is answered: wait for that rather
      // than read it once (a loaded machine once read it still filled).
      for (let tries = 0; (await term.inputValue()) !== ''; tries++) {
        assert.ok(tries < 100, 'the term field clears after a save');
        await page.waitForTimeout(50);
      }
    };
    await add('Active Users', 'users with a login in 30 days');
    await add('Active Users', 'login_date >= current_date - 30');
    assert.equal(await rows.count(), 1);
    assert.equal(await dictionary.getByText('users with a login in 30 days', { exact: true }).count(), 0);
    await term.fill('   ');
    assert.equal(await save.isDisabled(), true, 'a term without a definition saves');
    await add('   ', 'blanks are a term');
    assert.equal(await rows.count(), 2);
    const stored = await callCore(server, 'get_knowledge');
    assert.deepEqual(stored.value.map((r) => r.term).sort(), ['   ', 'Active Users']);
    await rows.filter({ hasText: 'Active Users' }).getByRole('button', { name: 'delete' }).click();
    await dictionary.getByText('Active Users', { exact: true }).waitFor({ state: 'detached' });
    assert.equal(await rows.count(), 1);
    await shot(page, 'dictionary');
    await dictionary.getByRole('button', { name: 'Close' }).click();
    await checkFinishedScreens(page, 'graph-dictionary', '[role="dialog"]', async () => {
      dictionary = await openDictionary();
      await dictionary.getByText('blanks are a term', { exact: true }).waitFor();
    });
  });
});

async function openSettingsTab(page, tab) {
  await page.getByRole('banner').getByRole('button', { name: 'Settings' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: tab }).click();
  return dialog;
}

const storageDump = (page) =>
  page.evaluate(() => {
    const all = [];
    for (const s of [window.localStorage, window.sessionStorage]) for (let i = 0; i < s.length; i += 1) all.push(`${s.key(i)}=${s.getItem(s.key(i))}`);
    return all.join('\n');
  });

test('lakehouse catalogs live in the active workspace and their tokens only reach the core; the MCP panel shows a working address', async () => {
  const scratch = makeScratch('korvu-lakehouse-');
  const keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  const shot = numberedShots('lakehouse');
  const token = 'dapi-never-in-the-page-store';
  try {
    await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 }, env: { DBUS_SESSION_BUS_ADDRESS: keyring.address } }, async ({ server, page }) => {
      const workspace = (await callCore(server, 'get_active_workspace_id')).value;
      assert.ok(workspace && workspace !== 'default', `active workspace: ${workspace}`);
      const dialog = await openSettingsTab(page, 'Lakehouse');
      const panel = dialog.getByTestId('lakehouse-panel');
      await panel.getByText('No catalog configurations yet. Add one to enable auto-publish from pipelines.', { exact: true }).waitFor();
      const editor = page.getByRole('dialog', { name: /^(Add lakehouse catalog|Edit .*)$/ });
      const upsert = async (act) => (await sentArgs(page, 'upsert_lakehouse_catalog_config', act)).args;
      const row = (name) => panel.locator(`[data-testid="lakehouse-row"][data-name="${name}"]`);

      // Glue with only its region.
      await panel.getByRole('button', { name: 'Add catalog' }).click();
      await editor.getByLabel('Name').fill(' glue_prod ');
      assert.equal(await editor.getByLabel('AWS region').inputValue(), 'us-east-1');
      let args = await upsert(() => editor.getByRole('button', { name: 'Save' }).click());
      assert.deepEqual(args, { workspace_id: workspace, name: 'glue_prod', kind: 'glue', config_json: '{"region":"us-east-1"}', secret_payload: null });
      await row('glue_prod').getByText('region: us-east-1', { exact: true }).waitFor();
      await row('glue_prod').getByText('No secret', { exact: true }).waitFor();

      // Unity with a token: stored by the core, shown as "Secret".
      await panel.getByRole('button', { name: 'Add catalog' }).click();
      await editor.getByLabel('Name').fill('unity_main');
      await editor.getByLabel('Kind').click();
      await page.getByRole('option', { name: 'Databricks Unity' }).click();
      await editor.getByLabel('Workspace URL').fill('https://dbc-test.cloud.databricks.com');
      await editor.getByLabel('Personal Access Token').fill(token);
      args = await upsert(() => editor.getByRole('button', { name: 'Save' }).click());
      assert.equal(args.secret_payload, token);
      await row('unity_main').getByText('Secret', { exact: true }).waitFor();
      assert.equal((await callCore(server, 'list_lakehouse_catalog_configs', { workspaceId: workspace })).value.length, 2);
      assert.deepEqual((await callCore(server, 'list_lakehouse_catalog_configs', { workspaceId: 'default' })).value, []);

      // Untouched, the stored token stays; the first keystroke starts a new one; cleared, it goes.
      await row('unity_main').click();
      const secret = editor.getByLabel('Personal Access Token');
      assert.equal(await secret.inputValue(), '••••••••');
      assert.equal(await editor.getByLabel('Name').isDisabled(), true);
      args = await upsert(() => editor.getByRole('button', { name: 'Save' }).click());
      assert.equal(args.secret_payload, null);
      await row('unity_main').getByText('Secret', { exact: true }).waitFor();
      await row('unity_main').getByRole('button', { name: 'Edit' }).click();
      await secret.press('End');
      await secret.press('x');
      assert.equal(await secret.inputValue(), 'x');
      await secret.press('Backspace');
      await editor.getByText('Stored in your OS keychain.', { exact: true }).waitFor();
      args = await upsert(() => editor.getByRole('button', { name: 'Save' }).click());
      assert.equal(args.secret_payload, '');
      await row('unity_main').getByText('No secret', { exact: true }).waitFor();
      assert.equal((await storageDump(page)).includes(token), false, 'the token is in web storage');

      // BigLake takes its location default, and cannot be saved without one.
      await panel.getByRole('button', { name: 'Add catalog' }).click();
      await editor.getByLabel('Name').fill('lake_eu');
      await editor.getByLabel('Kind').click();
      await page.getByRole('option', { name: 'GCP BigLake' }).click();
      assert.equal(await editor.getByLabel('Location').inputValue(), 'us-central1');
      await editor.getByLabel('GCP project ID').fill('proj');
      await editor.getByLabel('BigLake catalog ID').fill('cat');
      await editor.getByLabel('Location').fill('');
      assert.equal(await editor.getByRole('button', { name: 'Save' }).isDisabled(), true);
      await shot(page, 'biglake-no-location');
      await editor.getByRole('button', { name: 'Cancel' }).click();
      await editor.waitFor({ state: 'detached' });

      // Deleting asks first, in the catalog's own words.
      await row('glue_prod').getByRole('button', { name: 'Delete' }).click();
      const confirm = page.getByRole('dialog', { name: 'Delete catalog?' });
      await confirm.getByText(/\(AWS Glue\) will be removed\. The associated keychain entry is wiped too\./).waitFor();
      await confirm.getByRole('button', { name: 'Delete' }).click();
      await row('glue_prod').waitFor({ state: 'detached' });

      // The MCP address answers an MCP client, and the snippet names the server.
      await dialog.getByRole('tab', { name: 'MCP Server' }).click();
      const mcp = dialog.getByTestId('mcp-panel');
      const status = (await callCore(server, 'mcp_server_status')).value;
      await mcp.getByText(`Listening on port ${status.port}`, { exact: true }).waitFor();
      const url = await mcp.getByTestId('mcp-url').innerText();
      assert.equal(url, status.url);
      const snippet = JSON.parse(await mcp.getByTestId('mcp-snippet').innerText());
      assert.equal(snippet.mcpServers.korvudb.url, url);
      const init = await fetch(url, {
        method: 'POST',
        headers: { accept: 'application/json, text/event-stream', 'content-type': 'application/json' },
        body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'graph-test', version: '1' } } }),
      });
      assert.equal(init.status, 200);
      assert.match(await init.text(), /"id":1,"result":/);
      await shot(page, 'mcp');

      for (const tab of ['Lakehouse', 'MCP Server']) {
        await checkFinishedScreens(page, `settings-${tab === 'Lakehouse' ? 'lakehouse' : 'mcp'}`, '[role="dialog"]', async () => {
          const d = await openSettingsTab(page, tab);
          await d.getByText(tab === 'Lakehouse' ? 'unity_main' : 'Server URL', { exact: true }).waitFor();
        });
      }
    });
  } finally {
    keyring.stop();
  }
});

test('an MCP port taken by another program reads as not running', async () => {
  const blocker = net.createServer();
  await new Promise((r) => blocker.listen(0, '127.0.0.1', r));
  const port = blocker.address().port;
  const scratch = makeScratch('korvu-mcp-taken-');
  try {
    await withServedPage(suite.browser, scratch, { shot: numberedShots('mcp-taken'), viewport: { width: 1400, height: 900 }, env: { KORVUDB_MCP_PORT: String(port) } }, async ({ page }) => {
      const dialog = await openSettingsTab(page, 'MCP Server');
      await dialog.getByTestId('mcp-port-chip').getByText(`Not running (port ${port})`, { exact: true }).waitFor();
    });
  } finally {
    blocker.close();
  }
});
