// Start-up shared by the browser tests: a korvu_desktop --serve process with a
// throw-away home and data folder, and a headless Chromium with its own profile.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const artifacts = path.resolve(here, '../artifacts');
export const binary = process.env.KORVU_DESKTOP_BIN;
export const chromiumPath = process.env.KORVU_CHROMIUM || '/usr/bin/chromium';

/** A fresh scratch folder with empty home/ and data/ inside, and the artifacts folder. */
export function makeScratch(prefix) {
  const scratch = mkdtempSync(path.join(tmpdir(), prefix));
  mkdirSync(path.join(scratch, 'home'));
  mkdirSync(path.join(scratch, 'data'));
  mkdirSync(artifacts, { recursive: true });
  return scratch;
}

export function removeScratch(scratch) {
  if (scratch) rmSync(scratch, { recursive: true, force: true });
}

/**
 * Starts `korvu_desktop --serve --port 0` on the scratch folder and resolves once
 * it prints its serving line. `log()` returns what the process wrote so far.
 * `env` adds to or overrides the server's environment (endpoint variables, a bus).
 * Like the introductions of the page (`SEEN_INTRODUCTIONS`), the schema glance
 * that follows a new connection counts as seen in the active workspace, once the
 * knowledge base is open, unless `schemaGlance` is true.
 */
export function startServer(scratch, { timeoutMs = 60_000, env = {}, schemaGlance = false } = {}) {
  let appLog = '';
  let served = null;
  let kbOpen = false;
  const log = () => appLog;
  return new Promise((resolve, reject) => {
    if (!binary) {
      reject(new Error('KORVU_DESKTOP_BIN must name the korvu_desktop binary'));
      return;
    }
    const proc = spawn(binary, ['--serve', '--port', '0'], {
      env: {
        ...process.env,
        HOME: path.join(scratch, 'home'),
        KORVU_DATA_DIR: path.join(scratch, 'data'),
        XDG_DATA_HOME: path.join(scratch, 'home', '.local', 'share'),
        KORVUDB_LOG: 'info',
        NO_COLOR: '1',
        // Every app under test takes a free port for its MCP server: two on
        // the default port would clash.
        KORVUDB_MCP_PORT: '0',
        ...env,
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const timer = setTimeout(() => reject(new Error(`no serving line within ${timeoutMs / 1000} s; log:\n${appLog}`)), timeoutMs);
    proc.stderr.on('data', (d) => (appLog += d));
    proc.on('error', (e) => {
      clearTimeout(timer);
      reject(new Error(`korvu_desktop could not be started: ${e.message}`));
    });
    proc.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`korvu_desktop exited with ${code} before serving; log:\n${appLog}`));
    });
    const ready = async () => {
      if (!served || (!schemaGlance && !kbOpen)) return;
      const server = served;
      served = null;
      clearTimeout(timer);
      proc.removeAllListeners('exit');
      proc.removeAllListeners('error');
      if (!schemaGlance) {
        const r = await callCore(server, 'save_workspace_preference', { name: 'schema_reveal_dismissed', payload: '{"dismissed":true}' });
        if (!r.ok) return reject(new Error(`marking the schema glance as seen failed: ${r.error}`));
      }
      resolve(server);
    };
    const lines = createInterface({ input: proc.stdout });
    lines.on('line', (line) => {
      const m = /^Korvudb is serving (http:\/\/127\.0\.0\.1:(\d+)\/#k=([A-Za-z0-9_-]+))$/.exec(line);
      if (!m) {
        appLog += `[stdout] ${line}\n`;
        if (line === 'Knowledge base initialized successfully.') {
          kbOpen = true;
          void ready();
        }
        return;
      }
      served = { proc, url: m[1], port: Number(m[2]), key: m[3], log };
      void ready();
    });
  });
}

/** TERM, then KILL after five seconds; resolves once the process is gone. */
export async function stopServer(proc) {
  if (!proc || proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((r) => proc.once('exit', r));
  proc.kill('SIGTERM');
  const t = setTimeout(() => proc.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(t);
}

const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/**
 * Storage every suite starts from unless it asks for a fresh start: the
 * first-run and onboarding dialogs count as seen, so they do not cover the
 * screens other suites test. Set only where the key is absent, so a page that
 * changes them keeps its own values across reloads.
 */
export const SEEN_INTRODUCTIONS = { korvu_first_run: 'false', korvu_onboarding_dismissed_v1: '1' };
// The frame ticks the pipeline scheduler every minute; in a test that would
// start scheduled pipelines at moments the test does not choose. Tests get an
// hour between ticks unless they set a shorter one (the tick at start and the
// one after a schedule is saved still happen).
export const SCHEDULER_TICK_SETTING = 'korvu_scheduler_tick_ms';
const TEST_STORAGE = { ...SEEN_INTRODUCTIONS, [SCHEDULER_TICK_SETTING]: '3600000' };

async function presetStorage(ctx, fresh) {
  if (fresh) return;
  await ctx.addInitScript((values) => {
    try {
      for (const [k, v] of Object.entries(values)) if (window.localStorage.getItem(k) === null) window.localStorage.setItem(k, v);
    } catch {
      /* a page without storage shows the dialogs */
    }
  }, TEST_STORAGE);
}

/** A headless Chromium whose profile lives in `userDataDir`. */
export async function launchBrowser(userDataDir, { viewport = { width: 1280, height: 800 }, colorScheme, fresh = false } = {}) {
  const ctx = await chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args: chromiumArgs,
    viewport,
    ...(colorScheme ? { colorScheme } : {}),
  });
  await presetStorage(ctx, fresh);
  ctx.setDefaultTimeout(STEP_TIMEOUT);
  ctx.setDefaultNavigationTimeout(STEP_TIMEOUT);
  return ctx;
}

/** A headless Chromium for tests that want contexts of their own (`browser.newContext()`), each with empty storage. */
export function launchBrowserProcess() {
  return chromium.launch({ executablePath: chromiumPath, headless: true, args: chromiumArgs });
}

/**
 * One Chromium for a test file: started before its first test and closed after
 * its last. Call at the file's top level; read `.browser` inside the tests.
 */
export function suiteBrowser() {
  const suite = { browser: undefined };
  before(async () => {
    suite.browser = await launchBrowserProcess();
  });
  after(async () => {
    await suite.browser?.close().catch(() => {});
  });
  return suite;
}

/**
 * The AWS compute fake (EMR Serverless and Glue JSON actions, SigV4 checked
 * with this key pair) on a free loopback port; `stop()` ends it.
 */
export async function startAwsComputeFake(keyId, secret) {
  const proc = spawn(process.execPath, [path.join(here, '..', 'fakes', 'aws_compute_fake.mjs'), '0', keyId, secret], { stdio: ['ignore', 'pipe', 'inherit'] });
  const first = await new Promise((resolve, reject) => {
    createInterface({ input: proc.stdout }).once('line', resolve);
    proc.once('error', (e) => reject(new Error(`aws_compute_fake could not be started: ${e.message}`)));
  });
  const m = /^listening (\d+)$/.exec(first);
  if (!m) throw new Error(`aws_compute_fake said: ${first}`);
  const url = `http://127.0.0.1:${m[1]}`;
  return {
    url,
    requests: async () => (await fetch(`${url}/_requests`)).json(),
    stop: () =>
      new Promise((resolve) => {
        if (proc.exitCode !== null) return resolve();
        proc.once('exit', resolve);
        proc.kill('SIGTERM');
      }),
  };
}

/** Waits until the shell has drawn and its first round trip to the core is answered. */
export async function settle(page) {
  await page.locator('#korvu-app-shell').waitFor();
  await page.getByTestId('greet-answer').waitFor({ state: 'attached' });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

/** Closes the data setup drawer when it is open. */
export async function closeDrawer(page) {
  const drawer = page.getByText('Data Connections', { exact: true });
  await page.waitForTimeout(0);
  // A button that disables itself while it works (Mount Directory) drops the focus to the page
  // body until the drawer's focus trap takes it back; an Escape in that gap reaches nobody, so
  // press again until the drawer goes.
  for (let attempt = 0; attempt < 20 && (await drawer.isVisible()); attempt += 1) {
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'hidden', timeout: 2000 }).catch(() => {});
  }
  await drawer.waitFor({ state: 'hidden' });
}

/** Opens the Sources view (the data setup drawer stays closed) and returns it. */
export async function openSources(page) {
  await page.getByTestId('nav-connect').click();
  await page.locator('#korvu-app-shell[data-view="connect"]').waitFor();
  return page.getByTestId('sources-view');
}

/** Opens the data setup drawer from its top-bar button and returns it. */
export async function openDrawer(page) {
  await page.getByRole('button', { name: 'Show data setup' }).click();
  const drawer = page.getByTestId('data-setup-drawer');
  await drawer.getByText('Data Connections', { exact: true }).waitFor();
  return drawer;
}

/**
 * How long one step (a load, a click, an answer) may take. Generous because
 * the browser suites share the machine with the whole unit suite under
 * `ctest -j`, where a cold page load of the bundle can take many seconds.
 */
export const STEP_TIMEOUT = 45_000;

/**
 * A browser context with empty storage (but for the introductions counted as
 * seen, unless `fresh`), a system scheme (light by default) and the step timeout.
 */
export async function newTestContext(browser, { viewport = { width: 1280, height: 800 }, fresh = false, colorScheme = 'light' } = {}) {
  const ctx = await browser.newContext({ viewport, colorScheme });
  await presetStorage(ctx, fresh);
  ctx.setDefaultTimeout(STEP_TIMEOUT);
  ctx.setDefaultNavigationTimeout(STEP_TIMEOUT);
  return ctx;
}

/**
 * A new browser context on the served page, settled with the drawer closed;
 * `problems` collects page errors and (unless `consoleErrors` is false)
 * console errors.
 */
export async function openShellPage(browser, url, { viewport = { width: 1280, height: 800 }, consoleErrors = true } = {}) {
  const ctx = await newTestContext(browser, { viewport });
  const page = await ctx.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  if (consoleErrors) page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  await page.goto(url, { waitUntil: 'load' });
  await settle(page);
  await closeDrawer(page);
  return { ctx, page, problems };
}

/**
 * Serves the scratch folder (with `env` added to the server's environment,
 * and the schema glance shown after a connection only when `schemaGlance`)
 * and runs `body({ server, page, problems })` on a settled page; afterwards the page must have reported no problem and the
 * core's log no error. On a failure each open page is saved as
 * `shot(page, 'failure')`. The server, the browser context and the scratch
 * folder always go.
 */
export async function withServedPage(browser, scratch, { viewport, shot, env, schemaGlance }, body) {
  let server;
  let ctx;
  try {
    server = await startServer(scratch, { env, schemaGlance });
    let page, problems;
    ({ ctx, page, problems } = await openShellPage(browser, server.url, { viewport }));
    await body({ server, page, problems });
    assert.deepEqual(problems, []);
    assert.doesNotMatch(server.log(), /\bERROR\b|panicked/);
  } catch (e) {
    for (const p of ctx?.pages() ?? []) await shot(p, 'failure').catch(() => {});
    throw e;
  } finally {
    await ctx?.close().catch(() => {});
    await stopServer(server?.proc);
    removeScratch(scratch);
  }
}

/**
 * Walks the Add-source wizard from the Sources view for a local folder (in a
 * browser the folder is typed as a path) up to its last step with the display
 * name filled in, and returns the wizard; saving is the caller's.
 */
export async function fillFolderWizard(page, view, folder, name) {
  await view.getByRole('button', { name: 'Add source' }).click();
  const wizard = page.getByRole('dialog', { name: 'Add connection' });
  await wizard.getByTestId('wizard-connector-local').click();
  await wizard.getByRole('button', { name: 'Next' }).click();
  await wizard.getByLabel('Folder or file path').fill(folder);
  await wizard.getByRole('button', { name: 'Next' }).click();
  await wizard.getByRole('button', { name: 'Next' }).click();
  await wizard.getByLabel('Display name').fill(name);
  return wizard;
}

/**
 * Adds a local folder through the Sources view's wizard, saved under `name`,
 * and makes it the active connection; `profileKey` is the key the core gives
 * that name (its lower-cased, underscored form).
 */
export async function activateFolderSource(page, folder, name, profileKey) {
  const wizard = await fillFolderWizard(page, await openSources(page), folder, name);
  await wizard.getByRole('button', { name: 'Save connection' }).click();
  const detail = page.getByTestId('source-detail');
  await detail.getByText(`path: ${folder}`, { exact: true }).waitFor();
  await detail.getByRole('button', { name: 'Back to gallery' }).click();
  const card = page.getByTestId('sources-view').locator(`[data-profile-key="${profileKey}"]`);
  await card.getByRole('button', { name: 'Set as active connection' }).click();
  await card.getByText('ACTIVE', { exact: true }).waitFor();
}

/**
 * Removes the one saved connection from the Connection Manager through its
 * confirmation (`inspect(confirm)` may look at that first) and waits for the
 * empty list.
 */
export async function removeOnlyConnection(page, manager, row, inspect = async () => {}) {
  await row.getByRole('button', { name: 'Remove connection' }).click();
  const confirm = page.getByRole('dialog', { name: 'Remove this connection?' });
  await inspect(confirm);
  await confirm.getByRole('button', { name: 'Remove', exact: true }).click();
  await manager.getByText('No connections saved yet.', { exact: true }).waitFor();
}

/** Replaces the whole text of a code editor (CodeMirror) as a person would: select all, delete, type. */
export async function setEditorText(page, editor, text) {
  await editor.locator('.cm-content').click();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.press('Delete');
  await page.keyboard.insertText(text);
}

/** A screenshot taker whose files are numbered in the order a journey takes them: `<prefix>-01-<name>.png`. */
export function numberedShots(prefix) {
  let step = 0;
  return (page, name) => page.screenshot({ path: path.join(artifacts, `${prefix}-${String(++step).padStart(2, '0')}-${name}.png`) });
}

/**
 * A private D-Bus session bus with an unlocked gnome-keyring on it, for a
 * served core whose credential store must be a real keyring. `stop()` ends both.
 */
export async function startPrivateKeyring(home) {
  const run = path.join(home, 'run');
  mkdirSync(run, { recursive: true });
  chmodSync(run, 0o700);
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve, reject) => {
    bus.once('error', reject);
    createInterface({ input: bus.stdout }).once('line', resolve);
  });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: run, XDG_DATA_HOME: path.join(home, '.local', 'share'), DBUS_SESSION_BUS_ADDRESS: address };
  const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
  daemon.stdin.end('korvu-test');
  // The daemon claims its bus name shortly after it starts.
  await new Promise((r) => setTimeout(r, 1000));
  return { address, stop: () => (daemon.kill(), bus.kill()) };
}

/**
 * Text that the layout cuts off or lays over other text, inside the elements
 * matching `rootSelector` (the whole page by default). A text is clipped when
 * its box scrolls (its content is wider or taller than the box) under a hidden
 * overflow without an ellipsis: an ellipsis is a deliberate cut. Two texts
 * overlap when the boxes of their own words intersect by more than 2 px each
 * way. Only what shows counts: boxes are cut to their scrolling ancestors, and
 * hidden or zero-sized elements are skipped. Resolves to a list of readable
 * findings; an empty list is a clean screen.
 */
export async function layoutProblems(page, rootSelector = 'body') {
  return page.evaluate((sel) => {
    const findings = [];
    const roots = [...document.querySelectorAll(sel)];
    const label = (el) => `${el.tagName.toLowerCase()}${el.getAttribute('data-testid') ? `[${el.getAttribute('data-testid')}]` : ''} "${(el.textContent ?? '').trim().slice(0, 60)}"`;
    const shows = (el) => {
      const st = getComputedStyle(el);
      if (st.visibility === 'hidden' || st.display === 'none' || Number(st.opacity) === 0) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const visibleRect = (el, r) => {
      let { left, top, right, bottom } = r;
      // The element's own hidden overflow cuts its text too (an ellipsis ends where the box does).
      for (let a = el; a; a = a.parentElement) {
        const st = getComputedStyle(a);
        if (st.overflowX !== 'visible' || st.overflowY !== 'visible') {
          const ar = a.getBoundingClientRect();
          left = Math.max(left, ar.left);
          top = Math.max(top, ar.top);
          right = Math.min(right, ar.right);
          bottom = Math.min(bottom, ar.bottom);
        }
      }
      left = Math.max(left, 0);
      top = Math.max(top, 0);
      right = Math.min(right, window.innerWidth);
      bottom = Math.min(bottom, window.innerHeight);
      return right - left > 0 && bottom - top > 0 ? { left, top, right, bottom } : null;
    };
    // Docked and floating parts (a sticky bar, a fixed overlay) lie over the
    // content on purpose: texts are only compared within one such layer.
    const layerOf = (el) => {
      for (let a = el; a; a = a.parentElement) {
        const pos = getComputedStyle(a).position;
        if (pos === 'sticky' || pos === 'fixed') return a;
      }
      return null;
    };
    const texts = [];
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT);
      for (let el = walker.currentNode; el; el = walker.nextNode()) {
        if (!(el instanceof HTMLElement) || ['SCRIPT', 'STYLE', 'TEXTAREA', 'INPUT', 'svg'].includes(el.tagName)) continue;
        const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        if (own.length === 0 || !shows(el)) continue;
        // Inside an ancestor that hides nothing of its own? Only visible text counts.
        const st = getComputedStyle(el);
        const cutsX = st.overflowX !== 'visible' && el.scrollWidth > el.clientWidth + 1;
        const cutsY = st.overflowY === 'hidden' && el.scrollHeight > el.clientHeight + 1;
        // A text held to some lines ends in an ellipsis too (-webkit-line-clamp).
        const lineClamped = st.webkitLineClamp !== undefined && st.webkitLineClamp !== 'none' && st.webkitLineClamp !== '';
        if ((cutsX && st.textOverflow !== 'ellipsis') || (cutsY && !lineClamped)) findings.push(`clipped: ${label(el)}`);
        for (const n of own) {
          const range = document.createRange();
          range.selectNodeContents(n);
          const r = range.getBoundingClientRect();
          const v = r.width > 0 && r.height > 0 ? visibleRect(el, r) : null;
          if (v) texts.push({ el, v, layer: layerOf(el) });
        }
      }
    }
    for (let i = 0; i < texts.length; i++) {
      for (let j = i + 1; j < texts.length; j++) {
        const a = texts[i];
        const b = texts[j];
        if (a.layer !== b.layer || a.el === b.el || a.el.contains(b.el) || b.el.contains(a.el)) continue;
        const w = Math.min(a.v.right, b.v.right) - Math.max(a.v.left, b.v.left);
        const h = Math.min(a.v.bottom, b.v.bottom) - Math.max(a.v.top, b.v.top);
        if (w > 2 && h > 2) findings.push(`overlap: ${label(a.el)} / ${label(b.el)}`);
      }
    }
    return [...new Set(findings)];
  }, rootSelector);
}

/**
 * Shows the page at each finished-screen size and scheme, saves a screenshot
 * `<prefix>-<w>x<h>-<scheme>.png` and asserts `layoutProblems` finds nothing
 * inside `rootSelector`. Each switch reloads the page with the colour mode
 * stored; `prepare(page, screen)` then brings the screen back (opens the
 * dialog, picks the column…).
 */
export const FINISHED_SCREENS = [
  { width: 1400, height: 900, scheme: 'light' },
  { width: 1400, height: 900, scheme: 'dark' },
  { width: 1920, height: 1080, scheme: 'light' },
  { width: 1920, height: 1080, scheme: 'dark' },
];

export async function checkFinishedScreens(page, prefix, rootSelector, prepare = async () => {}) {
  const all = [];
  for (const s of FINISHED_SCREENS) {
    await page.setViewportSize({ width: s.width, height: s.height });
    // The colour mode is stored where the page keeps it, in this profile's
    // storage and in the core's preferences (which win at start), as the
    // page's own switch does; then the page starts again.
    await page.evaluate(async (mode) => {
      let v = {};
      try {
        v = JSON.parse(localStorage.getItem('korvu_appearance_v1') ?? '{}') ?? {};
      } catch {
        v = {};
      }
      localStorage.setItem('korvu_appearance_v1', JSON.stringify({ ...v, mode }));
      const key = sessionStorage.getItem('korvu_bridge_key');
      if (!key) return;
      const call = async (name, args) => {
        const res = await fetch(`/ipc/invoke/${name}`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Korvu-Key': key },
          body: JSON.stringify(args),
        });
        return res.json();
      };
      const held = await call('get_app_preferences', {});
      if (!held.ok) throw new Error(`get_app_preferences: ${held.error}`);
      // A core that holds nothing leaves the page's stored choice in charge.
      if (held.value === null || held.value === undefined || held.value === '') return;
      const saved = await call('update_app_preferences', { payload: JSON.stringify({ ...JSON.parse(held.value), defaultThemeMode: mode }) });
      if (!saved.ok) throw new Error(`update_app_preferences: ${saved.error}`);
    }, s.scheme);
    await page.reload({ waitUntil: 'load' });
    await settle(page);
    await page.locator(`#korvu-app-shell[data-mode="${s.scheme}"]`).waitFor();
    await prepare(page, s);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.screenshot({ path: path.join(artifacts, `${prefix}-${s.width}x${s.height}-${s.scheme}.png`) });
    for (const p of await layoutProblems(page, rootSelector)) all.push(`${s.width}x${s.height} ${s.scheme}: ${p}`);
  }
  assert.deepEqual(all, [], `layout problems in ${prefix}`);
}

/** Calls a core command over the bridge as the page does; resolves to `{ ok, value }` or `{ ok: false, error }`. */
export async function callCore(server, name, args = {}) {
  const res = await fetch(`http://127.0.0.1:${server.port}/ipc/invoke/${name}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json', 'X-Korvu-Key': server.key },
    body: JSON.stringify(args),
  });
  return res.json();
}

/** Calls a command, asserts that it succeeded and returns its value. */
export async function core(server, name, args) {
  const a = await callCore(server, name, args);
  assert.equal(a.ok, true, `${name}: ${a.error}`);
  return a.value;
}

/** True when the core answers a command with "Command {name} not found" (it is not in this build). */
export async function coreLacks(server, name, args = {}) {
  const a = await callCore(server, name, args);
  return a.ok === false && a.error === `Command ${name} not found`;
}

/**
 * The LLM provider fake program (KORVU_LLM_FAKE_BIN) on a loopback port, for a
 * served core whose KORVUDB_*_ENDPOINT variables point at `url`. `requests()`
 * resolves to what it has received so far (provider, kind, method, path,
 * headers with lower-cased names, body); `stop()` closes its input, which ends
 * it. `scriptFile` names the program's answers by request text (its --script).
 */
export async function startLlmFake({ scriptFile } = {}) {
  const bin = process.env.KORVU_LLM_FAKE_BIN;
  if (!bin) throw new Error('KORVU_LLM_FAKE_BIN must name the llm_provider_fake program');
  const proc = spawn(bin, scriptFile ? ['--script', scriptFile] : [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(line));
  const nextLine = () => new Promise((resolve) => waiting.push(resolve));
  const first = await Promise.race([
    nextLine(),
    new Promise((_, reject) => proc.once('error', (e) => reject(new Error(`llm_provider_fake could not be started: ${e.message}`)))),
  ]);
  const m = /^LLM provider fake serving (http:\/\/127\.0\.0\.1:\d+)$/.exec(first);
  if (!m) throw new Error(`llm_provider_fake said: ${first}`);
  return {
    url: m[1],
    async requests() {
      const answer = nextLine();
      proc.stdin.write('requests\n');
      return JSON.parse(await answer);
    },
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null) return resolve();
      proc.once('exit', resolve);
      proc.stdin.end();
    }),
  };
}
