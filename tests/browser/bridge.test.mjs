// The front end over the loopback bridge, in a real Chromium against a real
// korvu_desktop --serve process.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import path from 'node:path';
import { artifacts, launchBrowser, STEP_TIMEOUT, makeScratch, removeScratch, startServer, stopServer } from './harness.mjs';

let app;
let scratch;
let context;
let base; // "http://127.0.0.1:<port>"
let port;
let key;
let startUrl;

// node:http rather than fetch, because the Host header is part of what is tested.
function http(method, urlPath, { headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, method, path: urlPath, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (text += c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.setTimeout(15_000, () => req.destroy(new Error(`${method} ${urlPath} timed out`)));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const invokeHeaders = (extra = {}) => ({ 'Content-Type': 'application/json', 'X-Korvu-Key': key, ...extra });

/**
 * Watches a page for what a user would see go wrong: page errors, console
 * errors (CSP violations and failed loads surface there too) and failed
 * requests. A reload cancels the calls the old document still had in flight
 * (net::ERR_ABORTED): those belong to a page that is gone, not to a fault, so
 * each request is tagged with the document that made it and only the aborts
 * of replaced documents are left out. Every other failure counts, the aborts
 * of the live document included.
 */
function watchProblems(page) {
  const problems = [];
  const failures = [];
  const madeBy = new Map(); // request -> the number of the document that made it
  let documents = 0;
  let navigating = false;
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('request', (r) => {
    // A main-frame navigation request starts a new document; history changes
    // (the key leaving the address bar) navigate without one.
    if (r.isNavigationRequest() && r.frame() === page.mainFrame()) navigating = true;
    madeBy.set(r, documents);
  });
  // The document committed: requests from here on are the new document's.
  page.on('framenavigated', (f) => {
    if (f !== page.mainFrame() || !navigating) return;
    navigating = false;
    documents += 1;
  });
  page.on('requestfailed', (r) => failures.push({ request: r, error: r.failure()?.errorText }));
  // Read once the test is done with the page, when every commit has been seen.
  return () => [
    ...problems,
    ...failures
      .filter(({ request, error }) => !(error === 'net::ERR_ABORTED' && madeBy.get(request) < documents))
      .map(({ request, error }) => `requestfailed: ${request.url()} ${error}`),
  ];
}

before(async () => {
  scratch = makeScratch('korvu-browser-');
  ({ proc: app, url: startUrl, port, key } = await startServer(scratch));
  base = `http://127.0.0.1:${port}`;
  context = await launchBrowser(path.join(scratch, 'chromium'));
});

after(async () => {
  await context?.close().catch(() => {});
  await stopServer(app);
  removeScratch(scratch);
});

test('the page loads over the bridge, greets, and drops the key from the address bar', async () => {
  const page = await context.newPage();
  const problems = watchProblems(page);
  const offOrigin = [];
  page.on('request', (r) => !r.url().startsWith(base) && !r.url().startsWith('data:') && offOrigin.push(r.url()));

  await page.goto(startUrl, { waitUntil: 'load' });
  const answer = page.getByTestId('greet-answer');
  await answer.waitFor({ timeout: STEP_TIMEOUT });
  // The answer is kept for the program, not shown: no text of it is on the page.
  assert.equal(await answer.getAttribute('data-answer'), "Hello, Korvudb! You've been greeted from C++!");
  assert.equal(await answer.textContent(), '');
  assert.doesNotMatch(await page.locator('body').innerText(), /greeted from C\+\+/);
  assert.equal(await page.title(), 'Korvudb — enterprise data operator');
  assert.equal(page.url(), `${base}/`);
  assert.ok(!page.url().includes(key));

  // The bundled typeface is in use, served by the application itself.
  await page.evaluate(() => document.fonts.ready);
  assert.ok(await page.evaluate(() => document.fonts.check('16px Inter')), 'Inter is not loaded');

  // In a browser the title bar has no window controls.
  assert.equal(await page.getByRole('button', { name: 'Minimize' }).count(), 0);

  await page.screenshot({ path: path.join(artifacts, 'browser-bridge.png'), fullPage: true });

  // After a reload the key comes from session storage.
  await page.reload({ waitUntil: 'load' });
  await page.getByTestId('greet-answer').waitFor({ timeout: STEP_TIMEOUT });

  assert.deepEqual(problems(), []);
  assert.deepEqual(offOrigin, []);
  await page.close();
});

test('a reload while start-up calls are in flight comes back working and reports nothing', async () => {
  const page = await context.newPage();
  const problems = watchProblems(page);
  // Hold the first document's workspace listing until the reload has
  // cancelled it; the next document's goes through.
  let hold = null;
  const held = new Promise((resolve) => (hold = resolve));
  let first = true;
  await page.route('**/ipc/invoke/list_workspaces', async (route) => {
    if (!first) return route.continue();
    first = false;
    hold(route);
  });
  const aborted = new Promise((resolve) =>
    page.on('requestfailed', (r) => r.url().endsWith('/ipc/invoke/list_workspaces') && resolve(r.failure()?.errorText)));

  await page.goto(startUrl, { waitUntil: 'load' });
  const route = await held;
  await page.reload({ waitUntil: 'load' });
  assert.equal(await aborted, 'net::ERR_ABORTED');
  await route.continue().catch(() => {}); // already cancelled by the reload

  // The new document still holds the key (from session storage) and greets.
  const answer = page.getByTestId('greet-answer');
  await answer.waitFor({ timeout: STEP_TIMEOUT });
  assert.equal(await answer.getAttribute('data-answer'), "Hello, Korvudb! You've been greeted from C++!");
  assert.equal(page.url(), `${base}/`);
  assert.deepEqual(problems(), []);
  await page.close();
});

test('a page opened without the key makes no bridge calls and says so', async () => {
  const page = await context.newPage(); // fresh tab: empty session storage
  const ipc = [];
  page.on('request', (r) => r.url().includes('/ipc/') && ipc.push(r.url()));
  await page.goto(`${base}/`, { waitUntil: 'load' });
  const error = page.getByTestId('greet-error');
  await error.waitFor({ timeout: STEP_TIMEOUT });
  assert.match(await error.textContent(), /not available/);
  assert.equal(await page.getByTestId('greet-answer').count(), 0);
  assert.deepEqual(ipc, []);
  await page.close();
});

test('assets carry the security headers and unknown paths serve the start page', async () => {
  for (const p of ['/', '/index.html', '/sources/some/view', '/assets/missing-abc.js']) {
    const res = await http('GET', p, { headers: { Host: `127.0.0.1:${port}` } });
    assert.equal(res.status, 200, p);
    assert.match(res.headers['content-type'], /^text\/html/, p);
    assert.match(res.headers['content-security-policy'] ?? '', /default-src 'self'/, p);
    assert.match(res.headers['content-security-policy'], /script-src 'self'(;|$)/, p);
    assert.match(res.text, /<div id="root"><\/div>/, p);
  }
  const logo = await http('GET', '/korvu-logo.svg', { headers: { Host: `localhost:${port}` } });
  assert.equal(logo.status, 200);
  assert.match(logo.headers['content-type'], /^image\/svg\+xml/);
  assert.match(logo.text, /viewBox="0 0 32 32"/);
});

test('the invoke route checks key, host and origin and answers in envelopes', async () => {
  const greet = JSON.stringify({ name: 'Korvudb' });
  const cases = [
    { name: 'right key', path: '/ipc/invoke/greet', headers: invokeHeaders(), body: greet, status: 200,
      json: { ok: true, value: "Hello, Korvudb! You've been greeted from C++!" } },
    { name: 'localhost host', path: '/ipc/invoke/greet', headers: invokeHeaders({ Host: `localhost:${port}` }), body: greet, status: 200 },
    { name: 'own origin', path: '/ipc/invoke/greet', headers: invokeHeaders({ Origin: base }), body: greet, status: 200 },
    { name: 'no key', path: '/ipc/invoke/greet', headers: { 'Content-Type': 'application/json' }, body: greet, status: 401 },
    { name: 'wrong key', path: '/ipc/invoke/greet', headers: invokeHeaders({ 'X-Korvu-Key': (key[0] === 'A' ? 'B' : 'A') + key.slice(1) }), body: greet, status: 401 },
    { name: 'key with a suffix', path: '/ipc/invoke/greet', headers: invokeHeaders({ 'X-Korvu-Key': `${key}x` }), body: greet, status: 401 },
    { name: 'foreign host', path: '/ipc/invoke/greet', headers: invokeHeaders({ Host: `evil.example:${port}` }), body: greet, status: 403 },
    { name: 'host on another port', path: '/ipc/invoke/greet', headers: invokeHeaders({ Host: `127.0.0.1:${port + 1}` }), body: greet, status: 403 },
    { name: 'foreign origin', path: '/ipc/invoke/greet', headers: invokeHeaders({ Origin: 'http://evil.example' }), body: greet, status: 403 },
    { name: 'null origin', path: '/ipc/invoke/greet', headers: invokeHeaders({ Origin: 'null' }), body: greet, status: 403 },
    { name: 'foreign host on an asset', path: '/', method: 'GET', headers: { Host: 'evil.example' }, status: 403 },
    { name: 'unknown command', path: '/ipc/invoke/nope', headers: invokeHeaders(), body: '{}', status: 200,
      text: '{"ok":false,"error":"Command nope not found"}' },
    { name: 'missing argument', path: '/ipc/invoke/greet', headers: invokeHeaders(), body: '{}', status: 200,
      error: /^invalid args `name` for command `greet`: / },
    { name: 'shell command over loopback', path: `/ipc/invoke/${encodeURIComponent('plugin:window|close')}`, headers: invokeHeaders(), body: '{}', status: 200,
      json: { ok: false, error: 'Command plugin:window|close not allowed by ACL' } },
    { name: 'body that is not JSON', path: '/ipc/invoke/greet', headers: invokeHeaders(), body: '{name', status: 400 },
  ];
  for (const c of cases) {
    const res = await http(c.method ?? 'POST', c.path, { headers: { Host: `127.0.0.1:${port}`, ...c.headers }, body: c.body });
    assert.equal(res.status, c.status, `${c.name}: ${res.text}`);
    if (c.text !== undefined) assert.equal(res.text, c.text, c.name);
    if (c.json !== undefined) assert.deepEqual(JSON.parse(res.text), c.json, c.name);
    if (c.error !== undefined) {
      const env = JSON.parse(res.text);
      assert.equal(env.ok, false, c.name);
      assert.match(env.error, c.error, c.name);
    }
    if (c.status !== 200) assert.equal(JSON.parse(res.text).ok, false, `${c.name}: error answers are envelopes too`);
  }
});

function streamHead(urlPath) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path: urlPath, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      resolve({ status: res.statusCode, type: res.headers['content-type'] });
      req.destroy();
    });
    req.on('error', (e) => (e.code === 'ECONNRESET' ? undefined : reject(e)));
    req.setTimeout(15_000, () => req.destroy(new Error('no answer from the event stream')));
    req.end();
  });
}

test('the event stream opens with the key and refuses without it', async () => {
  const open = await streamHead(`/ipc/events?k=${key}`);
  assert.equal(open.status, 200);
  assert.match(open.type, /^text\/event-stream/);

  const res = await http('GET', '/ipc/events?k=wrong', { headers: { Host: `127.0.0.1:${port}` } });
  assert.equal(res.status, 401);
  const none = await http('GET', '/ipc/events', { headers: { Host: `127.0.0.1:${port}` } });
  assert.equal(none.status, 401);
});

// An event stream read as it arrives; `frames` holds every frame so far.
function openStream(urlPath) {
  const stream = { frames: [], req: null };
  stream.opened = new Promise((resolve, reject) => {
    stream.req = request({ host: '127.0.0.1', port, path: urlPath, headers: { Host: `127.0.0.1:${port}` } }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => {
        text += c;
        const parts = text.split('\n\n');
        text = parts.pop();
        stream.frames.push(...parts);
      });
      resolve(res.statusCode);
    });
    stream.req.on('error', (e) => (e.code === 'ECONNRESET' ? undefined : reject(e)));
    stream.req.end();
  });
  return stream;
}

test('a finished job is told on the stream of the page that submitted it, and on no other', async () => {
  const streams = {
    mine: openStream(`/ipc/events?k=${key}&w=page_mine`),
    other: openStream(`/ipc/events?k=${key}&w=page_other`),
    unlabelled: openStream(`/ipc/events?k=${key}`),
    // A label the bridge does not take is no label.
    odd: openStream(`/ipc/events?k=${key}&w=${encodeURIComponent('page mine')}`),
  };
  try {
    for (const s of Object.values(streams)) assert.equal(await s.opened, 200);
    const submitted = await http('POST', '/ipc/invoke/submit_query_execution_job', {
      headers: { Host: `127.0.0.1:${port}`, ...invokeHeaders({ 'X-Korvu-Window': 'page_mine' }) },
      body: JSON.stringify({ sql: 'SELECT 1' }),
    });
    const jobId = JSON.parse(submitted.text).value.job_id;
    const notices = (s) => s.frames.filter((f) => f.startsWith('event: korvu://query_job_finished\n'));
    const deadline = Date.now() + 10_000;
    while (notices(streams.mine).length === 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
    const job = await http('POST', '/ipc/invoke/get_query_execution_job', {
      headers: { Host: `127.0.0.1:${port}`, ...invokeHeaders() },
      body: JSON.stringify({ jobId }),
    });
    const status = JSON.parse(job.text).value.status;
    assert.deepEqual(notices(streams.mine), [`event: korvu://query_job_finished\ndata: {"jobId":"${jobId}","status":"${status}"}`]);
    await new Promise((r) => setTimeout(r, 300));
    for (const name of ['other', 'unlabelled', 'odd']) assert.deepEqual(notices(streams[name]), [], name);
  } finally {
    for (const s of Object.values(streams)) s.req.destroy();
  }
});
