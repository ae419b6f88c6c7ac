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

/**
 * Replaces the chart's description with a new one. Some descriptions only
 * fail inside the library (a sankey with a cycle); the error comes back so
 * the pane can show the result as a table instead of a blank chart.
 */
export function drawOption(chart: { setOption(option: never, opts: { notMerge: boolean }): void; clear(): void }, option: object): unknown | null {
  try {
    chart.setOption(option as never, { notMerge: true });
    return null;
  } catch (e) {
    chart.clear();
    return e ?? new Error('draw failed');
  }
}
