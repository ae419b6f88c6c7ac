// The interface shell in a real Chromium against a real korvu_desktop --serve
// process on an empty data folder: frame, navigation, appearance and density
// across reloads, the command palette, and toasts carrying the core's errors.
// Screenshots of the main views land in tests/artifacts/.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { artifacts, closeDrawer, launchBrowserProcess, newTestContext, makeScratch, removeScratch, startServer, stopServer } from './harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowserProcess();
});

after(async () => {
  await browser?.close().catch(() => {});
});

// The pointer is parked on the empty middle of the status strip first, so no tooltip sits in the picture.
async function shot(page, name) {
  await page.mouse.move(640, 786);
  await page.screenshot({ path: path.join(artifacts, `shell-${name}.png`) });
}

/**
 * The shell on a server of its own (its own data folder, so preferences the
 * core keeps do not leak between tests) in a browser context of its own (empty
 * storage, a light system scheme). `problems` collects page and console errors;
 * `envelopes` every bridge answer the page received. `reroute` maps command
 * names to others before the page loads.
 */
async function openShell({ keepDrawer = false, reroute = {} } = {}) {
  const scratch = makeScratch('korvu-shell-');
  let server;
  let ctx;
  const close = async () => {
    await ctx?.close().catch(() => {});
    await stopServer(server?.proc);
    removeScratch(scratch);
  };
  try {
    server = await startServer(scratch);
    const base = new URL(server.url).origin;
    ctx = await newTestContext(browser);
    const page = await ctx.newPage();
    const problems = [];
    const envelopes = [];
    page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    page.on('response', async (r) => {
      if (!r.url().startsWith(`${base}/ipc/invoke/`)) return;
      try {
        envelopes.push({ command: decodeURIComponent(r.url().slice(`${base}/ipc/invoke/`.length)), ...(await r.json()) });
      } catch {
        /* the page is gone */
      }
    });
    for (const [from, to] of Object.entries(reroute)) {
      await page.route(`${base}/ipc/invoke/${from}`, (route) => route.continue({ url: `${base}/ipc/invoke/${to}` }));
    }
    const s = { page, problems, envelopes, base, reroute, log: server.log, close };
    await loadShell(s, () => page.goto(server.url, { waitUntil: 'load' }), { keepDrawer });
    return s;
  } catch (e) {
    await close();
    throw e;
  }
}

/** Runs `fn` on a fresh shell; then no page errors and nothing alarming in the application's log. */
async function withShell(opts, fn) {
  const s = await openShell(opts);
  try {
    await fn(s);
    assert.deepEqual(s.problems, []);
    assert.doesNotMatch(s.log(), /\bERROR\b|panicked/);
  } finally {
    await s.close();
  }
}

/**
 * Loads the page (`go`) and waits for the shell's start-up reads. The data
 * setup drawer opens over a dimmed page at start (and the preferences read may
 * open or close it), so it is closed once that read has landed, unless `keepDrawer`.
 */
async function loadShell(s, go, { keepDrawer = false } = {}) {
  const { page, base, reroute } = s;
  const answered = (command) =>
    page.waitForResponse((r) => [command, reroute[command]].some((c) => c && r.url() === `${base}/ipc/invoke/${c}`));
  const startReads = Promise.all([answered('get_app_preferences'), answered('list_style_profiles')]);
  await go();
  await page.locator('#korvu-app-shell').waitFor();
  await page.getByTestId('greet-answer').waitFor({ state: 'attached' });
  await startReads;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  if (!keepDrawer) await closeDrawer(page);
}

const reloadShell = (s, opts) => loadShell(s, () => s.page.reload({ waitUntil: 'load' }), opts);

/** Waits until the shell shows `view` and returns its container. */
async function viewShown(page, view) {
  await page.locator(`#korvu-app-shell[data-view="${view}"]`).waitFor();
  const container = page.getByTestId(`view-${view}`);
  await container.waitFor();
  return container;
}

async function crumbText(page) {
  return (await page.getByTestId('stage-crumb').innerText()).replace(/\s+/g, ' ').trim();
}

// Each test has its own server and browser context, so they run side by side;
// a few at a time, since each one is a server and a renderer of its own.
describe('the interface shell', { concurrency: 3 }, () => {
  test('the shell renders its frame on an empty workspace', () =>
    withShell({ keepDrawer: true }, async ({ page }) => {
      await viewShown(page, 'home');

      // The data setup drawer is closed at start; asked for, it opens over a dimmed page with nothing mounted.
      assert.equal(await page.getByText('Data Connections', { exact: true }).isVisible(), false);
      await page.getByRole('button', { name: 'Show data setup' }).click();
      const drawer = page.locator('.MuiDrawer-root');
      await drawer.getByText('Data Connections', { exact: true }).waitFor();
      await drawer.getByText('Mount a volume or connect to a database to load schema tables.', { exact: true }).waitFor();
      assert.ok(await drawer.getByRole('button', { name: 'Mount Directory' }).isDisabled());
      await shot(page, 'start-drawer');
      await drawer.locator('.MuiBackdrop-root').click({ position: { x: 300, y: 300 } });
      await drawer.waitFor({ state: 'detached' });

      await page.getByRole('heading', { level: 1, name: GREETING }).waitFor();
      assert.equal(await crumbText(page), 'Start › Home');
      // What a screen reader announces never holds the start-up round trip's greeting.
      const spoken = await page.evaluate(() =>
        [...document.querySelectorAll('[role="status"], [role="alert"], [aria-live]')]
          .filter((el) => !el.closest('[aria-hidden="true"]'))
          .map((el) => el.textContent)
          .join(' '),
      );
      assert.doesNotMatch(spoken, /greeted|Hello, Korvudb/);
      assert.equal(await page.getByTestId('greet-answer').getAttribute('aria-hidden'), 'true');

      // Top bar, sidebar with its five groups, status strip, data setup drawer.
      await page.getByRole('button', { name: 'Search or ask…' }).waitFor();
      const nav = page.getByRole('navigation', { name: 'Main navigation' });
      for (const heading of ['Start', 'Data', 'Work', 'Trust', 'System']) {
        await nav.getByText(heading, { exact: true }).waitFor();
      }
      assert.equal(await nav.getByTestId('nav-home').getAttribute('aria-current'), 'page');
      assert.equal(await page.getByTestId('connection-text').innerText(), 'No connection');
      assert.equal(await page.getByTestId('connection-dot').getAttribute('data-state'), 'none');
      assert.equal(await page.getByTestId('connection-chip').innerText(), 'No connection');
      assert.equal(await page.getByTestId('density-toggle').innerText(), 'Comfortable');

      // No sign-in providers are configured: the work surface shows, marked as such.
      await page.getByTestId('unauthenticated-badge').waitFor();
      assert.equal(await page.getByTestId('sign-in-screen').count(), 0);
      // In a browser the title bar has no window controls.
      assert.equal(await page.getByRole('button', { name: 'Minimize' }).count(), 0);

      await shot(page, 'home');
    }));

  // The home view opens with a greeting by the time of day.
  const GREETING = /^Good (morning|afternoon|evening)/;

  // Every sidebar entry: the shell's view, the crumb, and what the view shows on
  // a workspace with no data. `title` null means only the onboarding panel shows,
  // unless `screen` names the view's own screen (which has no single title).
  const SIDEBAR_VIEWS = [
    { entry: 'home', view: 'home', crumb: 'Start › Home', title: GREETING, onboarding: null },
    { entry: 'connect', view: 'connect', crumb: 'Workspace › Sources', title: 'Connect your data', onboarding: null },
    { entry: 'model', view: 'model', crumb: 'Workspace › Catalog', title: null, onboarding: 'No tables yet. Connect data first.' },
    { entry: 'query', view: 'query', crumb: 'Workspace › Ask', title: null, onboarding: 'No data yet. Connect a source, then ask a question.' },
    { entry: 'pipelines', view: 'pipelines', crumb: 'Workspace › Pipelines', title: null, onboarding: 'No data yet. Connect a source to continue.' },
    { entry: 'publish', view: 'publish', crumb: 'Workspace › Build', title: 'Dashboards', onboarding: null },
    { entry: 'monitor', view: 'monitor', crumb: 'Tools › Monitor', title: 'Monitor', onboarding: 'No runs yet. Connect data and run something to see health here.' },
    { entry: 'quality', view: 'quality', crumb: 'Workspace › Quality', title: 'Rules & gates', onboarding: null },
    { entry: 'agent_controls', view: 'agent_controls', crumb: 'Tools › Decisions', title: null, screen: 'agent-controls-workspace', onboarding: 'No decisions yet. Korvudb will ask for review when an action needs approval.' },
    { entry: 'configure', view: 'configure', crumb: 'Tools › More', title: 'Appearance Studio', onboarding: null },
  ];

  test('every sidebar entry opens its view with its title, and a failed read never shows red', () =>
    withShell({}, async ({ page }) => {
      const nav = page.getByRole('navigation', { name: 'Main navigation' });
      // Go out and back so home is reached by navigation too.
      for (const c of [...SIDEBAR_VIEWS.slice(1), SIDEBAR_VIEWS[0]]) {
        const where = `${c.entry}`;
        await nav.getByTestId(`nav-${c.entry}`).click();
        const view = await viewShown(page, c.view);
        if (c.view === 'connect') {
          // Sources never opens the data setup drawer by itself.
          assert.equal(await page.getByText('Data Connections', { exact: true }).isVisible(), false, where);
        }
        assert.equal(await crumbText(page), c.crumb, where);
        assert.equal(await nav.getByTestId(`nav-${c.entry}`).getAttribute('aria-current'), 'page', where);
        assert.equal(await nav.locator('[aria-current="page"]').count(), 1, `${where}: one current entry`);

        if (c.screen) {
          await view.getByTestId(c.screen).waitFor();
          assert.equal(await view.locator('.MuiAlert-standardError, .MuiAlert-colorError').count(), 0, `${where}: no red error`);
        } else if (c.title) {
          await view.getByRole('heading', { level: 1, name: c.title, exact: true }).waitFor();
        } else {
          assert.equal(await view.getByRole('heading', { level: 1 }).count(), 0, `${where}: only the onboarding panel`);
        }
        if (c.onboarding) {
          assert.equal(await view.getByTestId('onboarding-line').innerText(), c.onboarding, where);
        } else {
          assert.equal(await view.getByTestId('onboarding-panel').count(), 0, where);
        }

        await shot(page, c.view);
      }

      // Ctrl+1 opens Sources from anywhere.
      await page.keyboard.press('Control+1');
      await viewShown(page, 'connect');
    }));

  test('the onboarding panel opens the connection dialog, which closes again', () =>
    withShell({}, async ({ page }) => {
      await page.getByRole('navigation', { name: 'Main navigation' }).getByTestId('nav-model').click();
      const view = await viewShown(page, 'model');
      await view.getByText('Open DB Settings', { exact: true }).click();
      const dialog = page.getByRole('dialog', { name: 'Connect data source' });
      await dialog.waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'hidden' });
    }));

  test('the palette opens with Ctrl+K, filters, and navigates', () =>
    withShell({}, async ({ page }) => {
      const palette = page.getByRole('dialog', { name: 'Command palette' });
      const input = page.getByPlaceholder('Search workspaces, actions, or recent tables…');
      const options = () => palette.getByRole('option').allInnerTexts();
      const optionNamed = (name) => palette.getByRole('option').filter({ has: page.getByText(name, { exact: true }) });

      // The search field takes the focus a moment after the palette shows; keys go there.
      const paletteReady = async () => {
        await palette.waitFor();
        await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
      };

      await page.keyboard.press('Control+k');
      await paletteReady();
      // Home has no context commands: Navigate and Actions only.
      for (const heading of ['Navigate', 'Actions']) await palette.getByText(heading, { exact: true }).waitFor();
      assert.equal(await palette.getByText('Context', { exact: true }).count(), 0);
      await shot(page, 'palette');

      // Filtering, as a table of typed text and what stays listed.
      const cases = [
        { typed: 'sql', kept: ['SQL Lab', 'Open SQL Lab'], gone: ['Home', 'Run pipeline'] },
        { typed: 'corpus', kept: ['Open Corpus'], gone: ['Home', 'SQL Lab'] },
        { typed: 'zzqxj', kept: [], gone: ['Home', 'SQL Lab', 'Open SQL Lab'], empty: true },
      ];
      for (const c of cases) {
        await input.fill(c.typed);
        if (c.empty) {
          await palette.getByText('No results found', { exact: true }).waitFor();
          assert.deepEqual(await options(), [], c.typed);
        }
        for (const name of c.kept) await optionNamed(name).waitFor();
        for (const name of c.gone) await optionNamed(name).waitFor({ state: 'detached' });
      }

      // Ctrl+K inside the search field closes the palette again; the text starts empty next time.
      await input.focus();
      await page.keyboard.press('Control+k');
      await palette.waitFor({ state: 'detached' });
      await page.keyboard.press('Control+k');
      await paletteReady();
      assert.equal(await input.inputValue(), '');

      // Arrow keys and Enter select; the Navigate entry opens its view and closes the palette.
      await input.fill('pipelines');
      await optionNamed('Pipelines').waitFor();
      await optionNamed('Home').waitFor({ state: 'detached' });
      // Move the highlight onto the Pipelines entry, whatever the ranking put first.
      for (let i = 0; i < 10 && (await optionNamed('Pipelines').getAttribute('data-selected')) !== 'true'; i++) {
        await page.keyboard.press('ArrowDown');
      }
      assert.equal(await optionNamed('Pipelines').getAttribute('data-selected'), 'true');
      await page.keyboard.press('Enter');
      await palette.waitFor({ state: 'detached' });
      await viewShown(page, 'pipelines');

      // On a view with context commands the Context group comes first.
      await page.getByTestId('nav-connect').click();
      await viewShown(page, 'connect');
      await page.getByRole('button', { name: 'Search or ask…' }).click();
      await paletteReady();
      const headings = await palette.locator('[cmdk-group-heading]').allInnerTexts();
      assert.deepEqual(headings.map((h) => h.toLowerCase()), ['context', 'navigate', 'actions']);
      await optionNamed('Add Connection').waitFor();

      // Escape closes; so does a click on the backdrop.
      await page.keyboard.press('Escape');
      await palette.waitFor({ state: 'detached' });
      await page.keyboard.press('Control+k');
      await paletteReady();
      await page.getByTestId('command-palette-backdrop').click({ position: { x: 10, y: 10 } });
      await palette.waitFor({ state: 'detached' });

      // An action entry runs its effect: Run pipeline opens Pipelines with an info toast.
      await page.keyboard.press('Control+k');
      await paletteReady();
      await input.fill('run pipeline');
      await optionNamed('Run pipeline').click();
      await viewShown(page, 'pipelines');
      const toast = page.getByTestId('toast');
      await toast.waitFor();
      assert.equal(await toast.getAttribute('data-severity'), 'info');
      assert.equal((await toast.innerText()).trim(), 'Pipelines: stub dry-run requested for the current draft id.');

    }));

  const MISSING = 'korvu_test_unregistered_command';

  test('a failing core command the user started shows an error toast with the core\'s text, closed only by its own button', () =>
    withShell({ keepDrawer: true, reroute: { configure_local_engine: MISSING } }, async ({ page }) => {
      const coreText = `Command ${MISSING} not found`;
      await page.getByRole('button', { name: 'Show data setup' }).click();
      const drawer = page.getByTestId('data-setup-drawer');
      await drawer.getByLabel('Local folder').fill('/tmp/korvu-no-such-folder');
      await drawer.getByRole('button', { name: 'Mount Directory' }).click();
      const toast = page.getByTestId('toast');
      await toast.waitFor();
      assert.equal(await toast.getAttribute('data-severity'), 'error');
      assert.equal((await toast.innerText()).trim(), `Mount failed: ${coreText}`);
      await shot(page, 'error-toast');

      // A click elsewhere and closing the drawer leave it; its close button removes it.
      await drawer.getByText('Data Connections', { exact: true }).click();
      await closeDrawer(page);
      assert.equal(await toast.count(), 1);
      await toast.getByRole('button', { name: 'Close' }).click();
      await toast.waitFor({ state: 'detached' });
    }));

  // The page body is transparent by design; the shell paints the backdrop.
  async function shellLuminance(page) {
    return page.evaluate(() => {
      const m = /rgba?\((\d+), (\d+), (\d+)/.exec(getComputedStyle(document.getElementById('korvu-app-shell')).backgroundColor);
      if (!m) return NaN;
      const [r, g, b] = m.slice(1).map(Number);
      return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    });
  }

  async function stored(page) {
    return page.evaluate(() => ({
      appearance: localStorage.getItem('korvu_appearance_v1'),
      density: localStorage.getItem('korvu_shell_density_v1'),
    }));
  }

  test('theme and density chosen in the page survive a reload', () =>
    withShell({}, async (s) => {
      const { page } = s;
      const shell = page.locator('#korvu-app-shell');
      assert.equal(await shell.getAttribute('data-mode'), 'light');
      assert.equal(await shell.getAttribute('data-density'), 'comfortable');
      const lightLuminance = await shellLuminance(page);

      await page.getByRole('button', { name: 'Appearance', exact: true }).click();
      const menu = page.getByTestId('appearance-menu');
      await menu.waitFor();
      await menu.getByRole('button', { name: 'Dark', exact: true }).click();
      await menu.getByRole('button', { name: 'Dracula', exact: true }).click();
      await menu.getByRole('button', { name: 'Compact', exact: true }).click();
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await page.locator('#korvu-app-shell[data-mode="dark"][data-density="compact"]').waitFor();
      await page.waitForFunction(() => localStorage.getItem('korvu_shell_density_v1') === 'compact');
      const saved = await stored(page);
      assert.deepEqual(
        { mode: JSON.parse(saved.appearance).mode, preset: JSON.parse(saved.appearance).themePresetKey },
        { mode: 'dark', preset: 'dracula' },
      );

      await reloadShell(s);
      await page.locator('#korvu-app-shell[data-mode="dark"][data-density="compact"]').waitFor();
      assert.equal(await page.getByTestId('density-toggle').innerText(), 'Compact');
      assert.ok((await shellLuminance(page)) < lightLuminance, 'the dark page is not darker than the light one');
      await page.getByRole('button', { name: 'Appearance', exact: true }).click();
      await menu.waitFor();
      assert.equal(await menu.getByRole('button', { name: 'Dracula', exact: true }).getAttribute('aria-pressed'), 'true');
      assert.equal(await menu.getByRole('button', { name: 'Dark', exact: true }).getAttribute('aria-pressed'), 'true');
      await page.keyboard.press('Escape');
      await menu.waitFor({ state: 'detached' });
      await shot(page, 'dark-compact');

      // The status strip's density label toggles back, and that survives a reload too.
      await page.getByTestId('density-toggle').click();
      await page.locator('#korvu-app-shell[data-density="comfortable"]').waitFor();
      await reloadShell(s);
      await page.locator('#korvu-app-shell[data-mode="dark"][data-density="comfortable"]').waitFor();
      assert.equal(await page.getByTestId('density-toggle').innerText(), 'Comfortable');

    }));

  // The preferences read is sent to a command no core registers, so the page
  // starts from its own storage alone (a core's preferences would replace it).
  test('stored appearance and density values are read leniently at start', () =>
    withShell({ reroute: { get_app_preferences: MISSING } }, async (s) => {
      const { page } = s;
      const cases = [
        { name: 'unreadable values give the defaults', appearance: '{not json', density: 'tiny', mode: 'light', preset: 'korvu2026', dens: 'comfortable' },
        { name: 'a stored dark preset', appearance: '{"mode":"dark","themePresetKey":"tokyo_night"}', density: 'compact', mode: 'dark', preset: 'tokyo_night', dens: 'compact' },
        { name: 'an unknown mode falls back', appearance: '{"mode":"sepia","themePresetKey":"atlas"}', density: 'comfortable', mode: 'light', preset: 'atlas', dens: 'comfortable' },
      ];
      for (const c of cases) {
        await page.evaluate(({ a, d }) => {
          localStorage.setItem('korvu_appearance_v1', a);
          localStorage.setItem('korvu_shell_density_v1', d);
        }, { a: c.appearance, d: c.density });
        await reloadShell(s);
        await page.locator(`#korvu-app-shell[data-mode="${c.mode}"][data-density="${c.dens}"]`).waitFor();
        // What the page read is written back in its own form.
        await page.waitForFunction((want) => {
          try {
            const a = JSON.parse(localStorage.getItem('korvu_appearance_v1'));
            return a.mode === want.mode && a.themePresetKey === want.preset && localStorage.getItem('korvu_shell_density_v1') === want.dens;
          } catch {
            return false;
          }
        }, c);
      }
    }));

  test('the sidebar collapses to icons and comes back expanded after a reload', () =>
    withShell({}, async (s) => {
      const { page } = s;
      const nav = page.getByRole('navigation', { name: 'Main navigation' });
      await nav.getByRole('button', { name: 'Collapse sidebar' }).click();
      await nav.getByRole('button', { name: 'Expand sidebar' }).waitFor();
      await nav.getByText('Trust', { exact: true }).waitFor({ state: 'detached' });
      // Icons stay reachable by name.
      await nav.getByRole('button', { name: 'Catalog', exact: true }).click();
      await viewShown(page, 'model');
      await reloadShell(s);
      await nav.getByRole('button', { name: 'Collapse sidebar' }).waitFor();
      await nav.getByText('Trust', { exact: true }).waitFor();
    }));

  test('page events open the Ask view, and single-key shortcuts leave text fields alone', () =>
    withShell({}, async ({ page }) => {
      const shell = page.locator('#korvu-app-shell');
      const state = async () => ({
        view: await shell.getAttribute('data-view'),
        tab: await shell.getAttribute('data-explore-tab'),
        sql: await shell.getAttribute('data-sql-text'),
      });
      const send = (name, detail) => page.evaluate(([n, d]) => window.dispatchEvent(new CustomEvent(n, { detail: d })), [name, detail]);

      // Blank payloads change nothing: the page stays on home.
      for (const [name, detail] of [
        ['korvu:open-query', { sql: '   ', title: 'blank' }],
        ['korvu:open-query', {}],
        ['korvu:ambient-ask', { prompt: ' ', stage: 'home' }],
        ['korvu:ambient-ask', null],
      ]) {
        await send(name, detail);
        await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
        assert.equal(await shell.getAttribute('data-view'), 'home', `${name} ${JSON.stringify(detail)}`);
      }

      await send('korvu:open-query', { sql: 'SELECT 42', title: 'answer' });
      await viewShown(page, 'query');
      assert.deepEqual(await state(), { view: 'query', tab: 'sql', sql: 'SELECT 42' });

      // Leaving Ask and coming back keeps its SQL text, and a sidebar visit (which names no tab) opens the tab last used.
      await page.getByTestId('nav-home').click();
      await viewShown(page, 'home');
      await page.getByTestId('nav-query').click();
      await viewShown(page, 'query');
      assert.deepEqual(await state(), { view: 'query', tab: 'sql', sql: 'SELECT 42' });

      await page.getByTestId('nav-home').click();
      await viewShown(page, 'home');
      await send('korvu:ambient-ask', { prompt: 'How many orders?', stage: 'home' });
      await viewShown(page, 'query');
      assert.equal(await shell.getAttribute('data-explore-tab'), 'ask');

      // G and ? open their panels from the page, but typed into a field they are text.
      const pending = page.getByRole('dialog');
      for (const [key, title, close] of [['g', 'Graph lens · from Explore', 'Close lens'], ['?', 'Keyboard shortcuts', 'Close']]) {
        await page.locator('body').press(key);
        await pending.getByText(title, { exact: true }).waitFor();
        await pending.getByRole('button', { name: close, exact: true }).click();
        await pending.waitFor({ state: 'detached' });
      }
      await page.keyboard.press('Control+k');
      const input = page.getByPlaceholder('Search workspaces, actions, or recent tables…');
      await input.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
      await page.keyboard.type('g?');
      assert.equal(await input.inputValue(), 'g?');
      assert.equal(await page.getByRole('dialog', { name: 'Graph lens' }).count(), 0);
      assert.equal(await page.getByText('Keyboard shortcuts', { exact: true }).count(), 0);
    }));
});
