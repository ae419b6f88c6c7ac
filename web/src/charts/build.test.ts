import { describe, expect, it } from 'vitest';
import { autoAxis, drawFailureReason, drillTarget, epochMillis, legendName, NO_ROWS_MESSAGE, NOT_SUITABLE_MESSAGE, percentile, planChart, type ChartPlan, type ChartSettings } from './build';
import { PALETTES, resolvePalette } from './palettes';
import { profileResult, type QueryResult } from './profile';

const r = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length });
type Opt = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

function chart(res: QueryResult, settings: ChartSettings): Opt {
  const plan = planChart(res, settings);
  if (plan.kind !== 'chart') throw new Error(`expected a chart, got ${JSON.stringify(plan)}`);
  return plan.option as Opt;
}

function tableReason(plan: ChartPlan): string | null | undefined {
  return plan.kind === 'table' ? plan.reason : undefined;
}

const sales = r(['region', 'sales', 'cost'], [['north', 10, 4], ['south', 20, 8], ['east', 5, 1]]);

describe('messages, tables and big numbers', () => {
  it('shows a message when there is nothing to draw', () => {
    expect(planChart(null)).toEqual({ kind: 'message', text: NO_ROWS_MESSAGE });
    expect(planChart(r([], [[1]]))).toEqual({ kind: 'message', text: NO_ROWS_MESSAGE });
    expect(planChart(r(['a'], []), { profile: profileResult(sales) })).toEqual({ kind: 'message', text: NOT_SUITABLE_MESSAGE });
  });

  it('draws a table with "No data" when rows are missing but counted', () => {
    const plan = planChart({ columns: ['a'], rows: [], row_count: 3 }, { chartType: 'line' });
    expect(plan).toEqual({ kind: 'table', reason: 'No data', columns: ['a'], rows: [] });
  });

  it('draws tables with every cell as text', () => {
    const plan = planChart(r(['a', 'b'], [[1, null], [{ k: 1 }, 'x']]), { chartType: 'pivot' });
    expect(plan).toEqual({ kind: 'table', reason: null, columns: ['a', 'b'], rows: [['1', ''], ['{"k":1}', 'x']] });
  });

  it.each([
    ['primary metric', r(['name', 'total', 'share'], [['a', 7, 0.5]]), { profile: null }, 'share', '0.5'],
    ['axis choice first', r(['name', 'total', 'share'], [['a', 7, 0.5]]), { axis: { y: ['total'] } }, 'total', '7'],
    ['profile metric', r(['total', 'share'], [[7, 0.5]]), { profile: profileResult(r(['total', 'share'], [[7, 0.5]])) }, 'total', '7'],
    ['last column when nothing is numeric', r(['a', 'b'], [['x', 'y']]), {}, 'b', 'y'],
    ['dash for a null value', r(['kpi'], [[null]]), {}, 'kpi', '-'],
    ['"Value" under an unnamed column', r([''], [[42]]), {}, 'Value', '42'],
  ])('big number: %s', (_l, res, settings, label, value) => {
    const plan = planChart(res as QueryResult, { chartType: 'kpi', ...(settings as ChartSettings) });
    expect(plan).toMatchObject({ kind: 'bigNumber', label, value, trendline: false, color: PALETTES.default[0] });
  });

  it('big number with trendline and an empty first row', () => {
    expect(planChart({ columns: ['kpi'], rows: [], row_count: 1 }, { chartType: 'big-number-trendline', themeMode: 'dark' })).toEqual({
      kind: 'bigNumber',
      label: 'kpi',
      value: '-',
      color: PALETTES.dark[0],
      trendline: true,
    });
  });
});

describe('shape fallbacks', () => {
  it.each([
    ['radar without a caller profile', 'radar', sales, null, 'Radar needs multiple numeric axes'],
    ['parallel without a caller profile', 'parallel', sales, null, 'Parallel needs multiple numeric columns'],
    ['sankey on plain columns', 'sankey', sales, null, 'Sankey needs source, target, and value columns'],
    ['heatmap on two columns', 'heatmap', r(['a', 'b'], [['x', 1]]), null, 'Heatmap needs at least x, y, value columns'],
    ['forecast on too few columns', 'forecast-band', sales, null, 'Forecast band needs period, actual, forecast, lower, upper columns'],
    ['map without a registered map', 'map', r(['region', 'value'], [['FR', 1]]), null, 'Map needs GeoJSON registration (map name) and region + value columns'],
    ['treemap by parent ids', 'treemap', r(['id', 'parent', 'value'], [['a', null, 1]]), null, 'Treemap needs path + value columns'],
    ['sunburst by parent ids', 'sunburst', r(['id', 'parent', 'value'], [['a', null, 1]]), null, 'Sunburst needs path + value columns'],
    ['tree without a root', 'tree', r(['id', 'parent', 'name'], [['a', 'b', 'A'], ['b', 'a', 'B']]), null, 'Tree needs id, parent_id, name columns'],
    ['line with no numeric column', 'line', r(['a', 'b'], [['x', 'y']]), null, 'No numeric series for chart'],
    ['pie with no numeric column', 'pie', r(['a', 'b'], [['x', 'y']]), null, 'No numeric series for chart'],
  ])('%s', (_l, type, res, profile, reason) => {
    expect(tableReason(planChart(res as QueryResult, { chartType: type as string, profile: profile as null }))).toBe(reason);
  });

  it('falls back to the boxplot table with four values per category, draws boxes with five', () => {
    const four = r(['cat', 'v'], ['a', 'a', 'a', 'a', 'b', 'b', 'b', 'b'].map((c, i) => [c, i]));
    expect(tableReason(planChart(four, { chartType: 'boxplot', profile: profileResult(four) }))).toBe(
      'Box plot needs aggregated quartiles or enough raw points per category',
    );
    const five = r(['cat', 'v'], [['a', 5], ['a', 1], ['a', 2], ['a', 4], ['a', 3], ['b', 1], ['b', 1]]);
    const o = chart(five, { chartType: 'boxplot', profile: profileResult(five) });
    expect(o.xAxis.data).toEqual(['a']);
    expect(o.series[0].data).toEqual([[1, 2, 3, 4, 5]]);
  });

  it('draws one box per row from summary columns', () => {
    const exact = r(['group', 'min', 'q1', 'median', 'q3', 'max'], [['g', 1, 2, 3, 4, 5]]);
    expect(chart(exact, { chartType: 'boxplot' })).toMatchObject({ xAxis: { data: ['g'] }, series: [{ data: [[1, 2, 3, 4, 5]] }] });
    const res = r(['label', 'min', 'lower_quartile', 'q2', 'upper_quartile', 'max'], [['x', 1, 2, 3, 4, 5]]);
    const o = chart(res, { chartType: 'box-plot', profile: profileResult(res) });
    expect(o.xAxis.data).toEqual(['x']);
    expect(o.series[0].data).toEqual([[1, 2, 3, 4, 5]]);
  });

  it('interpolates percentiles linearly', () => {
    expect(percentile([1, 2, 3, 4], 0.25)).toBeCloseTo(1.75);
    expect(percentile([10], 0.5)).toBe(10);
  });

  it('turns a builder error into the hint table', () => {
    expect(drawFailureReason(new Error('Category axis broken'))).toBe(
      "We couldn't draw this chart. X axis usually needs a categorical column — your selection may be numeric or unsupported.",
    );
    expect(drawFailureReason('bad measure')).toBe("We couldn't draw this chart. Y axis usually needs a numeric measure — pick a numeric column to plot.");
    expect(drawFailureReason('no data here')).toBe("We couldn't draw this chart. The result set is empty or all NULL for the chosen columns.");
    expect(drawFailureReason('Sankey is a DAG, the original data has cycle!')).toBe(
      "We couldn't draw this chart. Try a different chart type or pick different columns.",
    );
  });
});

describe('cartesian charts', () => {
  it('takes the first text column as x and the numeric ones as series', () => {
    const o = chart(sales, { chartType: 'bar' });
    expect(o.xAxis).toMatchObject({ type: 'category', data: ['north', 'south', 'east'], name: 'region', nameGap: 28 });
    expect(o.yAxis).toMatchObject({ type: 'value', name: 'sales · cost', nameGap: 40, nameRotate: 90 });
    expect(o.series.map((s: Opt) => [s.name, s.type, s.data])).toEqual([
      ['sales', 'bar', [10, 20, 5]],
      ['cost', 'bar', [4, 8, 1]],
    ]);
    expect(o.grid).toEqual({ left: '6%', right: '5%', bottom: '12%', top: 58, outerBoundsMode: 'same', outerBoundsContain: 'axisLabel' });
    expect(o.tooltip).toMatchObject({ trigger: 'axis', axisPointer: { type: 'shadow' } });
    expect(o.legend).toMatchObject({ type: 'scroll', top: 0, itemWidth: 12, itemHeight: 8 });
    expect(o.xAxis.axisLabel.rotate).toBeUndefined();
    expect(o.dataZoom).toBeUndefined();
  });

  it('follows the axis choice and names the y axis', () => {
    const o = chart(sales, { chartType: 'line', axis: { x: 'sales', y: ['sales', 'cost', 'missing'] } });
    expect(o.xAxis.data).toEqual(['10', '20', '5']);
    expect(o.series.map((s: Opt) => s.name)).toEqual(['cost']);
    expect(o.yAxis.name).toBe('cost');
    const four = r(['k', 'a', 'b', 'c', 'd'], [['x', 1, 2, 3, 4]]);
    expect(chart(four, { chartType: 'bar' }).yAxis.name).toBe('Measures');
  });

  it.each([
    ['step', { type: 'line', step: 'middle' }],
    ['area', { type: 'line', areaStyle: {} }],
    ['stacked-area', { type: 'line', areaStyle: {}, stack: 'total' }],
    ['stacked-bar', { type: 'bar', stack: 'total' }],
    ['column', { type: 'bar' }],
    ['time-series-bar', { type: 'bar' }],
    ['time-series-line', { type: 'line' }],
    ['effect-scatter', { type: 'effectScatter' }],
  ])('%s draws %j', (type, expected) => {
    expect(chart(sales, { chartType: type as string }).series[0]).toMatchObject(expected);
  });

  it('swaps the axes for horizontal bars', () => {
    const o = chart(sales, { chartType: 'hbar' });
    expect(o.yAxis).toMatchObject({ type: 'category', nameGap: 36 });
    expect(o.xAxis).toMatchObject({ type: 'value', nameGap: 28, nameRotate: 0 });
  });

  it('plots numeric scatter x values on a value axis and text ones as categories', () => {
    const nums = r(['x', 'y'], [[1, 2], [3, 4]]);
    const o = chart(nums, { chartType: 'scatter' });
    expect(o.xAxis.type).toBe('value');
    expect(o.series[0].data).toEqual([[1, 2], [3, 4]]);
    expect(o.tooltip.trigger).toBe('item');
    expect(chart(sales, { chartType: 'scatter' }).xAxis.type).toBe('category');
    // Its grid lines take the theme's colour, as the value axis's do (the library's own is a light grey).
    const dark = chart(nums, { chartType: 'scatter', themeMode: 'dark' });
    expect(dark.xAxis.splitLine).toEqual(dark.yAxis.splitLine);
    expect(dark.xAxis.splitLine.lineStyle.color).toBeTruthy();
  });

  it.each([
    [24, undefined, false],
    [25, 32, false],
    [50, 32, false],
    [51, 32, true],
  ])('%i categories: rotate %s, zoom %s', (n, rotate, zoom) => {
    const res = r(['k', 'v'], Array.from({ length: n }, (_, i) => [`k${i}`, i]));
    const o = chart(res, { chartType: 'bar' });
    expect(o.xAxis.axisLabel.rotate).toBe(rotate);
    if (zoom) {
      expect(o.dataZoom).toEqual([
        { type: 'inside', xAxisIndex: 0 },
        { type: 'slider', xAxisIndex: 0, height: 22, bottom: 8 },
      ]);
      expect(o.grid.bottom).toBe(72);
    } else expect(o.dataZoom).toBeUndefined();
    expect(chart(res, { chartType: 'scatter' }).dataZoom).toBeUndefined();
  });

  it('puts the slider on the category side of horizontal bars', () => {
    const res = r(['k', 'v'], Array.from({ length: 60 }, (_, i) => [`k${i}`, i]));
    const o = chart(res, { chartType: 'horizontal-bar' });
    expect(o.dataZoom[1]).toMatchObject({ type: 'slider', yAxisIndex: 0, width: 22 });
    expect(o.grid.right).toBe(72);
  });

  it('shows epoch times as dates', () => {
    const res = r(['ts', 'v'], [[1700000000, 1], [1700086400, 2], [1700172800, 3]]);
    const labels: string[] = chart(res, { chartType: 'line' }).xAxis.data;
    expect(labels).toHaveLength(3);
    expect(labels[0]).not.toBe('1700000000');
    expect(labels[0]).toMatch(/2023/);
    const small = r(['n', 'v'], [[1, 1], [2, 2], [3, 3]]);
    expect(chart(small, { chartType: 'line' }).xAxis.data).toEqual(['1', '2', '3']);
  });

  it.each([
    [1700000000, 1700000000000],
    ['1700000000', 1700000000000],
    [1700000000000, 1700000000000],
    ['1700000000000000', 1700000000000],
    ['1700000000000000000', 1700000000000],
    [1700000000000000, null],
    [12345, null],
    ['abc', null],
    [null, null],
  ])('epoch reading of %j', (v, ms) => {
    expect(epochMillis(v)).toBe(ms);
  });

  it('applies the label sizes and the legend position and cuts long legend names', () => {
    const o = chart(sales, { chartType: 'bar', styleOverrides: { axisLabelSize: 16, titleSize: 9, legendPosition: 'bottom' } });
    expect(o.xAxis.axisLabel.fontSize).toBe(16);
    expect(o.xAxis.nameTextStyle).toMatchObject({ fontSize: 15, fontWeight: 600 });
    expect(o.legend).toMatchObject({ bottom: 0 });
    expect(o.legend.textStyle).toMatchObject({ fontSize: 12, fontWeight: 500 });
    expect(legendName('a'.repeat(24))).toBe('a'.repeat(24));
    expect(legendName('a'.repeat(30))).toBe(`${'a'.repeat(24)}…`);
  });

  it('uses the theme colours and a transparent background', () => {
    const o = chart(sales, { chartType: 'bar', themeMode: 'dark' });
    expect(o.backgroundColor).toBe('transparent');
    expect(o.textStyle).toMatchObject({ fontSize: 12 });
    expect(o.tooltip).toMatchObject({ backgroundColor: '#1f2329', borderColor: 'rgba(255, 255, 255, 0.2)' });
    expect(o.color).toEqual(PALETTES.dark);
  });
});

describe('other builders', () => {
  it('draws pies and doughnuts from the category and the first metric', () => {
    const pie = chart(sales, { chartType: 'pie' });
    expect(pie.series[0]).toMatchObject({ type: 'pie', radius: '60%', label: { show: true, fontSize: 13, fontWeight: 500 } });
    expect(pie.series[0].data).toEqual([
      { name: 'north', value: 10 },
      { name: 'south', value: 20 },
      { name: 'east', value: 5 },
    ]);
    expect(chart(sales, { chartType: 'donut', styleOverrides: { legendPosition: 'bottom' } })).toMatchObject({
      series: [{ radius: ['40%', '70%'] }],
      legend: { bottom: 0 },
    });
    expect(chart(sales, { chartType: 'funnel' }).series[0].type).toBe('funnel');
  });

  it('draws a radar with one item per row', () => {
    const res = r(['a', 'b'], [[1, -4], [2, 'x']]);
    const o = chart(res, { chartType: 'radar', profile: profileResult(r(['a', 'b'], [[1, 2]])) });
    expect(o.radar.indicator).toEqual([
      { name: 'a', max: 2.2 },
      { name: 'b', max: 4.4 },
    ]);
    expect(o.series[0].data).toEqual([
      { name: 'Series 1', value: [1, -4] },
      { name: 'Series 2', value: [2, 0] },
    ]);
  });

  it('draws a gauge from the last numeric column', () => {
    const o = chart(r(['name', 'score', 'label'], [['a', 73, 'x']]), { chartType: 'gauge' });
    expect(o.series[0]).toMatchObject({ type: 'gauge', data: [{ name: 'score', value: 73 }], detail: { fontSize: 16, fontWeight: 'bold' } });
  });

  it('draws candlesticks as open, close, low, high', () => {
    const o = chart(r(['day', 'o', 'h', 'l', 'c'], [['mon', 1, 4, 0.5, 2]]), { chartType: 'ohlc' });
    expect(o.series[0]).toEqual({ name: 'OHLC', type: 'candlestick', data: [[1, 2, 0.5, 4]] });
    expect(o.xAxis.data).toEqual(['mon']);
    expect(o.grid).toMatchObject({ left: '4%', right: '4%', bottom: '5%', top: 48 });
  });

  it('draws the forecast band by name or by position', () => {
    const byName = r(['upper', 'lower', 'forecast', 'actual', 'period'], [[12, 8, 10, 9, '2024-01']]);
    const o = chart(byName, { chartType: 'forecast' });
    expect(o.series.map((s: Opt) => s.name)).toEqual(['Actual', 'Forecast', 'Lower', '95% CI']);
    expect(o.series.map((s: Opt) => s.data[0])).toEqual([9, 10, 8, 4]);
    expect(o.series[3].areaStyle.color).toBe('rgba(59,130,246,0.16)');
    expect(o.xAxis).toMatchObject({ name: 'period', data: ['2024-01'] });
    expect(o.yAxis.name).toBe('Value');
    const byPosition = r(['p', 'a', 'f', 'lo', 'hi'], [['q1', null, 5, 4, 6]]);
    expect(chart(byPosition, { chartType: 'forecast-band' }).series.map((s: Opt) => s.data[0])).toEqual([null, 5, 4, 2]);
  });

  it('gives a heatmap of equal values a colour scale one wide', () => {
    const res = r(['x', 'y', 'v'], [['a', 'p', 3], ['b', 'p', 3], ['a', 'q', 3]]);
    const o = chart(res, { chartType: 'heatmap' });
    expect(o.visualMap).toMatchObject({ min: 3, max: 4, orient: 'horizontal', left: 'center', bottom: '2%' });
    expect(o.xAxis.data).toEqual(['a', 'b']);
    expect(o.yAxis.data).toEqual(['p', 'q']);
    expect(o.series[0].data).toEqual([[0, 0, 3], [1, 0, 3], [0, 1, 3]]);
  });

  it('scales heatmaps and maps over more cells than a call takes arguments', () => {
    const n = 150_000;
    const cells = r(['x', 'y', 'v'], Array.from({ length: n }, (_, i) => [`x${i % 10}`, `y${i % 7}`, i - 5]));
    expect(chart(cells, { chartType: 'heatmap' }).visualMap).toMatchObject({ min: -5, max: n - 6 });
    const regions = r(['region', 'value'], Array.from({ length: n }, (_, i) => [`r${i}`, i * 2]));
    expect(chart(regions, { chartType: 'map', map: { name: 'm' }, isMapRegistered: () => true }).visualMap).toMatchObject({ min: 0, max: 2 * (n - 1) });
  });

  it('draws parallel coordinates over the numeric columns', () => {
    const o = chart(sales, { chartType: 'parallel', profile: profileResult(sales) });
    expect(o.parallelAxis.map((a: Opt) => a.name)).toEqual(['sales', 'cost']);
    expect(o.series[0]).toMatchObject({ type: 'parallel', lineStyle: { width: 2 }, data: [[10, 4], [20, 8], [5, 1]] });
  });

  it('splits paths into a hierarchy for treemaps and sunbursts', () => {
    const res = r(['path', 'value'], [['a/b', 1], ['a\\c', 2], [' /a/ b ', 3], ['', 9], ['d', 4]]);
    const o = chart(res, { chartType: 'treemap' });
    expect(o.series[0].data).toEqual([
      { name: 'a', children: [{ name: 'b', value: 4 }, { name: 'c', value: 2 }] },
      { name: 'd', value: 4 },
    ]);
    expect(chart(res, { chartType: 'sunburst' }).series[0]).toMatchObject({ type: 'sunburst', radius: [0, '90%'] });
  });

  it('builds a tree from id and parent, with several roots under one', () => {
    const res = r(['id', 'parent_id', 'label', 'size'], [['1', null, 'root', 5], ['2', '1', 'kid', 2], ['3', 'null', 'other', null], ['4', 'zz', 'orphan', 1]]);
    const o = chart(res, { chartType: 'tree' });
    expect(o.series[0]).toMatchObject({ type: 'tree', orient: 'LR' });
    expect(o.series[0].data).toEqual([
      {
        name: '',
        children: [
          { name: 'root', value: 5, children: [{ name: 'kid', value: 2 }] },
          { name: 'other' },
          { name: 'orphan', value: 1 },
        ],
      },
    ]);
  });

  it('draws sankey and graph edges with distinct nodes', () => {
    const res = r(['from', 'to', 'amount'], [['a', 'b', 3], ['b', 'c', 2]]);
    const s = chart(res, { chartType: 'sankey' }).series[0];
    expect(s.data).toEqual([{ name: 'a' }, { name: 'b' }, { name: 'c' }]);
    expect(s.links).toEqual([
      { source: 'a', target: 'b', value: 3 },
      { source: 'b', target: 'c', value: 2 },
    ]);
    expect(s).toMatchObject({ emphasis: { focus: 'adjacency' }, lineStyle: { color: 'gradient', curveness: 0.5 } });
    const g = chart(r(['src', 'dst'], [['a', 'b']]), { chartType: 'network' }).series[0];
    expect(g).toMatchObject({ layout: 'force', force: { repulsion: 200, edgeLength: [80, 120] }, roam: true });
    expect(g.links).toEqual([{ source: 'a', target: 'b', value: 1 }]);
    expect(g.data[0]).toEqual({ name: 'a', symbolSize: 24 });
  });

  it('draws a map only when the map is registered', () => {
    const res = r(['code', 'metric'], [['FR', 1], ['DE', 5]]);
    const settings: ChartSettings = { chartType: 'map', map: { name: 'europe' }, profile: null };
    // The shape rules look for region/id/name; "code" only counts once the map builder runs.
    expect(tableReason(planChart(res, { ...settings, isMapRegistered: () => true }))).toBe('Map needs region + value columns; register GeoJSON separately');
    const named = r(['region', 'metric'], [['FR', 1], ['DE', 5]]);
    expect(tableReason(planChart(named, settings))).toBe('Map needs GeoJSON registration (map name) and region + value columns');
    const o = chart(named, { ...settings, isMapRegistered: (n) => n === 'europe' });
    expect(o.series[0]).toMatchObject({ type: 'map', map: 'europe', roam: true, data: [{ name: 'FR', value: 1 }, { name: 'DE', value: 5 }] });
    expect(o.visualMap).toMatchObject({ min: 1, max: 5 });
  });
});

describe('palettes', () => {
  it.each([
    [['default', 'light', null], PALETTES.default],
    [['default', 'dark', null], PALETTES.dark],
    [['ocean', 'dark', null], PALETTES.ocean],
    [['nope', 'light', null], PALETTES.default],
    [['default', 'light', { chartPalette: '  vibrant ' }], PALETTES.vibrant],
    [['ocean', 'light', { customPalette: ['#111111', '#222222'] }], ['#111111', '#222222']],
    [['ocean', 'light', { accentColor: '#abcdef' }], ['#abcdef', ...PALETTES.ocean.slice(1)]],
    [['ocean', 'light', { chartPalette: '  ' }], PALETTES.ocean],
  ])('%j', (args, expected) => {
    const [id, mode, overrides] = args as [string, 'light' | 'dark', null];
    expect(resolvePalette(id, mode, overrides)).toEqual(expected);
  });

  it('has all 35 palettes', () => {
    expect(Object.keys(PALETTES)).toHaveLength(35);
    expect(PALETTES.div_piyg).toHaveLength(10);
  });
});

describe('drill-down', () => {
  it.each([
    [{ name: 'north', seriesName: 'sales' }, { dimension: 'sales', value: 'north' }],
    [{ name: 'north', seriesName: '' }, { dimension: 'dimension', value: 'north' }],
    [{ name: 2024 }, { dimension: 'dimension', value: '2024' }],
    [{ name: '' , seriesName: 'sales' }, null],
    [{ seriesName: 'sales' }, null],
  ])('%j', (params, target) => {
    expect(drillTarget(params)).toEqual(target);
  });
});

describe('axis roles of a SQL result', () => {
  // region × product: the second text column splits the measure into series.
  const crossed = r(
    ['region', 'product', 'amount'],
    [
      ['north', 'tea', 10],
      ['north', 'coffee', 4],
      ['south', 'tea', 20],
      ['south', 'coffee', 8],
      ['north', 'tea', 1],
    ],
  );
  // Orders in units, revenue in thousands: one shared axis flattens the orders.
  const sized = r(['month', 'orders', 'revenue'], [['2024-01-01', 12, 48000], ['2024-02-01', 15, 61000], ['2024-03-01', 9, 39000]]);

  it.each([
    ['a second dimension on bars', crossed, 'bar', { x: 'region', y: ['amount'], series: 'product' }],
    ['a second dimension on lines', crossed, 'line', { x: 'region', y: ['amount'], series: 'product' }],
    ['measures of very different size', sized, 'line', { x: 'month', y: ['orders', 'revenue'], secondAxis: ['revenue'] }],
    // Stacked bars have no second axis: the chart keeps one measure and says so.
    [
      'no second axis on stacked bars',
      sized,
      'stacked-bar',
      { x: 'month', y: ['orders'], note: 'Not drawn: revenue (another unit or scale than orders); pick it under Values to see it.' },
    ],
    // Growth in percent beside revenue in millions: its own axis, never a flat line at 0 under the millions.
    [
      'a percentage beside amounts',
      r(['region', 'rev_2022', 'rev_2023', 'growth_pct'], [['East', 5_000_000, 5_384_500, 7.69], ['West', 6_000_000, 6_307_200, 5.12]]),
      'bar',
      { x: 'region', y: ['rev_2022', 'rev_2023', 'growth_pct'], secondAxis: ['growth_pct'] },
    ],
    // Counts, millions and a percentage: two axes hold two of the three scales.
    [
      'three scales on two axes',
      r(['region', 'orders', 'revenue', 'share_pct'], [['East', 12, 5_000_000, 40], ['West', 15, 6_000_000, 60]]),
      'line',
      { x: 'region', y: ['orders', 'revenue'], secondAxis: ['revenue'], note: 'Not drawn: share_pct (another unit or scale than orders, revenue); pick it under Values to see it.' },
    ],
    // Top rows per region: the product has too many values to be series, so the regions are, and no label repeats.
    [
      'a wide second dimension swaps with a narrow x',
      r(
        ['region', 'product', 'revenue', 'rn'],
        Array.from({ length: 25 }, (_, i) => [`R${i % 5}`, `P${i}`, 1000 - i, Math.floor(i / 5) + 1]),
      ),
      'bar',
      { x: 'product', y: ['revenue'], series: 'region' },
    ],
    // A rank column is no dimension to split by.
    ['ranks are not series', r(['region', 'revenue', 'rn'], [['a', 3, 1], ['b', 2, 2]]), 'bar', null],
    ['measures of like size share an axis', sales, 'bar', null],
    ['no split for a pie', crossed, 'pie', null],
    // Further time columns are not a series dimension: one line over the first.
    ['dates and times beside the x column', r(['day', 'seen_at', 'visits'], [['2024-01-01', '2024-01-01 09:30:00', 12], ['2024-01-02', '2024-01-02 10:00:00', 18]]), 'area', null],
  ])('%s', (_name, res, type, expected) => {
    expect(autoAxis(res, profileResult(res), type as string)).toEqual(expected);
  });

  it('draws one series per value of the series dimension, summed per label', () => {
    const axis = autoAxis(crossed, profileResult(crossed), 'bar');
    const o = chart(crossed, { chartType: 'bar', axis });
    expect(o.xAxis.data).toEqual(['north', 'south']);
    expect(o.series.map((x: Opt) => x.name)).toEqual(['tea', 'coffee']);
    expect(o.series.map((x: Opt) => x.data)).toEqual([
      [11, 20],
      [4, 8],
    ]);
    expect(o.yAxis.name).toBe('amount');
  });

  it('fills a label a series lacks with a gap', () => {
    const res = r(['d', 'k', 'v'], [['a', 'x', 1], ['b', 'y', 2]]);
    const o = chart(res, { chartType: 'line', axis: { series: 'k' } });
    expect(o.series.map((x: Opt) => x.data)).toEqual([
      [1, null],
      [null, 2],
    ]);
  });

  it('puts the far-apart measure on a right axis with its own name', () => {
    const axis = autoAxis(sized, profileResult(sized), 'line');
    const o = chart(sized, { chartType: 'line', axis });
    expect(Array.isArray(o.yAxis)).toBe(true);
    expect(o.yAxis.map((a: Opt) => a.name)).toEqual(['orders', 'revenue']);
    expect(o.yAxis[1].position).toBe('right');
    expect(o.series.map((x: Opt) => x.yAxisIndex)).toEqual([undefined, 1]);
  });

  it('caps the series taken from a dimension', () => {
    const rows = Array.from({ length: 30 }, (_, i) => ['a', `k${i}`, i]);
    const o = chart(r(['d', 'k', 'v'], rows), { chartType: 'bar', axis: { series: 'k' } });
    expect(o.series).toHaveLength(20);
  });
});
