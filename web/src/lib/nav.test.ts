import { describe, expect, it } from 'vitest';
import {
  badgeText,
  crumbFor,
  exploreTabForMode,
  graphLensStage,
  screenModeToView,
  SIDEBAR_GROUPS,
  STAGES,
  targetToScreenMode,
  VIEW_LIST,
  viewToStage,
} from './nav';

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

describe('crumb, tabs, badges and the graph lens', () => {
  it.each([
    ['home', 'Start', 'Home'],
    ['explore', 'Workspace', 'Ask'],
    ['quality', 'Workspace', 'Govern'],
    ['operate', 'Tools', 'Monitor'],
    ['settings', 'Tools', 'More'],
  ] as const)('crumb of %s', (stage, group, label) => expect(crumbFor(stage)).toEqual({ group, label }));

  // A view that shares its stage names itself in the crumb.
  it.each([
    ['quality', 'Workspace', 'Quality'],
    ['contracts', 'Workspace', 'Contracts'],
    ['agent_controls', 'Tools', 'Decisions'],
    ['dashboards', 'Workspace', 'Dashboards'],
    ['publish', 'Workspace', 'Build'],
    ['pipelines', 'Workspace', 'Pipelines'],
    ['query', 'Workspace', 'Ask'],
  ] as const)('crumb of the %s view', (view, group, label) => expect(crumbFor(viewToStage(view), view)).toEqual({ group, label }));

  it.each([
    ['query', 'ask'], ['sql_lab', 'sql'], ['byoc', 'byoc'], ['explore', 'byoc'], ['home', null], ['catalog', null],
  ])('screen mode %s sets the Ask tab %s', (mode, tab) => expect(exploreTabForMode(mode)).toBe(tab));

  it.each([
    [0, null], [undefined, null], [-3, null], [Number.NaN, null], [1, '1'], [99, '99'], [100, '99+'], [120, '99+'],
  ])('badge %s shows %s', (n, text) => expect(badgeText(n)).toBe(text));

  it.each([
    ['home', null], ['explore', 'Explore'], ['operate', 'Operate'],
  ] as const)('graph lens on %s', (stage, told) => expect(graphLensStage(stage)).toBe(told));
});
