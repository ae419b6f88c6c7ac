import { describe, expect, it } from 'vitest';
import { confidenceChip, detailSummary, failingFirst, generateArgs, groupSuggestions, runTally, suggestionName, type RuleSuggestion } from './reportLogic';
import type { GateReport } from './ruleLogic';

const rep = (id: number, passed: number | null): GateReport => ({ id, run_id: 'r', rule_id: `rule${id}`, passed, details_json: '', created_at: '' });

describe('a run of reports', () => {
  it('three failing and two passing: counts, tone and failing first in the order returned', () => {
    const reports = [rep(1, 1), rep(2, 0), rep(3, 1), rep(4, 2), rep(5, null)];
    expect(runTally(reports)).toEqual({ failing: 3, passing: 2, tone: 'error' });
    expect(failingFirst(reports).map((r) => r.id)).toEqual([2, 4, 5, 1, 3]);
  });
  it.each<[GateReport[] | undefined, string]>([
    [undefined, 'neutral'],
    [[], 'neutral'],
    [[rep(1, 1)], 'success'],
  ])('tone of %j is %s', (reports, tone) => expect(runTally(reports).tone).toBe(tone));
});

describe('detail summaries', () => {
  it.each<[string, string | null]>([
    ['', null],
    ['{"message":"3 rows are null","error":"x"}', '3 rows are null'],
    ['{"summary":"","message":"m"}', '{"summary":"","message":"m"}'],
    ['{"rows":2}', '{"rows":2}'],
    ['42', '42'],
    ['"text"', 'text'],
    ['null', 'null'],
    ['not json', 'not json'],
    ['x'.repeat(200), 'x'.repeat(120)],
    [JSON.stringify({ a: 'y'.repeat(200) }), JSON.stringify({ a: 'y'.repeat(200) }).slice(0, 120)],
  ])('%j', (details, want) => expect(detailSummary(details)).toBe(want));
});

describe('suggestions', () => {
  const s = (over: Partial<RuleSuggestion>): RuleSuggestion => ({ id: 's', dataset_id: 'd', table_name: 't', expectation: 'not_null', draft_json: '{}', confidence: 0.5, ...over });
  it.each<[number, string, boolean]>([
    [0.855, '86% confidence', true],
    [0.85, '85% confidence', false],
    [1, '100% confidence', true],
    [0, '0% confidence', false],
  ])('confidence %s', (c, text, strong) => expect(confidenceChip(c)).toEqual({ text, strong }));
  it.each<[string, string]>([
    ['{"suggested_name":"Amount not null"}', 'Amount not null'],
    ['{"suggested_name":""}', 's'],
    ['not json', 's'],
  ])('named from %j', (draft, name) => expect(suggestionName(s({ draft_json: draft }))).toBe(name));
  it('groups by dataset and table in the order of their first member', () => {
    const list = [s({ id: '1', table_name: 'b' }), s({ id: '2', table_name: 'a' }), s({ id: '3', table_name: 'b' })];
    expect(groupSuggestions(list).map((g) => [g.caption, g.items.map((i) => i.id)])).toEqual([
      ['d · b', ['1', '3']],
      ['d · a', ['2']],
    ]);
  });
  it.each<[string, string, boolean]>([
    [' ds ', ' orders ', true],
    ['ds', '   ', false],
    ['', 'orders', false],
  ])('generate with %j and %j calls: %s', (d, t, calls) => expect(generateArgs(d, t) !== null).toBe(calls));
  it('sends trimmed inputs', () => expect(generateArgs(' ds ', ' orders ')).toEqual({ datasetId: 'ds', tableName: 'orders', schemaSignature: null }));
});
