import { describe, expect, it } from 'vitest';
import { drawOption, echarts } from './echarts';
import { drawFailureReason, planChart } from './build';
import { profileResult, type QueryResult } from './profile';
import { TYPE_ORDER } from './registry';

const r = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length });

// One result per shape the chart types expect, so each builder's description
// goes through the real library (server-side SVG, no DOM needed).
const FIXTURES: Record<string, QueryResult> = {
  default: r(['region', 'sales', 'cost'], [['north', 10, 4], ['south', 20, 8], ['east', 5, 1], ['west', 7, 3]]),
  candlestick: r(['day', 'open', 'high', 'low', 'close'], [['mon', 1, 4, 0.5, 2], ['tue', 2, 5, 1, 3]]),
  heatmap: r(['x', 'y', 'v'], [['a', 'p', 1], ['b', 'q', 2]]),
  boxplot: r(['cat', 'v'], Array.from({ length: 10 }, (_, i) => [i % 2 ? 'a' : 'b', i])),
  treemap: r(['path', 'value'], [['a/b', 1], ['a/c', 2]]),
  sunburst: r(['path', 'value'], [['a/b', 1], ['a/c', 2]]),
  sankey: r(['source', 'target', 'value'], [['a', 'b', 1], ['b', 'c', 2]]),
  graph: r(['source', 'target'], [['a', 'b'], ['b', 'c']]),
  tree: r(['id', 'parent_id', 'name'], [['1', null, 'root'], ['2', '1', 'kid']]),
  'forecast-band': r(['period', 'actual', 'forecast', 'lower', 'upper'], [['p1', 1, 1, 0, 2], ['p2', null, 2, 1, 3]]),
  'time-series': r(['month', 'revenue', 'cost'], [['2024-01-01', 1, 2], ['2024-02-01', 2, 3], ['2024-03-01', 3, 1]]),
};

function draw(type: string): string {
  const res = FIXTURES[type] ?? (type.startsWith('time-series') ? FIXTURES['time-series'] : FIXTURES.default);
  const plan = planChart(res, { chartType: type, profile: profileResult(res) });
  if (plan.kind !== 'chart') return plan.kind;
  const chart = echarts.init(null, undefined, { renderer: 'svg', ssr: true, width: 480, height: 300 });
  try {
    chart.setOption(plan.option as never, { notMerge: true });
    return chart.renderToSVGString();
  } finally {
    chart.dispose();
  }
}

describe('drawing through the chart library', () => {
  it.each(TYPE_ORDER.filter((t) => t !== 'map'))('%s', (type) => {
    const out = draw(type);
    if (['table', 'pivot-table'].includes(type)) expect(out).toBe('table');
    else if (type.startsWith('big-number')) expect(out).toBe('bigNumber');
    else {
      expect(out.startsWith('<svg')).toBe(true);
      expect(out).toMatch(/<path|<rect|<text/);
    }
  });

  it('draws a map once its GeoJSON is registered', () => {
    echarts.registerMap('tiny', {
      type: 'FeatureCollection',
      features: [{ type: 'Feature', properties: { name: 'A' }, geometry: { type: 'Polygon', coordinates: [[[0, 0], [1, 0], [1, 1], [0, 0]]] } }],
    } as never);
    const res = r(['region', 'value'], [['A', 3]]);
    const plan = planChart(res, { chartType: 'map', map: { name: 'tiny' }, isMapRegistered: (n) => echarts.getMap(n) != null });
    expect(plan.kind).toBe('chart');
    const chart = echarts.init(null, undefined, { renderer: 'svg', ssr: true, width: 200, height: 200 });
    chart.setOption((plan as { option: object }).option as never);
    expect(chart.renderToSVGString()).toContain('<path');
    chart.dispose();
  });

  it('reports a description the library refuses, for the table fallback', () => {
    const cyclic = r(['source', 'target', 'value'], [['a', 'b', 1], ['b', 'a', 1]]);
    const plan = planChart(cyclic, { chartType: 'sankey' });
    expect(plan.kind).toBe('chart');
    const chart = echarts.init(null, undefined, { renderer: 'svg', ssr: true, width: 200, height: 200 });
    const failure = drawOption(chart, (plan as { option: object }).option);
    expect(failure).not.toBeNull();
    expect(drawFailureReason(failure)).toMatch(/^We couldn't draw this chart\. /);
    const acyclic = planChart(FIXTURES.sankey, { chartType: 'sankey' }) as { option: object };
    expect(drawOption(chart, acyclic.option)).toBeNull();
    chart.dispose();
  });
});
