// The Add-source wizard and the connection dialog in a real Chromium against a
// real korvu_desktop --serve whose credential store is a real keyring (a
// private D-Bus session with gnome-keyring). A REST source is added through all
// four steps and activated with the token the keychain holds; a PostgreSQL
// source connects to a throwaway PostgreSQL server with the password the
// keychain holds, and a wrong port is explained in the dialog; the REST
// connection is edited and reconnected through the dialog. No secret ever
// reaches web storage.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer } from 'node:http';
import path from 'node:path';
import {
  artifacts, checkFinishedScreens, launchBrowserProcess, makeScratch, openShellPage, openSources, removeScratch, startPrivateKeyring, startServer, stopServer,
} from './harness.mjs';

const REST_TOKEN = 'rest-token-canary-7f3a';
const PG_PASSWORD = 'pg-password-canary-91c2';
const AWS_SECRET = 'aws-secret-canary-5d0e';

let browser;
let scratch;
let server;
let keyring;
let api;
let pg;
const seenAuth = [];

/** A loopback port nothing listens on (once the probe socket is closed). */
function freeLoopbackPort() {
  return new Promise((resolve) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port: p } = probe.address();
      probe.close(() => resolve(p));
    });
  });
}

/** A throwaway PostgreSQL 15 server (tests/support/pg_throwaway.sh) whose password is the canary. */
async function startPostgres() {
  // Its own folder under /tmp: as root the server runs as "nobody", who cannot enter the scratch folder.
  const dir = mkdtempSync(path.join(tmpdir(), 'korvu-pg-'));
  const port = await freeLoopbackPort();
  const script = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../support/pg_throwaway.sh');
  execFileSync('bash', [script, 'start', dir, String(port), PG_PASSWORD], { stdio: 'inherit' });
  execFileSync('psql', ['-h', '127.0.0.1', '-p', String(port), '-U', 'korvu', '-d', 'postgres', '-c', 'CREATE TABLE orders (id int)'], {
    env: { ...process.env, PGPASSWORD: PG_PASSWORD },
    stdio: 'ignore',
  });
  return { port, stop: () => execFileSync('bash', [script, 'stop', dir], { stdio: 'ignore' }) };
}

/** A loopback JSON API that answers only with the right bearer token. */
function startApi() {
  const srv = createServer((req, res) => {
    seenAuth.push(req.headers.authorization ?? '');
    if (req.headers.authorization !== `Bearer ${REST_TOKEN}`) {
      res.writeHead(401, { 'content-type': 'application/json' }).end('{"error":"unauthorized"}');
      return;
    }
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify({ data: [{ id: 1, name: 'Ada' }, { id: 2, name: 'Lin' }] }));
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

before(async () => {
  scratch = makeScratch('korvu-wizard-');
  keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  process.env.DBUS_SESSION_BUS_ADDRESS = keyring.address;
  // Machine credentials for the detection step of the wizard.
  Object.assign(process.env, { AWS_ACCESS_KEY_ID: 'AKIAWIZARDTEST000001', AWS_SECRET_ACCESS_KEY: AWS_SECRET, AWS_REGION: 'eu-west-2' });
  api = await startApi();
  pg = await startPostgres();
  server = await startServer(scratch);
  browser = await launchBrowserProcess();
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopServer(server?.proc);
  api?.close();
  pg?.stop();
  keyring?.stop();
  removeScratch(scratch);
});

/** A command called straight through the bridge, as the page would. */
async function core(name, args) {
  const r = await fetch(`http://127.0.0.1:${server.port}/ipc/invoke/${name}`, {
    method: 'POST',
    headers: { 'X-Korvu-Key': server.key, 'content-type': 'application/json' },
    body: JSON.stringify(args),
  });
  return r.json();
}

const apiUrl = () => `http://127.0.0.1:${api.address().port}/items`;
// Dialogs fade in; a short pause keeps the screenshots legible.
const shot = async (page, name) => {
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(artifacts, `wizard-${name}.png`) });
};

/** Everything the page keeps in web storage, IndexedDB included, as one text. */
function webStorage(page) {
  return page.evaluate(async () => {
    const out = { local: { ...localStorage }, session: { ...sessionStorage }, idb: {} };
    for (const info of (await indexedDB.databases?.()) ?? []) {
      const db = await new Promise((resolve, reject) => {
        const r = indexedDB.open(info.name);
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      for (const store of db.objectStoreNames) {
        out.idb[`${info.name}/${store}`] = await new Promise((resolve) => {
          const r = db.transaction(store).objectStore(store).getAll();
          r.onsuccess = () => resolve(r.result);
          r.onerror = () => resolve(String(r.error));
        });
      }
      db.close();
    }
    return JSON.stringify(out);
  });
}

// Failed commands are part of these flows, so the console's error lines are not problems here.
const openPage = () => openShellPage(browser, server.url, { viewport: { width: 1280, height: 860 }, consoleErrors: false });

async function run(name, body) {
  const { ctx, page, problems } = await openPage();
  try {
    await body(page);
    assert.deepEqual(problems, []);
  } catch (e) {
    await shot(page, `${name}-failure`).catch(() => {});
    throw e;
  } finally {
    await ctx.close().catch(() => {});
  }
}

test('a REST source goes through all four steps and activates with the token the keychain holds', () =>
  run('rest', async (page) => {
    const view = await openSources(page);
    await view.getByRole('button', { name: 'Add source' }).click();
    const wizard = page.getByRole('dialog', { name: 'Add connection' });
    const next = wizard.getByTestId('wizard-next');
    const back = wizard.getByTestId('wizard-back');

    // Four steps; the kind step is valid once a connector is selected (the first one is).
    assert.equal(await wizard.locator('[data-testid^="wizard-pill-"]').count(), 4);
    await wizard.getByText('Choose source kind', { exact: true }).waitFor();
    assert.equal(await back.isDisabled(), true);
    await wizard.getByLabel('Search connectors').fill('snapshot');
    assert.deepEqual(await wizard.locator('[data-testid^="wizard-connector-"]').evaluateAll((els) => els.map((e) => e.dataset.testid)), [
      'wizard-connector-rest_json',
    ]);
    await wizard.getByTestId('wizard-connector-rest_json').click();
    await shot(page, 'kind');
    await next.click();

    // Credentials: the URL is required; the token is a secret field.
    await wizard.getByText('Credentials', { exact: true }).waitFor();
    assert.equal(await next.isDisabled(), true);
    await wizard.getByTestId('wizard-field-url').fill(apiUrl());
    await wizard.getByTestId('wizard-field-jsonPointer').fill('/data');
    await wizard.getByTestId('wizard-field-tableName').fill('people');
    await wizard.getByTestId('wizard-field-bearerToken').fill(REST_TOKEN);
    assert.equal(await wizard.getByTestId('wizard-field-bearerToken').getAttribute('type'), 'password');
    await shot(page, 'credentials');
    await next.click();

    // The test step reaches the API with the URL and token entered.
    await wizard.getByText('Probe the connection', { exact: true }).waitFor();
    await wizard.getByText('Click "Run probe" to verify', { exact: false }).waitFor();
    await wizard.getByRole('button', { name: 'Run probe' }).click();
    await wizard.getByTestId('wizard-probe-ok').waitFor();
    assert.equal(seenAuth.at(-1), `Bearer ${REST_TOKEN}`);
    await wizard.getByTestId('wizard-probe-result').getByText('tables found: 1', { exact: true }).waitFor();
    assert.equal(await wizard.getByTestId('wizard-probe-error').count(), 0);
    assert.equal(await next.isDisabled(), false);
    await shot(page, 'probe');
    await next.click();

    // Name: the key follows the display name until it is edited.
    await wizard.getByText('Name & tag', { exact: true }).waitFor();
    assert.equal(await next.innerText(), 'Save connection');
    assert.equal(await next.isDisabled(), true);
    // Without a name the key falls back to the connector id and a number.
    assert.match(await wizard.getByTestId('wizard-profile-key').inputValue(), /^rest_json_\d{1,5}$/);
    await wizard.getByTestId('wizard-display-name').fill('Items API');
    assert.equal(await wizard.getByTestId('wizard-profile-key').inputValue(), 'items_api');
    // Back keeps what was entered.
    await back.click();
    await back.click();
    assert.equal(await wizard.getByTestId('wizard-field-bearerToken').inputValue(), REST_TOKEN);
    await next.click();
    await next.click();
    await shot(page, 'name');
    await next.click();

    // The secret went to the keychain first, so the profile has one.
    const detail = page.getByTestId('source-detail');
    await detail.getByText('REST API (JSON) · profile key items_api', { exact: true }).waitFor();
    await detail.getByText('SECRET OK', { exact: true }).waitFor();
    const overview = await detail.innerText();
    assert.doesNotMatch(overview, new RegExp(REST_TOKEN));
    await detail.getByText(`url: ${apiUrl()}`, { exact: true }).waitFor();

    await detail.getByRole('button', { name: 'Set active' }).click();
    await detail.getByText('ACTIVE', { exact: true }).waitFor();
    assert.equal(await page.getByTestId('connection-text').innerText(), 'Items API');
    assert.equal(seenAuth.at(-1), `Bearer ${REST_TOKEN}`);
    await shot(page, 'rest-active');
    assert.doesNotMatch(await webStorage(page), new RegExp(REST_TOKEN));
  }));

test('a PostgreSQL source connects to the test server, and a wrong port is explained in the connection dialog', () =>
  run('postgres', async (page) => {
    let view = await openSources(page);
    // A connector card opens the wizard preselected: three steps, starting at Credentials.
    await view.locator('[data-connector-id="postgres"]').getByText('Connect', { exact: true }).click();
    const wizard = page.getByRole('dialog', { name: 'Add connection' });
    // Closing discards everything; the next opening starts over.
    await wizard.getByTestId('wizard-field-host').fill('discarded.example');
    await wizard.getByRole('button', { name: 'Close wizard' }).click();
    await wizard.waitFor({ state: 'hidden' });
    await view.locator('[data-connector-id="postgres"]').getByText('Connect', { exact: true }).click();
    assert.equal(await wizard.getByTestId('wizard-field-host').inputValue(), '');
    assert.equal(await wizard.locator('[data-testid^="wizard-pill-"]').count(), 3);
    await wizard.getByTestId('wizard-banner').getByText('Connecting to', { exact: true }).waitFor();
    await wizard.getByText('Credentials', { exact: true }).waitFor();
    await wizard.getByTestId('wizard-field-host').fill('127.0.0.1');
    await wizard.getByTestId('wizard-field-port').fill(String(pg.port));
    await wizard.getByTestId('wizard-field-database').fill('postgres');
    await wizard.getByTestId('wizard-field-user').fill('korvu');
    // The probe connects with what was typed: the server's refusal is shown in
    // its words, without the password; the engine active before stays active.
    const engineBefore = (await core('get_analytical_session', {})).value.engineKind;
    const wrongPassword = 'wrong-pg-password-44b1';
    const probeWith = async (port, password) => {
      await wizard.getByTestId('wizard-field-port').fill(String(port));
      await wizard.getByTestId('wizard-field-password').fill(password);
      await wizard.getByTestId('wizard-next').click();
      await wizard.getByRole('button', { name: 'Run probe' }).click();
      await wizard.locator('[data-testid="wizard-probe-result"], [data-testid="wizard-probe-error"]').waitFor();
      const text = await wizard.getByTestId('wizard-probe-panel').innerText();
      await wizard.getByTestId('wizard-back').click();
      return text;
    };
    const refusals = [
      [pg.port, wrongPassword, /password authentication failed for user "korvu"/],
      [await freeLoopbackPort(), PG_PASSWORD, /Connection refused/],
    ];
    for (const [port, password, reason] of refusals) {
      const text = await probeWith(port, password);
      assert.match(text, reason);
      assert.doesNotMatch(text, new RegExp(`${wrongPassword}|${PG_PASSWORD}`));
    }
    await wizard.getByTestId('wizard-field-port').fill(String(pg.port));
    await wizard.getByTestId('wizard-field-password').fill(PG_PASSWORD);
    await wizard.getByTestId('wizard-next').click();
    await wizard.getByRole('button', { name: 'Run probe' }).click();
    const probed = wizard.getByTestId('wizard-probe-result');
    await probed.getByText('engine: PostgreSQL', { exact: true }).waitFor();
    await probed.getByText('tables found: 1', { exact: true }).waitFor();
    await wizard.getByTestId('wizard-probe-ok').waitFor();
    assert.doesNotMatch(await wizard.innerText(), new RegExp(PG_PASSWORD));
    assert.equal((await core('get_analytical_session', {})).value.engineKind, engineBefore);
    await shot(page, 'postgres-probe');
    await checkFinishedScreens(page, 'wizard-postgres-probe', '[data-testid="add-source-wizard"]', async (p) => {
      const v = await openSources(p);
      await v.locator('[data-connector-id="postgres"]').getByText('Connect', { exact: true }).click();
      const w = p.getByRole('dialog', { name: 'Add connection' });
      for (const [field, text] of [['host', '127.0.0.1'], ['port', String(pg.port)], ['database', 'postgres'], ['user', 'korvu'], ['password', PG_PASSWORD]])
        await w.getByTestId(`wizard-field-${field}`).fill(text);
      await w.getByTestId('wizard-next').click();
      await w.getByRole('button', { name: 'Run probe' }).click();
      await w.getByTestId('wizard-probe-ok').waitFor();
      await p.waitForTimeout(300);
    });
    // The last screen left the wizard on its probed test step, as before.
    // A setting changed after the probe is not vouched for by it.
    await wizard.getByTestId('wizard-back').click();
    await wizard.getByTestId('wizard-field-database').fill('other');
    await wizard.getByTestId('wizard-next').click();
    assert.equal(await wizard.getByTestId('wizard-probe-ok').count(), 0);
    await wizard.getByTestId('wizard-back').click();
    await wizard.getByTestId('wizard-field-database').fill('postgres');
    await wizard.getByTestId('wizard-next').click();
    await wizard.getByTestId('wizard-next').click();
    assert.match(await wizard.getByTestId('wizard-profile-key').inputValue(), /^postgres_\d{1,5}$/);
    await wizard.getByTestId('wizard-display-name').fill('Sales DB');
    await wizard.getByTestId('wizard-next').click();

    const detail = page.getByTestId('source-detail');
    await detail.getByText('SECRET OK', { exact: true }).waitFor();
    await detail.getByText(`port: ${pg.port}`, { exact: true }).waitFor();
    // Activation reads the password from the keychain and lists the server's tables.
    await detail.getByRole('button', { name: 'Set active' }).click();
    await detail.getByText('ACTIVE', { exact: true }).waitFor();
    const active = await core('get_analytical_session', {});
    assert.equal(active.value.engineKind, 'postgresql');
    assert.deepEqual(active.value.tableNames, ['orders']);
    await shot(page, 'postgres-detail');

    // The row's secret flag follows the keychain: off once the secret is deleted, on once one is saved.
    await detail.getByRole('tab', { name: 'Credentials' }).click();
    const creds = detail.getByTestId('credentials-panel');
    await creds.getByRole('button', { name: 'Delete secret' }).click();
    await creds.getByText('Credential removed from OS keychain.', { exact: true }).waitFor();
    await detail.getByText('NO SECRET', { exact: true }).waitFor();
    await creds.getByLabel('Keychain secret payload (JSON or token)').fill(JSON.stringify({ password: PG_PASSWORD }));
    await creds.getByRole('button', { name: 'Save / rotate' }).click();
    await creds.getByText('Credential saved to OS keychain.', { exact: true }).waitFor();
    await detail.getByText('SECRET OK', { exact: true }).waitFor();
    await detail.getByRole('tab', { name: 'Overview' }).click();
    await detail.getByRole('button', { name: 'Back to gallery' }).click();

    // Editing it from the manager opens the connection dialog with its values and its secret.
    view = page.getByTestId('sources-view');
    await view.getByRole('button', { name: 'Manage' }).click();
    const manager = page.getByRole('dialog', { name: 'Connection Manager' });
    await manager.locator('[data-manager-row="sales_db"]').getByRole('button', { name: 'Edit connection settings & credentials' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect data source' });
    await dialog.getByLabel('Host Endpoint').waitFor();
    assert.equal(await dialog.getByLabel('Host Endpoint').inputValue(), '127.0.0.1');
    assert.equal(await dialog.getByLabel('Database Name').inputValue(), 'postgres');
    assert.equal(await dialog.getByLabel('Username').inputValue(), 'korvu');
    const password = dialog.getByLabel('Password');
    // The stored password reaches the page only as its mask.
    await page.waitForFunction(() => [...document.querySelectorAll('input[type="password"]')].some((i) => i.value === '********'));
    assert.equal(await password.getAttribute('type'), 'password');
    assert.doesNotMatch(await page.content(), new RegExp(PG_PASSWORD));
    // The port can be cleared and retyped; it does not jump back to the default mid-edit.
    const port = dialog.getByLabel('Port', { exact: true });
    assert.equal(await port.inputValue(), String(pg.port));
    await port.fill('');
    assert.equal(await port.inputValue(), '');
    await port.pressSequentially('6543');
    assert.equal(await port.inputValue(), '6543');
    await port.fill('');
    await port.blur();
    assert.equal(await port.inputValue(), '5432');

    // The stored password belongs to the port it was saved for: left as its
    // mask, it is not sent to another one and must be entered again.
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    const explainer = dialog.getByTestId('error-explainer');
    await explainer.getByTestId('error-explainer-detail').getByText(/enter it again/).waitFor();

    // Nothing listens on the default port here: the driver's refusal is explained.
    await password.fill(PG_PASSWORD);
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    await explainer.getByTestId('error-explainer-detail').getByText(/Connection refused/).waitFor();
    await explainer.getByText('Cannot reach the host', { exact: true }).waitFor();
    await shot(page, 'postgres-dialog-error');

    // A failed test offers Retry and turns Connect into "Save anyway".
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    await explainer.getByRole('button', { name: 'Retry' }).waitFor();
    await dialog.getByRole('button', { name: 'Save anyway' }).waitFor();

    const stored = await webStorage(page);
    assert.doesNotMatch(stored, new RegExp(PG_PASSWORD));
    // Nothing is remembered from a connect that failed.
    assert.doesNotMatch(stored, /korvu_db_conn_settings_v2/);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
  }));

test('the REST connection is tested, explained when the token is wrong, and reconnected through the dialog', () =>
  run('dialog', async (page) => {
    const view = await openSources(page);
    await view.getByRole('button', { name: 'Manage' }).click();
    const manager = page.getByRole('dialog', { name: 'Connection Manager' });
    await manager.locator('[data-manager-row="items_api"]').getByRole('button', { name: 'Edit connection settings & credentials' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect data source' });
    const url = dialog.getByLabel('URL');
    await url.waitFor();
    assert.equal(await url.inputValue(), apiUrl());
    assert.equal(await dialog.getByLabel('Table name').inputValue(), 'people');
    const token = dialog.getByLabel('Bearer token (optional)');
    await page.waitForFunction(() => [...document.querySelectorAll('input[type="password"]')].some((i) => i.value === '********'));
    assert.doesNotMatch(await page.content(), new RegExp(REST_TOKEN));
    // Left as its mask, the token the keychain holds is the one used.
    await dialog.getByRole('button', { name: 'Test connection' }).click();
    await dialog.getByText('Connection works — 1 table discovered. Click Connect to save.', { exact: true }).waitFor();

    // A wrong token: the core's "HTTP 401 Unauthorized" is explained.
    await token.fill('not-the-token');
    await dialog.getByRole('button', { name: 'Tested ✓' }).click();
    const explainer = dialog.getByTestId('error-explainer');
    await explainer.getByText('Authentication failed', { exact: true }).waitFor();
    await explainer.getByText('Double-check the username, password, or token.').waitFor();
    await shot(page, 'dialog-401');

    await token.fill(REST_TOKEN);
    await explainer.getByRole('button', { name: 'Retry' }).click();
    await dialog.getByText('Connection works — 1 table discovered. Click Connect to save.', { exact: true }).waitFor();
    await dialog.getByRole('button', { name: 'Tested ✓' }).waitFor();

    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    await dialog.getByText('Connected Successfully!', { exact: true }).waitFor();
    await dialog.waitFor({ state: 'hidden' });
    assert.equal(await page.getByTestId('connection-text').innerText(), 'Items API');
    await shot(page, 'dialog-connected');

    const stored = await webStorage(page);
    assert.doesNotMatch(stored, new RegExp(REST_TOKEN));
    const remembered = JSON.parse(await page.evaluate(() => localStorage.getItem('korvu_db_conn_settings_v2')));
    assert.equal(remembered.provider, 'rest_json');
    assert.equal(remembered.restUrl, apiUrl());
  }));

test('detected machine credentials stand in for the secret fields, and the badge tells whether the keychain took them', () =>
  run('detected', async (page) => {
    const view = await openSources(page);
    await view.locator('[data-connector-id="lakehouse_aws"]').getByText('Connect', { exact: true }).click();
    const wizard = page.getByRole('dialog', { name: 'Add connection' });
    const next = wizard.getByTestId('wizard-next');
    await wizard
      .getByText('AWS credentials detected on this machine — will be stored securely in OS keychain. (Detected AWS region from env)', { exact: true })
      .waitFor();
    // The detected region fills its field; the secret fields give way to the detected credentials.
    assert.equal(await wizard.getByTestId('wizard-field-region').inputValue(), 'eu-west-2');
    assert.equal(await wizard.getByTestId('wizard-field-access_key_id').count(), 0);
    assert.equal(await next.isDisabled(), true);
    await wizard.getByTestId('wizard-field-bucket').fill('lake');
    assert.equal(await next.isDisabled(), false);
    await shot(page, 'detected');

    // Overriding asks for the keys again; going back to the detected ones does not.
    await wizard.getByRole('button', { name: 'Override' }).click();
    await wizard.getByText('Entering credentials manually. AWS system credentials were also detected on this machine.', { exact: true }).waitFor();
    await wizard.getByTestId('wizard-field-access_key_id').waitFor();
    assert.equal(await next.isDisabled(), true);
    await wizard.getByRole('button', { name: 'Use detected' }).click();
    assert.equal(await next.isDisabled(), false);
    await next.click();
    await next.click();
    await wizard.getByTestId('wizard-display-name').fill('Lake');
    await next.click();

    const detail = page.getByTestId('source-detail');
    await detail.getByText('AWS S3 Object Storage · profile key lake', { exact: true }).waitFor();
    await detail.getByText('region: eu-west-2', { exact: true }).waitFor();
    // The profile claims a secret exactly when the keychain holds one.
    const stored = await core('load_connection_credentials', { profileKey: 'lake' });
    assert.equal(stored.ok, true);
    await detail.getByText(stored.value ? 'SECRET OK' : 'NO SECRET', { exact: true }).waitFor();
    // The page learns that a key is stored, never the key.
    if (stored.value) assert.equal(JSON.parse(stored.value).secret_access_key, '********');
    assert.doesNotMatch(await page.content(), new RegExp(AWS_SECRET));
    assert.doesNotMatch(await webStorage(page), new RegExp(AWS_SECRET));
  }));
