// Help, the shortcuts sheet and a guide in a real Chromium against a real
// korvu_desktop --serve: F1 knows the current view, the sheet answers "?",
// and a guide spotlights the sidebar, moves with the arrows, celebrates and
// keeps its progress across a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkFinishedScreens, closeDrawer, makeScratch, numberedShots, suiteBrowser, withServedPage } from './harness.mjs';

const suite = suiteBrowser();

const PIPELINE_TOPICS = ['local-machine-runs', 'build-failed', 'build-visual-editor', 'cloud-run-targets', 'configure-aws', 'configure-gcp'];

test('F1 opens help for the current view, "?" the shortcuts sheet', async () => {
  const shot = numberedShots('help');
  await withServedPage(suite.browser, makeScratch('korvu-help-'), { shot, viewport: { width: 1400, height: 900 } }, async ({ page }) => {
    await page.getByTestId('nav-pipelines').click();
    await page.locator('#korvu-app-shell[data-view="pipelines"]').waitFor();
    await page.keyboard.press('F1');
    const help = page.getByRole('dialog', { name: 'Help' });
    const topics = help.getByRole('listbox', { name: 'Help topics' });
    await topics.getByRole('option').first().waitFor();
    const order = await topics.getByRole('option').evaluateAll((els) => els.map((e) => e.getAttribute('data-topic')));
    assert.deepEqual(order.slice(0, 8), [...PIPELINE_TOPICS, 'getting-started', 'shortcuts']);
    assert.equal(await topics.getByRole('img', { name: 'relevant to current page' }).count(), PIPELINE_TOPICS.length);
    // The first listed topic is chosen and the search field has the focus.
    await help.getByTestId('help-topic').getByRole('heading', { name: 'What runs on Local Machine?' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Search topics');
    await shot(page, 'pipelines');

    await page.keyboard.type('DataProc');
    await topics.getByRole('option').nth(1).waitFor();
    assert.deepEqual(await topics.getByRole('option').evaluateAll((els) => els.map((e) => e.getAttribute('data-topic'))), ['cloud-run-targets', 'configure-gcp']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await help.getByTestId('help-topic').getByRole('heading', { name: 'Configuring GCP Dataproc / BigQuery' }).waitFor();
    await topics.locator('[data-topic="configure-gcp"][aria-selected="true"]').waitFor();
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'hidden' });

    // The search and the choice last while the page lives.
    await page.keyboard.press('F1');
    await topics.locator('[data-topic="configure-gcp"][aria-selected="true"]').waitFor();
    await page.keyboard.press('F1');
    await help.waitFor({ state: 'hidden' });

    await page.keyboard.press('?');
    const sheet = page.getByRole('dialog', { name: 'Keyboard shortcuts' });
    await sheet.getByText('Toggle Navigator rail', { exact: true }).waitFor();
    // Off macOS the modifier is Ctrl.
    assert.equal(await sheet.locator('kbd', { hasText: '⌘' }).count(), 0);
    assert.ok((await sheet.locator('kbd', { hasText: /^Ctrl$/ }).count()) >= 3);
    await shot(page, 'sheet');
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'hidden' });

    await checkFinishedScreens(page, 'help-center', '[data-testid="help-center"]', async (p) => {
      await p.keyboard.press('F1');
      await p.getByTestId('help-topic').getByRole('heading').first().waitFor();
    });
    await checkFinishedScreens(page, 'shortcuts-sheet', '[aria-labelledby="shortcuts-title"] .MuiDialog-paper', async (p) => {
      await p.keyboard.press('?');
      await p.getByRole('dialog', { name: 'Keyboard shortcuts' }).waitFor();
    });
  });
});

test('a guide spotlights the Sources entry, moves with the arrows, celebrates and keeps its progress', async () => {
  const shot = numberedShots('guide');
  await withServedPage(suite.browser, makeScratch('korvu-guide-'), { shot, viewport: { width: 1400, height: 900 } }, async ({ page }) => {
    const catalogue = page.getByTestId('guide-catalogue');
    const first = catalogue.getByRole('article', { name: 'Guide: Connect your first source' });
    await first.getByRole('button', { name: 'Start' }).click();
    const card = page.getByTestId('guide-card');
    await card.getByText('Step 1 of 3', { exact: true }).waitFor();
    await card.getByRole('heading', { name: 'Open Connect' }).waitFor();
    await page.locator('#korvu-app-shell[data-view="connect"]').waitFor();

    // The hole is the entry's box grown by 8 px on each side.
    const spot = page.getByTestId('guide-spotlight');
    await spot.waitFor();
    await page.waitForTimeout(400);
    const anchor = await page.locator("[data-guide='rail-connect']").boundingBox();
    const hole = await spot.boundingBox();
    for (const [k, want] of [
      ['x', anchor.x - 8],
      ['y', anchor.y - 8],
      ['width', anchor.width + 16],
      ['height', anchor.height + 16],
    ]) {
      assert.ok(Math.abs(hole[k] - want) <= 1, `hole ${k} ${hole[k]} vs ${want}`);
    }
    await shot(page, 'spotlight');

    await page.keyboard.press('ArrowRight');
    await card.getByText('Step 2 of 3', { exact: true }).waitFor();
    await card.getByText('Try it when ready', { exact: true }).waitFor();
    await page.keyboard.press('ArrowLeft');
    await card.getByText('Step 1 of 3', { exact: true }).waitFor();
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    await card.getByRole('button', { name: 'Finish' }).waitFor();
    await page.keyboard.press('Enter');
    const done = page.getByRole('dialog', { name: 'Guide complete' });
    await done.getByText('Nice work — you finished all 3 steps. Pick the next guide or jump back into the workspace.', { exact: true }).waitFor();
    await done.getByRole('button', { name: 'Start next · Profile a table in 60 seconds' }).waitFor();
    await shot(page, 'celebration');
    await done.getByRole('button', { name: 'Close' }).click();
    await done.waitFor({ state: 'hidden' });

    await page.reload({ waitUntil: 'load' });
    await page.getByTestId('home-view').waitFor();
    await closeDrawer(page);
    await first.getByTestId('guide-status').getByText('Done', { exact: true }).waitFor();
    const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('korvu_guide_progress_v1')));
    assert.deepEqual(stored['connect-first-source'].completedStepIds, ['open-connect', 'pick-source', 'test-connection']);
    assert.equal(typeof stored['connect-first-source'].completedAt, 'number');

    // A started guide resumes where it was left.
    const profileGuide = catalogue.getByRole('article', { name: 'Guide: Profile a table in 60 seconds' });
    await profileGuide.getByRole('button', { name: 'Start' }).click();
    await card.getByText('Step 1 of 3', { exact: true }).waitFor();
    await page.keyboard.press('ArrowRight');
    await card.getByText('Step 2 of 3', { exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await card.waitFor({ state: 'hidden' });
    await page.getByTestId('nav-home').click();
    await profileGuide.getByRole('button', { name: 'Resume' }).click();
    await card.getByText('Step 2 of 3', { exact: true }).waitFor();

    await checkFinishedScreens(page, 'guide-card', '[data-testid="guide-card"]', async (p) => {
      await p.getByTestId('home-view').waitFor();
      await closeDrawer(p);
      await p.getByRole('article', { name: 'Guide: Connect your first source' }).getByRole('button', { name: 'Start' }).click();
      await p.getByTestId('guide-card').waitFor();
    });
  });
});
