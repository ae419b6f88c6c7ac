import { describe, expect, it } from 'vitest';
import { cutChars, deriveDimensions, deriveOutcomeSpec, laneLabel, planStepsFromPlan } from './outcomeSpec';

describe('deriveOutcomeSpec', () => {
  it.each([
    ['show revenue by region', 'explore_query', 'explore'],
    ['Add a Widget for churn', 'dashboard_tile', 'dashboard'],
    ['show revenue on a DASHBOARD', 'dashboard_tile', 'dashboard'],
    ['which KPI moved most', 'metric_question', 'explore'],
    ['metric tiles on a dashboard', 'metric_question', 'explore'],
    ['dashboards of kpis', 'metric_question', 'explore'],
  ])('%j is a %s for the %s surface', (text, kind, surface) => {
    const spec = deriveOutcomeSpec(text);
    expect(spec.kind).toBe(kind);
    expect(spec.targetSurface).toBe(surface);
  });

  it('fills the fixed members and carries the lane', () => {
    expect(deriveOutcomeSpec('  total sales per store  ', 'forecast')).toEqual({
      kind: 'explore_query',
      intentSummary: 'total sales per store',
      // What is summed is no dimension: the store is what the sales are grouped by.
      dimensions: ['store'],
      measures: [],
      timeGrain: null,
      filters: [],
      refresh: null,
      alerts: null,
      targetSurface: 'explore',
      plannerLane: 'forecast',
    });
    expect(deriveOutcomeSpec('x').plannerLane).toBeNull();
  });

  it('cuts the intent summary to 500 characters after trimming', () => {
    const long = ' ' + 'a'.repeat(499) + '😀tail';
    expect(deriveOutcomeSpec(long).intentSummary).toBe('a'.repeat(499) + '😀');
    expect(deriveOutcomeSpec('b'.repeat(500)).intentSummary).toHaveLength(500);
  });
});

describe('deriveDimensions', () => {
  it.each([
    ['quoted phrases win over words', 'revenue by "Region" and " product line "', ['Region', 'product line']],
    ['empty quotes are skipped and do not shift the pairing', 'split "a" "" "b" please', ['a', 'b']],
    ['blank quoted phrases count as none', 'orders per "   " customer segment', ['customer', 'segment']],
    ['at most 6 quoted phrases', '"a" "b" "c" "d" "e" "f" "g"', ['a', 'b', 'c', 'd', 'e', 'f']],
    ['duplicate quoted phrases removed', '"x" "y" "x"', ['x', 'y']],
    ['an unclosed quote is not a phrase', 'revenue "per region', ['region']],
    ['the words after "by" are the grouping', 'total units by region', ['region']],
    ['several groupings', 'Revenue by region and month', ['region', 'month']],
    ['"for each" groups too', 'average price for each product', ['product']],
    ['punctuation around grouped words goes', 'orders by (region), state?', ['region', 'state']],
    ['without "by" or "per", the longer words stand in', 'monthly revenue trend', ['monthly', 'revenue', 'trend']],
    ['stop words and short words dropped, lower-cased', 'What WITH your data from that table when this Year', ['data', 'table', 'year']],
    ['at most 4 words, then duplicates removed', 'sales Sales sales SALES region', ['sales']],
    ['white space of any kind splits', 'monthly\tcohort\nretention\u00a0curve', ['monthly', 'cohort', 'retention', 'curve']],
    ['punctuation stays with its word', 'revenue, growth?', ['revenue,', 'growth?']],
    ['nothing long enough', 'how big is it', []],
    ['empty text', '', []],
  ])('%s', (_name, text, dims) => {
    expect(deriveDimensions(text)).toEqual(dims);
  });
});

describe('planStepsFromPlan', () => {
  it('a conversational plan is one finished answer step', () => {
    expect(planStepsFromPlan({ lane: 'conversational', primary_reason: 'Descriptive question answered with prose.' })).toEqual([
      { id: 'route', title: 'Answer (Conversational)', status: 'done', costHint: 'Descriptive question answered with prose.' },
    ]);
  });

  it('any other lane routes, then generates and executes', () => {
    expect(planStepsFromPlan({ lane: 'sql_bi', primary_reason: 'r'.repeat(90) })).toEqual([
      { id: 'route', title: 'Route analysis (SQL / BI)', status: 'done', costHint: 'r'.repeat(80) },
      { id: 'generate_sql', title: 'Generate SQL', status: 'pending' },
      { id: 'execute', title: 'Execute query', status: 'pending' },
    ]);
  });

  it.each([
    ['missing', undefined],
    ['null', null],
    ['empty', ''],
    ['blank', '   '],
  ])('a %s primary reason gives no cost hint', (_n, reason) => {
    const [route] = planStepsFromPlan({ lane: 'forecast', primary_reason: reason });
    expect(route).not.toHaveProperty('costHint');
  });
});

describe('laneLabel', () => {
  it.each([
    ['sql_bi', 'SQL / BI'],
    ['timeseries_stats', 'Time series'],
    ['forecast', 'Forecast'],
    ['ml_experimental', 'ML (experimental)'],
    ['conversational', 'Conversational'],
    ['graph_walk', 'graph_walk'],
    ['toString', 'toString'],
  ])('%s → %s', (lane, label) => {
    expect(laneLabel(lane)).toBe(label);
  });
});

describe('cutChars', () => {
  it.each([
    ['abc', 5, 'abc'],
    ['abcdef', 3, 'abc'],
    ['a😀b', 2, 'a😀'],
    ['😀😀', 1, '😀'],
    ['', 3, ''],
  ])('%j cut to %d', (text, max, out) => {
    expect(cutChars(text, max)).toBe(out);
  });
});
