// Signing in with a provider in a real Chromium against a real korvu_desktop
// --serve, its keyring a private gnome-keyring and its tenant npm oidc-provider
// over https. The desktop opener is a stand-in that hands the authorization
// URL to the test, which opens it in Chromium and logs in and consents there.
// Signed in, the shell replaces the sign-in screen and the keyring holds the
// session's tokens; signed out, both are gone again.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { artifacts, closeDrawer, launchBrowserProcess, makeScratch, newTestContext, removeScratch, startPrivateKeyring, startServer, stopServer } from './harness.mjs';

const fakes = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../fakes');

let browser;
let scratch;
let server;
let keyring;
let idp;
let idpInfo;
let urlFile;

function startProvider(dir) {
  const proc = spawn('node', [path.join(fakes, 'oidc_provider.mjs'), dir], { stdio: ['ignore', 'pipe', 'ignore'] });
  return new Promise((resolve, reject) => {
    proc.once('error', reject);
    createInterface({ input: proc.stdout }).once('line', (line) => resolve({ proc, info: JSON.parse(line) }));
  });
}

/** The accounts of the identity entries in the keyring. */
function identityEntries() {
  // The listing is read from both of secret-tool's streams.
  const r = spawnSync('secret-tool', ['search', '--all', 'service', 'com.korvudb.desktop.identity'], {
    env: process.env, encoding: 'utf8',
  });
  return [...`${r.stdout}${r.stderr}`.matchAll(/^attribute\.account = (\S+)$/gm)].map((m) => m[1]);
}

async function waitForUrl() {
  for (let i = 0; i < 300; i += 1) {
    if (existsSync(urlFile)) {
      const text = readFileSync(urlFile, 'utf8').trim();
      if (text) {
        writeFileSync(urlFile, '');
        return text.split('\n').pop();
      }
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the opener was never called');
}

before(async () => {
  scratch = makeScratch('korvu-signin-');
  keyring = await startPrivateKeyring(path.join(scratch, 'keyring'));
  ({ proc: idp, info: idpInfo } = await startProvider(scratch));
  urlFile = path.join(scratch, 'opened-urls.txt');
  Object.assign(process.env, {
    DBUS_SESSION_BUS_ADDRESS: keyring.address,
    KORVUDB_AUTH0_DOMAIN: `127.0.0.1:${idpInfo.port}`,
    KORVUDB_AUTH0_CLIENT_ID: 'korvu-test',
    KORVUDB_AUTH0_CA_FILE: idpInfo.ca_file,
    KORVUDB_LOOPBACK_PORT: '0',
    KORVU_TEST_URL_FILE: urlFile,
    PATH: `${fakes}:${process.env.PATH}`,
  });
  server = await startServer(scratch);
  browser = await launchBrowserProcess();
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopServer(server?.proc);
  idp?.kill();
  keyring?.stop();
  removeScratch(scratch);
});

test('Google sign-in in the browser opens the shell; sign-out brings the sign-in screen back', async () => {
  const ctx = await newTestContext(browser, { viewport: { width: 1280, height: 800 } });
  // The provider's certificate comes from the test's own CA.
  const idpCtx = await browser.newContext({ ignoreHTTPSErrors: true });
  const page = await ctx.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  try {
    await page.goto(server.url, { waitUntil: 'load' });
    const screen = page.getByTestId('sign-in-screen');
    await screen.getByText('Sign in to continue').waitFor();
    assert.deepEqual(identityEntries(), []);

    await screen.getByRole('button', { name: /Continue with Google/ }).click();
    const authorize = await waitForUrl();
    assert.match(authorize, /[?&]connection=google-oauth2&/);

    const idpPage = await idpCtx.newPage();
    await idpPage.goto(authorize);
    await idpPage.locator('input[name="login"]').fill('alice');
    await idpPage.locator('input[name="password"]').fill('any');
    await idpPage.locator('button[type="submit"]').click();
    await idpPage.getByRole('button', { name: 'Continue' }).click();
    await idpPage.getByText('You are signed in').waitFor();
    assert.equal(await idpPage.title(), 'korvuDB — signed in');
    await idpPage.screenshot({ path: path.join(artifacts, 'signin-signed-in-page.png') });

    await page.locator('#korvu-app-shell').waitFor();
    await screen.waitFor({ state: 'detached' });
    await closeDrawer(page);
    const avatar = page.getByRole('button', { name: 'Person alice' });
    await avatar.click();
    const menu = page.getByRole('menu');
    await menu.getByText('Person alice').waitFor();
    await menu.getByText('alice@example.com').waitFor();
    await page.screenshot({ path: path.join(artifacts, 'signin-account-menu.png') });
    const entries = identityEntries();
    assert.equal(entries.length, 1);
    assert.match(entries[0], /^sess_[0-9a-f]{32}$/);

    await menu.getByText('Sign out').click();
    await page.getByTestId('sign-in-screen').waitFor();
    assert.deepEqual(identityEntries(), []);
    assert.deepEqual(problems, []);
  } catch (e) {
    await page.screenshot({ path: path.join(artifacts, 'signin-failure.png') }).catch(() => {});
    throw e;
  } finally {
    await idpCtx.close().catch(() => {});
    await ctx.close().catch(() => {});
  }
});

test('without a tenant the shell opens at once, its badge naming the variables that set one', async () => {
  const bare = makeScratch('korvu-signin-bare-');
  const saved = { domain: process.env.KORVUDB_AUTH0_DOMAIN, client: process.env.KORVUDB_AUTH0_CLIENT_ID };
  delete process.env.KORVUDB_AUTH0_DOMAIN;
  delete process.env.KORVUDB_AUTH0_CLIENT_ID;
  let bareServer;
  let ctx;
  try {
    bareServer = await startServer(bare);
    ctx = await newTestContext(browser);
    const page = await ctx.newPage();
    await page.goto(bareServer.url, { waitUntil: 'load' });
    await page.locator('#korvu-app-shell').waitFor();
    await closeDrawer(page);
    const badge = page.getByTestId('unauthenticated-badge');
    await badge.hover();
    await page
      .getByRole('tooltip')
      .getByText('No OAuth providers configured. Set KORVUDB_AUTH0_DOMAIN and KORVUDB_AUTH0_CLIENT_ID and restart to require sign-in.')
      .waitFor();
    assert.equal(await page.getByTestId('sign-in-screen').count(), 0);
  } finally {
    Object.assign(process.env, { KORVUDB_AUTH0_DOMAIN: saved.domain, KORVUDB_AUTH0_CLIENT_ID: saved.client });
    await ctx?.close().catch(() => {});
    await stopServer(bareServer?.proc);
    removeScratch(bare);
  }
});
