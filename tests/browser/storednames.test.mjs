// Stored names in a real Chromium against a real korvu_desktop --serve: a
// name holding a right-to-left override and a 5,000-character name without a
// space, on the six screens that list stored names (Quality's rule cards,
// the Contracts list, the Dashboards gallery, the Decisions queue, the Builds
// menu and Monitor's setup table). Each name's direction is isolated from the
// page around it, its override is shown as a visible mark instead of being
// obeyed (a person acts on each of these lists), and the long name stays
// within its box, cut with an ellipsis, whole in its hover title.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { activateFolderSource, checkFinishedScreens, core, makeScratch, numberedShots, suiteBrowser, withServedPage } from './harness.mjs';

const suite = suiteBrowser();

const RLO = '\u202eevil\u202c txt';
const LONG = `n${'a'.repeat(4998)}e`;
const spec = JSON.stringify({ version: 2, nodes: [{ id: 'a', sql: 'SELECT 1 AS one' }], edges: [] });
const contract = (id, name) => ({
  apiVersion: 'v3.0.0',
  kind: 'DataContract',
  id,
  name,
  version: '1.0.0',
  status: 'draft',
  customProperties: [{ property: 'korvudb_dataset_uri', value: `bq://project.dataset.${id.split('.')[1]}` }],
  schema: [],
});

async function seed(server) {
  for (const [key, name] of [
    ['rlo', RLO],
    ['long', LONG],
  ]) {
    await core(server, 'upsert_dq_rule', { ruleId: `rule_${key}`, name, ruleJson: '{"checks":[{"id":"check_0","expectation":"not_null","column":"amount"}]}', severity: 'warn' });
    await core(server, 'semantic_contract_upsert', { odcsJson: JSON.stringify(contract(`contracts.${key}`, name)), requireKorvudbExt: true });
    await core(server, 'save_dashboard', { name, configuration: JSON.stringify({ version: 2, meta: { name }, widgets: [] }) });
    await core(server, 'enqueue_publish_embed_proposal', { title: name, embedPath: `/embed/${key}` });
    await core(server, 'upsert_pipeline_spec', { pipelineId: `build_${key}`, name, specJson: spec });
    await core(server, 'upsert_monitor_spec', { monitorId: `mon_${key}`, name, datasetId: null, querySql: 'SELECT 1', condition: 'gte', threshold: 0, windowHours: 24, enabled: true });
  }
}

const nav = (page, view) => page.getByRole('navigation', { name: 'Main navigation' }).getByTestId(`nav-${view}`).click();

// Each screen: how to bring it up, and where on it the two names are listed.
const SCREENS = [
  {
    name: 'quality',
    root: '[data-testid="quality-workspace"]',
    names: '[data-testid="rule-name"]',
    open: async (p) => {
      await nav(p, 'quality');
      await p.locator('[data-rule="rule_long"]').waitFor();
    },
  },
  {
    name: 'contracts',
    root: '[data-testid="contracts-workspace"]',
    names: '[data-testid="contract-name"]',
    open: async (p) => {
      await nav(p, 'quality');
      await p.getByRole('tab', { name: 'Contracts' }).click();
      await p.locator('[data-contract="contracts.long"]').waitFor();
    },
  },
  {
    name: 'dashboards',
    root: '[data-testid="saved-dashboards"]',
    names: '[data-testid="saved-dashboard-name"]',
    open: async (p) => {
      await p.keyboard.press('Control+k');
      const palette = p.getByRole('dialog', { name: 'Command palette' });
      await palette.waitFor();
      await p.waitForFunction(() => document.activeElement?.getAttribute('placeholder')?.startsWith('Search workspaces'));
      await p.keyboard.insertText('Dashboards');
      await palette.getByRole('option').filter({ has: p.getByText('Dashboards', { exact: true }) }).first().click();
      await p.getByTestId('saved-fold-toggle').click();
      await p.getByTestId('saved-dashboard-name').nth(1).waitFor();
    },
  },
  {
    name: 'decisions',
    root: '[data-testid="proposal-queue"]',
    names: '[data-testid="proposal-title"]',
    open: async (p) => {
      await nav(p, 'agent_controls');
      await p.getByTestId('proposal-title').nth(1).waitFor();
    },
    // The diff a person approves from writes the controls out too.
    check: async (p) => {
      await p.getByTestId('proposal-title').filter({ hasText: 'evil' }).click();
      await p.getByTestId('proposal-detail-title').filter({ hasText: 'evil' }).waitFor();
      // The selected proposal's revision is read after the click: wait for it rather than read the one before.
      await p
        .waitForFunction(() => [...document.querySelectorAll('[data-testid="proposal-diff"] textarea:not([aria-hidden])')].some((e) => e.value.includes('evil')), null, { timeout: 10000 })
        .catch(() => {});
      const texts = await p.getByTestId('proposal-diff').locator('textarea:not([aria-hidden])').evaluateAll((els) => els.map((e) => e.value));
      assert.ok(texts.some((t) => t.includes('[U+202E]evil[U+202C] txt')), texts.join('\n'));
      assert.ok(texts.every((t) => !/[\u202a-\u202e\u2066-\u2069]/.test(t)), 'a raw direction control in the diff');
    },
  },
  {
    name: 'builds',
    root: '.MuiMenu-paper',
    names: '[data-testid="build-menu-name"]',
    open: async (p) => {
      await nav(p, 'pipelines');
      await p.getByTestId('pipeline-workspace').getByRole('button', { name: 'Builds (2)' }).click();
      await p.getByTestId('build-menu-name').nth(1).waitFor();
      // The menu fades in: the picture waits for it to stand.
      await p.waitForFunction(() => getComputedStyle(document.querySelector('.MuiMenu-paper')).opacity === '1');
    },
  },
  {
    name: 'monitor',
    root: '[data-testid="monitors-table"]',
    names: '[data-testid="monitor-name"]',
    open: async (p) => {
      await nav(p, 'monitor');
      await p.getByRole('navigation', { name: 'Monitor sections' }).getByTestId('monitor-section-setup').click();
      await p.mouse.move(0, 0);
      await p.getByTestId('monitor-name').nth(1).waitFor();
    },
  },
];

/** Each listed name on the screen: its text, direction isolation, marks, box and its container's. */
function readNames(selector) {
  return [...document.querySelectorAll(selector)].map((el) => {
    const box = el.getBoundingClientRect();
    // The nearest ancestor that draws a box (card, list item, cell, menu entry).
    let frame = el.parentElement;
    while (frame && frame.getBoundingClientRect().width <= box.width + 1 && frame.parentElement) frame = frame.parentElement;
    const st = getComputedStyle(el);
    return {
      text: el.textContent,
      title: el.getAttribute('title'),
      isolated: el.tagName === 'BDI' && st.unicodeBidi === 'isolate',
      marks: [...el.querySelectorAll('[data-bidi-control]')].map((m) => m.getAttribute('data-bidi-control')),
      width: box.width,
      height: box.height,
      lineHeight: parseFloat(st.lineHeight) || 20,
      right: box.right,
      frameRight: frame ? frame.getBoundingClientRect().right : innerWidth,
      viewport: innerWidth,
    };
  });
}

test('stored names keep their direction to themselves and their length within their box on six screens', async () => {
  const scratch = makeScratch('korvu-storednames-');
  const folder = path.join(scratch, 'orders');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'orders.csv'), 'id,amount\n1,10\n2,\n');
  const shot = numberedShots('storednames');
  await withServedPage(suite.browser, scratch, { shot, viewport: { width: 1400, height: 900 } }, async ({ server, page }) => {
    await activateFolderSource(page, folder, 'Order files', 'order_files');
    await seed(server);
    for (const screen of SCREENS) {
      const seen = [];
      await checkFinishedScreens(page, `storednames-${screen.name}`, screen.root, async (p) => {
        await screen.open(p);
        seen.push(await p.evaluate(readNames, screen.names));
        await screen.check?.(p);
      });
      for (const names of seen) {
        // The queue puts the proposal's kind before its title ("Publish / embed: …").
        const rlo = names.find((n) => n.title?.endsWith('[U+202E]evil[U+202C] txt'));
        const long = names.find((n) => n.title?.endsWith(LONG));
        assert.ok(rlo && long, `${screen.name}: both names listed: ${JSON.stringify(names.map((n) => n.title?.slice(0, 20)))}`);
        for (const n of [rlo, long]) assert.equal(n.isolated, true, `${screen.name}: the name's direction is isolated`);
        // Each of these lists is where a person acts on the named thing: the override is a visible mark, not obeyed.
        assert.deepEqual(rlo.marks, ['U+202E', 'U+202C'], screen.name);
        assert.ok(rlo.text.endsWith('U+202EevilU+202C txt'), `${screen.name}: ${rlo.text}`);
        // The long name: at most two lines, never past its card or the window.
        assert.ok(long.text.endsWith(LONG), screen.name);
        assert.ok(long.height <= 2 * long.lineHeight + 2, `${screen.name}: long name is ${long.height}px high`);
        assert.ok(long.right <= long.frameRight + 1 && long.right <= long.viewport, `${screen.name}: long name ends at ${long.right}px, its box at ${long.frameRight}px`);
      }
    }
    await shot(page, 'done');
  });
});
