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

/** The description to draw: the same chart, with its large series set to draw in bulk. */
export function forLargeData<T extends object>(option: T): T {
  const given = (option as { series?: unknown }).series;
  const list = Array.isArray(given) ? given : given && typeof given === 'object' ? [given] : [];
  let large = false;
  const series = list.map((s) => {
    if (!s || typeof s !== 'object') return s;
    const one = s as { type?: unknown; data?: unknown };
    const points = Array.isArray(one.data) ? one.data.length : 0;
    if (points <= LARGE_SERIES_POINTS) return s;
    if (typeof one.type === 'string' && BATCHED.has(one.type)) {
      large = true;
      return { ...s, large: true, largeThreshold: LARGE_SERIES_POINTS };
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
