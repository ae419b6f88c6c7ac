import { describe, expect, it } from 'vitest';
import { textHash } from '../lib/textHash';
import { profileResult, type QueryResult } from './profile';
import { allowedTypes, checkShape, settleType, suggestChart, typeNamedInQuestion } from './rules';
import { TYPE_ORDER } from './registry';

const r = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length });
const withProfile = (res: QueryResult) => ({ res, p: profileResult(res)! });

const monthly = r(
  ['month', 'revenue'],
  Array.from({ length: 12 }, (_, i) => [`2024-${String(i + 1).padStart(2, '0')}-01`, 100 + i]),
);
const singleCell = r(['total'], [[42]]);
const threeCats = r(['region', 'sales'], [['north', 10], ['south', 20], ['east', 5]]);
const cats = (n: number) => r(['product', 'sales'], Array.from({ length: n }, (_, i) => [`p${i}`, i + 1]));
const twoMetrics = r(['a', 'b'], [[1, 2], [2, 3], [3, 5], [4, 4]]);
const textOnly = r(['name', 'city'], [['x', 'y'], ['z', 'w']]);

describe('allowed types and ranking', () => {
  it('ranks a monthly series time-series first', () => {
    const { res, p } = withProfile(monthly);
    const a = allowedTypes(res, p);
    expect(a.defaultType).toBe('time-series-line');
    expect(a.ranking.slice(0, 4)).toEqual(['time-series-line', 'time-series-bar', 'time-series-area', 'time-series-scatter'].map((type) => ({ type, score: 880 })));
    expect(a.ranking.slice(4, 7)).toEqual([
      { type: 'line', score: 860 },
      { type: 'area', score: 860 },
      { type: 'stacked-area', score: 860 },
    ]);
    expect(a.ranking.find((x) => x.type === 'bar')?.score).toBe(400);
    expect(a.allowed).not.toContain('heatmap');
  });

  it('puts forecast-band first on a time series with forecast diagnostics', () => {
    const { res, p } = withProfile(monthly);
    expect(allowedTypes(res, p, true).ranking[0]).toEqual({ type: 'forecast-band', score: 1000 });
    expect(allowedTypes(res, p, false).ranking[0].type).not.toBe('forecast-band');
  });

  it('ranks the big-number forms above the table for a single cell', () => {
    const { res, p } = withProfile(singleCell);
    const a = allowedTypes(res, p);
    expect(a.ranking.slice(0, 3)).toEqual([
      { type: 'big-number', score: 920 },
      { type: 'big-number-trendline', score: 920 },
      { type: 'table', score: 900 },
    ]);
    expect(a.ranking.find((x) => x.type === 'gauge')?.score).toBe(500);
    expect(a.ranking.find((x) => x.type === 'bar')?.score).toBe(100);
  });

  it('ranks bars first for up to six categories, then pie and doughnut, and bars for up to 24', () => {
    const few = withProfile(threeCats);
    expect(allowedTypes(few.res, few.p).ranking.slice(0, 4).map((x) => x.type)).toEqual(['bar', 'column', 'pie', 'doughnut']);
    const many = withProfile(cats(10));
    expect(allowedTypes(many.res, many.p).ranking.slice(0, 3)).toEqual([
      { type: 'bar', score: 750 },
      { type: 'column', score: 750 },
      { type: 'horizontal-bar', score: 750 },
    ]);
  });

  it('prefers scatter for several metrics over many rows', () => {
    const { res, p } = withProfile(twoMetrics);
    const a = allowedTypes(res, p);
    expect(a.ranking.slice(0, 3)).toEqual([
      { type: 'scatter', score: 780 },
      { type: 'effect-scatter', score: 780 },
      { type: 'parallel', score: 760 },
    ]);
    expect(a.allowed).toContain('radar');
  });

  it('prefers the table without metrics and drops types whose shape does not fit', () => {
    const { res, p } = withProfile(textOnly);
    const a = allowedTypes(res, p);
    expect(a.ranking[0]).toEqual({ type: 'table', score: 500 });
    expect(a.allowed).not.toContain('heatmap');
    expect(a.allowed).not.toContain('parallel');
    expect(a.allowed).not.toContain('time-series-line');
    expect(a.allowed).not.toContain('sankey');
    expect(a.groups.map((g) => g.label)).toEqual(['Basic', 'Other', 'Tables & KPIs']);
    expect(a.groups[1].types).toEqual(['funnel', 'gauge', 'forecast-band']);
    expect(a.groups[0].types).not.toContain('candlestick');
  });

  it('allows every type with bar first when there are no rows', () => {
    const empty = r(['a'], []);
    const a = allowedTypes(empty, profileResult(empty));
    expect(a.defaultType).toBe('bar');
    expect(a.allowed).toHaveLength(34);
    expect(a.ranking[0]).toEqual({ type: 'bar', score: 100 });
    expect(a.ranking[1]).toEqual({ type: TYPE_ORDER[0], score: 50 });
  });

  it('allows sankey, graph and the hierarchies by their column names', () => {
    const flows = r(['Source', 'target', 'weight'], [['a', 'b', 1]]);
    expect(allowedTypes(flows, profileResult(flows)).allowed).toEqual(expect.arrayContaining(['sankey', 'graph']));
    const paths = r(['path', 'size'], [['a/b', 1]]);
    expect(allowedTypes(paths, profileResult(paths)).allowed).toEqual(expect.arrayContaining(['treemap', 'sunburst']));
    const ohlc = r(['day', 'o', 'h', 'l', 'c'], [['d', 1, 2, 0, 1]]);
    expect(allowedTypes(ohlc, profileResult(ohlc)).allowed).toContain('candlestick');
  });
});

describe('shape rules', () => {
  it.each([
    ['candlestick', ['open', 'high', 'low'], 'Candlestick needs open, high, low, close columns', 'bar'],
    ['heatmap', ['x', 'y'], 'Heatmap needs at least x, y, value columns', 'table'],
    ['sankey', ['source', 'target'], 'Sankey needs source, target, and value columns', 'table'],
    ['graph', ['from', 'x'], 'Graph needs source and target columns', 'table'],
    ['treemap', ['id', 'parent', 'name'], 'Hierarchy needs path+value or id+parent+value', 'table'],
    ['tree', ['id', 'parent_id', 'value'], 'Tree needs id, parent_id, name (and optional value)', 'table'],
    ['map', ['code', 'value'], 'Map needs region + value columns; register GeoJSON separately', 'table'],
    ['radar', ['a', 'b'], 'Radar needs multiple numeric axes', 'bar'],
    ['parallel', ['a', 'b'], 'Parallel needs multiple numeric columns', 'scatter'],
    ['boxplot', ['a', 'b'], 'Box plot needs min,q1,median,q3,max or category + raw values', 'table'],
  ])('%s without a profile on %j', (type, columns, reason, fallback) => {
    const res = r(columns as string[], [(columns as string[]).map(() => 1)]);
    expect(checkShape(type as string, res, null)).toEqual({ fits: false, reason, fallback });
  });

  it('fits boxplot on the five summary columns and radar with two metrics', () => {
    const five = r(['MIN', 'q1', 'median', 'q3', 'max'], [[1, 2, 3, 4, 5]]);
    expect(checkShape('boxplot', five, null).fits).toBe(true);
    expect(checkShape('radar', twoMetrics, profileResult(twoMetrics)).fits).toBe(true);
    expect(checkShape('bar', r(['a'], []), null)).toEqual({ fits: false, reason: 'No rows or columns', fallback: 'table' });
  });
});

describe('settling a type', () => {
  it('keeps an allowed or fitting request and replaces one that does not fit', () => {
    const { res, p } = withProfile(threeCats);
    const a = allowedTypes(res, p);
    expect(settleType('donut', a, res, p)).toBe('doughnut');
    expect(settleType('time-series-line', a, res, p)).toBe('time-series-line');
    expect(settleType('sankey', a, res, p)).toBe(a.defaultType);
    expect(settleType(undefined, a, res, p)).toBe('bar');
  });
});

describe('suggestion', () => {
  it.each([
    ['empty result', r(['a'], []), undefined, 'table', ['bar', 'line'], 'Empty or malformed result; falling back to table.'],
    ['no metric', textOnly, undefined, 'table', ['bar', 'line'], 'No numeric columns detected; a table is more appropriate.'],
    ['single cell', singleCell, undefined, 'table', ['bar', 'line'], 'Single KPI value; prefer a compact value display over categorical charts.'],
    ['time series', monthly, undefined, 'area', ['line', 'bar', 'table'], 'Time series: area emphasizes volume under the curve.'],
    ['time series, line asked', monthly, 'line', 'line', ['area', 'bar', 'table'], 'Time series: line highlights changes over time.'],
    ['time series, ts-area asked', monthly, 'ts-area', 'time-series-area', ['line', 'bar', 'table'], 'Time series: area emphasizes volume under the curve.'],
    ['ten categories', cats(10), undefined, 'bar', ['pie', 'line', 'area', 'table'], 'Category breakdown: varied chart style for easier scanning across widgets.'],
    ['fifteen categories', cats(15), undefined, 'bar', ['pie', 'line', 'area', 'table'], 'Many categories: alternating chart types reduces visual fatigue.'],
    ['fifteen categories, pie asked', cats(15), 'pie', 'pie', ['bar', 'line', 'area', 'table'], 'Many categories: alternating chart types reduces visual fatigue.'],
    ['two metrics', twoMetrics, undefined, 'scatter', ['line', 'bar', 'table'], 'Multiple numeric series: scatter highlights relationships between metrics.'],
    ['two metrics, line asked', twoMetrics, 'line', 'line', ['bar', 'table'], 'Multiple numeric series: scatter highlights relationships between metrics.'],
    ['three metrics, two rows', r(['a', 'b', 'c'], [[1, 2, 3], [4, 5, 6]]), undefined, 'table', ['bar', 'line', 'area'], 'Several metrics over few rows; table keeps values readable.'],
    ['thirty categories', cats(30), undefined, 'bar', ['line', 'area', 'heatmap', 'table'], 'Numeric result: rotating chart styles keeps the dashboard visually rich.'],
    ['thirty categories, table asked', cats(30), 'table', 'bar', ['line', 'area', 'heatmap', 'table'], 'Numeric result: rotating chart styles keeps the dashboard visually rich.'],
  ])('%s', (_label, res, requested, primary, alternatives, reason) => {
    expect(suggestChart(profileResult(res as QueryResult), requested as string | undefined)).toEqual({ primary, alternatives, reason });
  });

  it('suggests pie for three categories whatever the hash; only the reason follows it', () => {
    const reasons = new Set<string>();
    for (const dim of ['region', 'country', 'segment', 'channel', 'team', 'store', 'zone', 'kind']) {
      const res = r([dim, 'sales'], [['a', 1], ['b', 2], ['c', 3]]);
      const s = suggestChart(profileResult(res));
      expect(s.primary).toBe('pie');
      expect(s.alternatives).toEqual(['bar', 'line', 'area', 'table']);
      const h = textHash(`${dim}|sales|3|3`) % 4;
      const expected =
        h === 0
          ? 'Few categories: pie shows share of the whole.'
          : h === 1
            ? 'Category breakdown: bars compare magnitudes clearly.'
            : 'Category breakdown: area emphasizes relative scale.';
      expect(s.reason).toBe(expected);
      reasons.add(s.reason);
    }
    expect(reasons.size).toBeGreaterThan(1);
  });

  it('skips a requested type whose shape does not fit the result', () => {
    expect(suggestChart(profileResult(cats(10)), 'sankey').primary).toBe('bar');
  });
});

describe('type named in a question', () => {
  it.each([
    ['Show sales as a pie chart', 'pie'],
    ['make a piechart', 'pie'],
    ['chart it as a pie please', 'pie'],
    ['a donut chart of orders', 'doughnut'],
    ['Doughnuts by region', 'doughnut'],
    ['heatmap of hour vs day', 'heatmap'],
    ['scatter plot of price vs size', 'scatter'],
    ['revenue time series', 'line'],
    ['a line chart', 'line'],
    ['an area chart', 'area'],
    ['bar graph of users', 'bar'],
    ['barchart of users', 'bar'],
    ['top customers by revenue', null],
    ['pie', null],
    ['scatterplot', null],
  ])('%j -> %s', (q, type) => {
    expect(typeNamedInQuestion(q)).toBe(type);
  });
});
