import { describe, expect, it } from 'vitest';
import { badgeText, crumbFor, graphLensStage } from './nav';
import { viewToStage } from './viewTable';

describe('crumb, badges and the graph lens', () => {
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
    [0, null], [undefined, null], [-3, null], [Number.NaN, null], [1, '1'], [99, '99'], [100, '99+'], [120, '99+'],
  ])('badge %s shows %s', (n, text) => expect(badgeText(n)).toBe(text));

  it.each([
    ['home', null], ['explore', 'Explore'], ['operate', 'Operate'],
  ] as const)('graph lens on %s', (stage, told) => expect(graphLensStage(stage)).toBe(told));
});
