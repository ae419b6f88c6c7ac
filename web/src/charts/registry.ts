// The vocabulary of chart types: identifiers, aliases, groups and the order
// that breaks ties whenever types are ranked.

export type ChartCategory = 'basic' | 'statistical' | 'hierarchy' | 'relational' | 'geo' | 'other';

export interface ChartTypeInfo {
  id: string;
  category: ChartCategory;
  /** The kind of series the charting library draws for it ("table" for the table forms). */
  seriesKind: string;
  shapeHint: string;
  aliases: readonly string[];
}

const t = (id: string, category: ChartCategory, seriesKind: string, shapeHint: string, aliases: string[] = []): ChartTypeInfo => ({
  id,
  category,
  seriesKind,
  shapeHint,
  aliases,
});

export const CHART_TYPES: readonly ChartTypeInfo[] = [
  t('line', 'basic', 'line', 'category/time + one or more numeric metrics'),
  t('bar', 'basic', 'bar', 'category + numeric metric(s)', ['vertical-bar']),
  t('column', 'basic', 'bar', 'same as bar (vertical columns)'),
  t('area', 'basic', 'line', 'category + metric with area fill'),
  t('scatter', 'basic', 'scatter', 'two numeric columns or category + metric'),
  t('effect-scatter', 'basic', 'effect scatter', 'same as scatter; emphasizes points', ['effectscatter', 'effect_scatter']),
  t('candlestick', 'basic', 'candlestick', 'open, high, low, close columns (+ optional time/category)', ['ohlc', 'k-line', 'kline']),
  t('pie', 'basic', 'pie', 'category + single value'),
  t('doughnut', 'basic', 'pie', 'category + single value (donut radius)', ['donut']),
  t('step', 'basic', 'line', 'category + metric with step line'),
  t('stacked-bar', 'basic', 'bar', 'category + multiple metrics (stacked)', ['stackedbar']),
  t('stacked-area', 'basic', 'line', 'category + multiple metrics (stacked area)', ['stackedarea']),
  t('horizontal-bar', 'basic', 'bar', 'category + metric (horizontal)', ['hbar', 'bar-horizontal']),
  t('time-series-line', 'basic', 'line', 'time + metric', ['timeseries-line', 'ts-line']),
  t('time-series-bar', 'basic', 'bar', 'time + metric', ['timeseries-bar', 'ts-bar']),
  t('time-series-area', 'basic', 'line', 'time + metric (area)', ['timeseries-area', 'ts-area']),
  t('time-series-scatter', 'basic', 'scatter', 'time + two metrics', ['timeseries-scatter', 'ts-scatter']),
  t('heatmap', 'statistical', 'heatmap', 'x, y categories + value'),
  t('boxplot', 'statistical', 'boxplot', 'category + min,q1,median,q3,max or raw arrays per engine', ['box-plot']),
  t('parallel', 'statistical', 'parallel', 'multiple numeric dimensions per row', ['parallel-coordinates', 'parallel_coordinates']),
  t('treemap', 'hierarchy', 'treemap', 'path column or id,parent,value'),
  t('sunburst', 'hierarchy', 'sunburst', 'hierarchical path + value'),
  t('sankey', 'relational', 'sankey', 'source, target, value'),
  t('tree', 'hierarchy', 'tree', 'id, parent_id, name, value or nested JSON'),
  t('graph', 'relational', 'graph', 'edges: source,target,value; nodes derived', ['network']),
  t('map', 'geo', 'map', 'region id + value; GeoJSON registered separately', ['choropleth', 'geo']),
  t('radar', 'other', 'radar', 'one row per series dimension + indicator names'),
  t('funnel', 'other', 'funnel', 'stage + value'),
  t('gauge', 'other', 'gauge', 'single numeric value'),
  t('forecast-band', 'other', 'line', 'period, actual, forecast, lower, upper', ['forecast']),
  t('table', 'other', 'table', 'any tabular result'),
  t('big-number', 'other', 'table', 'single cell KPI', ['bignumber', 'kpi']),
  t('big-number-trendline', 'other', 'table', 'KPI with spark context'),
  t('pivot-table', 'other', 'table', 'pivoted grid', ['pivot']),
];

const LOOKUP: ReadonlyMap<string, string> = (() => {
  const m = new Map<string, string>();
  for (const info of CHART_TYPES) {
    m.set(info.id, info.id);
    for (const a of info.aliases) m.set(a, info.id);
  }
  return m;
})();

/** The identifier behind a type text; an empty or unknown text draws as a bar chart. */
export function canonicalType(text: unknown): string {
  if (typeof text !== 'string') return 'bar';
  return LOOKUP.get(text.trim().toLowerCase()) ?? 'bar';
}

/** True when the text names a type (or an alias of one) rather than falling back to bar. */
export function isKnownType(text: unknown): boolean {
  return typeof text === 'string' && LOOKUP.has(text.trim().toLowerCase());
}

export function chartTypeInfo(id: string): ChartTypeInfo | undefined {
  return CHART_TYPES.find((x) => x.id === id);
}

export interface ChartGroup {
  label: string;
  types: string[];
}

export const CHART_GROUPS: readonly ChartGroup[] = [
  {
    label: 'Basic',
    types: [
      'line',
      'bar',
      'column',
      'area',
      'scatter',
      'effect-scatter',
      'candlestick',
      'pie',
      'doughnut',
      'step',
      'stacked-bar',
      'stacked-area',
      'horizontal-bar',
      'time-series-line',
      'time-series-bar',
      'time-series-area',
      'time-series-scatter',
    ],
  },
  { label: 'Statistical', types: ['heatmap', 'boxplot', 'parallel'] },
  { label: 'Hierarchy & flow', types: ['treemap', 'sunburst', 'sankey', 'tree', 'graph'] },
  { label: 'Geo', types: ['map'] },
  { label: 'Other', types: ['radar', 'funnel', 'gauge', 'forecast-band'] },
  { label: 'Tables & KPIs', types: ['table', 'pivot-table', 'big-number', 'big-number-trendline'] },
];

/** Order of first appearance in the groups; rankings break ties with it. */
export const TYPE_ORDER: readonly string[] = (() => {
  const seen: string[] = [];
  for (const g of CHART_GROUPS) for (const id of g.types) if (!seen.includes(id)) seen.push(id);
  return seen;
})();

/** Types that are drawn as a table or a single value rather than as a chart. */
export const TABLE_LIKE_TYPES: ReadonlySet<string> = new Set(['table', 'pivot-table', 'big-number', 'big-number-trendline']);
