// The charting library, trimmed to the series and components the chart types
// use, and drawn only as SVG (the page's CSP and the bundle size both want it).
import * as echarts from 'echarts/core';
import {
  BarChart,
  BoxplotChart,
  CandlestickChart,
  EffectScatterChart,
  FunnelChart,
  GaugeChart,
  GraphChart,
  HeatmapChart,
  LineChart,
  MapChart,
  ParallelChart,
  PieChart,
  RadarChart,
  SankeyChart,
  ScatterChart,
  SunburstChart,
  TreeChart,
  TreemapChart,
} from 'echarts/charts';
import {
  DataZoomComponent,
  GridComponent,
  LegendComponent,
  ParallelComponent,
  RadarComponent,
  TooltipComponent,
  VisualMapComponent,
} from 'echarts/components';
import { CanvasRenderer, SVGRenderer } from 'echarts/renderers';

echarts.use([
  BarChart,
  BoxplotChart,
  CandlestickChart,
  EffectScatterChart,
  FunnelChart,
  GaugeChart,
  GraphChart,
  HeatmapChart,
  LineChart,
  MapChart,
  ParallelChart,
  PieChart,
  RadarChart,
  SankeyChart,
  ScatterChart,
  SunburstChart,
  TreeChart,
  TreemapChart,
  DataZoomComponent,
  GridComponent,
  LegendComponent,
  ParallelComponent,
  RadarComponent,
  TooltipComponent,
  VisualMapComponent,
  SVGRenderer,
  CanvasRenderer,
]);

export { echarts };

// Past this many points a series is drawn by the library as one batched shape
// (scatter, bar) or as a thinned line without a symbol per point. Drawn as an
// element per point, a 100,000-row result is a scene graph of 100,000 objects
// that holds hundreds of megabytes and that every repaint walks, frame after
// frame while the points come in.
export const LARGE_SERIES_POINTS = 2000;
const BATCHED = new Set(['scatter', 'bar']);

type Axis = { type?: unknown };
const axisAt = (axes: unknown, index: unknown): Axis | null => {
  const list = Array.isArray(axes) ? axes : axes && typeof axes === 'object' ? [axes] : [];
  const found = list[typeof index === 'number' ? index : 0];
  return found && typeof found === 'object' ? (found as Axis) : null;
};

/**
 * A series' points as one flat array of (x, y) pairs, which the library takes
 * as they are: an array of plain values it walks item by item (checking each
 * for style options of its old versions) and names item by item, which for
 * 100,000 points costs more than the drawing. A bare value sits at its index
 * along the category axis; a missing value is NaN, as the library keeps it.
 * Null when the points are not all bare values or pairs of values.
 */
export function packedPoints(data: readonly unknown[], categoryOn: 'x' | 'y' | null): Float64Array | null {
  const out = new Float64Array(data.length * 2);
  const num = (v: unknown) => (typeof v === 'number' ? v : v === null || v === undefined ? NaN : null);
  for (let i = 0; i < data.length; i++) {
    const item = data[i];
    let x: number | null;
    let y: number | null;
    if (Array.isArray(item)) {
      if (item.length !== 2) return null;
      x = num(item[0]);
      y = num(item[1]);
    } else if (categoryOn === 'x') {
      x = i;
      y = num(item);
    } else if (categoryOn === 'y') {
      x = num(item);
      y = i;
    } else return null;
    if (x === null || y === null) return null;
    out[2 * i] = x;
    out[2 * i + 1] = y;
  }
  return out;
}

/**
 * The description to draw: the same chart, with its large series set to draw
 * in bulk, and the points of bulk-drawn series handed over packed.
 */
export function forLargeData<T extends object>(option: T): T {
  const given = (option as { series?: unknown }).series;
  const list = Array.isArray(given) ? given : given && typeof given === 'object' ? [given] : [];
  const axes = option as { xAxis?: unknown; yAxis?: unknown };
  let large = false;
  const series = list.map((s) => {
    if (!s || typeof s !== 'object') return s;
    const one = s as { type?: unknown; data?: unknown; xAxisIndex?: unknown; yAxisIndex?: unknown; dimensions?: unknown; encode?: unknown };
    const points = Array.isArray(one.data) ? one.data.length : 0;
    if (points <= LARGE_SERIES_POINTS) return s;
    if (typeof one.type === 'string' && BATCHED.has(one.type)) {
      large = true;
      const categoryOn = axisAt(axes.xAxis, one.xAxisIndex)?.type === 'category' ? 'x' : axisAt(axes.yAxis, one.yAxisIndex)?.type === 'category' ? 'y' : null;
      const packed = one.dimensions === undefined && one.encode === undefined ? packedPoints(one.data as unknown[], categoryOn) : null;
      return { ...s, large: true, largeThreshold: LARGE_SERIES_POINTS, ...(packed ? { data: packed, dimensions: ['x', 'y'] } : {}) };
    }
    if (one.type === 'line') {
      large = true;
      return { ...s, sampling: 'lttb', showSymbol: false };
    }
    return s;
  });
  if (!large) return option;
  return { ...option, series: Array.isArray(given) ? series : series[0], animation: false };
}

/**
 * Replaces the chart's description with a new one. Some descriptions only
 * fail inside the library (a sankey with a cycle); the error comes back so
 * the pane can show the result as a table instead of a blank chart.
 */
export function drawOption(chart: { setOption(option: never, opts: { notMerge: boolean }): void; clear(): void }, option: object): unknown | null {
  try {
    chart.setOption(forLargeData(option) as never, { notMerge: true });
    return null;
  } catch (e) {
    chart.clear();
    return e ?? new Error('draw failed');
  }
}
