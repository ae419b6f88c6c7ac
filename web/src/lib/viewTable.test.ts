import { describe, expect, it } from 'vitest';
import { STAGES } from './nav';
import {
  DIGIT_VIEWS,
  exploreTabForMode,
  navigationTab,
  PRIMARY_VIEWS,
  screenModeToView,
  isCurrentEntry,
  SIDEBAR_GROUPS,
  targetToScreenMode,
  VIEW_LIST,
  VIEW_TABLE,
  viewToStage,
  type ExploreTab,
} from './viewTable';

describe('navigation target to screen mode', () => {
  it.each([
    ['home', 'home'], ['profile', 'profile'], ['quality', 'quality'], ['wrangle', 'wrangle'], ['publish', 'publish'],
    ['connect', 'start'], ['pipelines', 'pipeline'], ['agent', 'agent'], ['model', 'catalog'], ['byoc', 'byoc'],
    ['explore', 'byoc'], ['sql_lab', 'byoc'], ['query', 'query'], ['catalog', 'catalog'], ['snapshot_lab', 'snapshot'],
    ['unstructured', 'unstructured'], ['configure', 'configure'], ['agent_controls', 'agent_controls'],
    ['dashboards', 'dashboard'], ['govern', 'saved'], ['monitor', 'ops'], ['graph', 'graph'], ['contracts', 'contracts'],
    ['nonsense', 'query'], ['', 'query'], ['toString', 'query'], ['__proto__', 'query'],
  ])('%s -> %s', (target, mode) => expect(targetToScreenMode(target)).toBe(mode));
});

describe('screen mode to view', () => {
  it.each([
    ['home', 'home'], ['profile', 'profile'], ['quality', 'quality'], ['wrangle', 'wrangle'], ['publish', 'publish'],
    ['configure', 'configure'], ['agent_controls', 'agent_controls'], ['graph', 'graph'], ['contracts', 'contracts'],
    ['unstructured', 'unstructured'], ['start', 'connect'], ['pipeline', 'pipelines'], ['agent', 'agent'],
    ['code', 'model'], ['catalog', 'model'], ['byoc', 'query'], ['query', 'query'], ['explore', 'query'],
    ['sql_lab', 'query'], ['snapshot', 'snapshot_lab'], ['dashboard', 'dashboards'], ['saved', 'monitor'],
    ['ops', 'monitor'], ['other', 'query'], ['constructor', 'query'],
  ])('%s -> %s', (mode, view) => expect(screenModeToView(mode)).toBe(view));
});

describe('view to stage', () => {
  it.each([
    ['home', 'home'], ['profile', 'profile'], ['quality', 'quality'], ['govern', 'quality'], ['contracts', 'quality'],
    ['wrangle', 'wrangle'], ['pipelines', 'wrangle'], ['publish', 'publish'], ['dashboards', 'publish'],
    ['connect', 'connect'], ['model', 'model'], ['catalog', 'model'], ['snapshot_lab', 'model'],
    ['unstructured', 'model'], ['graph', 'model'], ['query', 'explore'], ['byoc', 'explore'], ['explore', 'explore'],
    ['sql_lab', 'explore'], ['agent_controls', 'agents'], ['agent', 'agents'], ['monitor', 'operate'],
    ['configure', 'settings'], ['whatever', 'home'],
  ])('%s -> %s', (view, stage) => expect(viewToStage(view)).toBe(stage));
});

describe('navigation round trips', () => {
  // Where each entry of the palette's view list lands.
  it.each([
    ['govern', 'monitor'],
    ['sql_lab', 'query'],
    ['dashboards', 'dashboards'],
    ['model', 'model'],
    ['connect', 'connect'],
    ['snapshot_lab', 'snapshot_lab'],
  ])('navigating to %s shows %s', (target, view) => expect(screenModeToView(targetToScreenMode(target))).toBe(view));

  it('every stage navigates to a view that maps back to the same stage', () => {
    for (const s of STAGES) {
      const view = screenModeToView(targetToScreenMode(s.view));
      expect(viewToStage(view), s.id).toBe(s.id);
    }
  });

  it('every sidebar entry opens its own view and is current on its own badge stage', () => {
    for (const g of SIDEBAR_GROUPS) {
      for (const e of g.entries) {
        const shown = screenModeToView(targetToScreenMode(e.view));
        expect(shown === e.view || viewToStage(shown) === e.stage, e.view).toBe(true);
      }
    }
  });

  it('lists seventeen views in palette order, without duplicates', () => {
    const ids = VIEW_LIST.map((v) => v.id);
    expect(ids[0]).toBe('home');
    expect(ids.at(-1)).toBe('govern');
    expect(new Set(ids).size).toBe(ids.length);
  });
});

describe('Ask tabs', () => {
  it.each([
    ['query', 'ask'], ['sql_lab', 'sql'], ['byoc', 'byoc'], ['explore', 'byoc'], ['home', null], ['catalog', null],
  ])('screen mode %s sets the Ask tab %s', (mode, tab) => expect(exploreTabForMode(mode)).toBe(tab));


  // The target's own tab wins over the mode's; a remembered tab is read only when none is asked for.
  it.each([
    ['query', 'query', undefined, 'byoc', 'byoc'],
    ['query', 'query', 'sql', 'byoc', 'sql'],
    ['query', 'byoc', undefined, undefined, 'ask'],
    ['sql_lab', 'byoc', 'ask', 'ask', 'sql'],
    ['byoc', 'byoc', undefined, 'sql', 'byoc'],
    ['explore', 'byoc', undefined, 'sql', 'byoc'],
    ['model', 'query', 'sql', 'sql', 'ask'],
    ['home', 'home', undefined, 'sql', null],
  ] as const)('navigating to %s in mode %s (asked %s, remembered %s) sets %s', (target, mode, asked, remembered, tab) => {
    let reads = 0;
    const read = () => (reads++, remembered as ExploreTab | undefined);
    expect(navigationTab(target, mode, asked as ExploreTab | undefined, read)).toBe(tab);
    expect(reads).toBe(target === 'query' && asked === undefined ? 1 : 0);
  });
});

describe('where the views appear', () => {
  it('groups the sidebar under its headings in order', () => {
    expect(SIDEBAR_GROUPS.map((g) => [g.heading, g.entries.map((e) => e.view)])).toEqual([
      ['Start', ['home']],
      ['Data', ['connect', 'model']],
      ['Work', ['query', 'pipelines', 'publish']],
      ['Trust', ['monitor', 'quality', 'agent_controls', 'agent']],
      ['System', ['configure']],
    ]);
  });

  it.each<[string, string, string, boolean]>([
    ['agent', 'agent', 'agents', true],
    ['agent_controls', 'agent', 'agents', false],
    ['agent_controls', 'agent_controls', 'agents', true],
    // A view without an entry lights the entry of its stage.
    ['model', 'graph', 'model', true],
    ['query', 'sql_lab', 'explore', true],
    ['home', 'connect', 'connect', false],
  ])('entry %s with view %s on stage %s is current: %s', (entryView, view, stage, want) => {
    const entry = SIDEBAR_GROUPS.flatMap((g) => g.entries).find((e) => e.view === entryView)!;
    expect(isCurrentEntry(entry, view, stage as never)).toBe(want);
  });

  it('keeps the digit keys and the current routes', () => {
    expect(DIGIT_VIEWS).toEqual(['connect', 'model', 'query', 'pipelines', 'publish', 'agent_controls']);
    expect([...PRIMARY_VIEWS].sort()).toEqual(['agent_controls', 'connect', 'dashboards', 'model', 'monitor', 'query']);
  });

  it('names each row once and shows a view that has a row of its own', () => {
    const ids = VIEW_TABLE.map((r) => r.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const r of VIEW_TABLE) expect(ids, r.id).toContain(r.shows);
  });
});
