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

/** A description's entry that may be one object or a list of them, as a list. */
const entries = (value: unknown): unknown[] => (Array.isArray(value) ? value : value && typeof value === 'object' ? [value] : []);

type Axis = { type?: unknown };
const axisAt = (axes: unknown, index: unknown): Axis | null => {
  const found = entries(axes)[typeof index === 'number' ? index : 0];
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

/** Device pixels across and down that a chart can take at most: the screen's. */
export interface Resolution {
  width: number;
  height: number;
}

/**
 * The screen in device pixels, or the window or the chart's own box when
 * either is the larger; null without a window.
 */
export function screenResolution(box?: { clientWidth: number; clientHeight: number } | null): Resolution | null {
  if (typeof window === 'undefined') return null;
  const dpr = window.devicePixelRatio || 1;
  const width = Math.max(window.screen?.width ?? 0, window.innerWidth ?? 0, box?.clientWidth ?? 0) * dpr;
  const height = Math.max(window.screen?.height ?? 0, window.innerHeight ?? 0, box?.clientHeight ?? 0) * dpr;
  return width > 0 && height > 0 ? { width: Math.ceil(width), height: Math.ceil(height) } : null;
}

/**
 * The points of a packed scatter that can be told apart at `resolution`:
 * the data's extent is cut into as many cells as the resolution has pixels
 * (a chart's plot area is no larger, and its axes span at least the extent,
 * so a cell is never wider or taller than a drawn pixel), and each occupied
 * cell keeps its first point. Each pixel column also keeps its lowest and
 * highest point, and the first, last, leftmost and rightmost points stay. Points are kept whole
 * and in their order, so what is drawn and every tooltip are true values.
 * Missing points (NaN) are dropped; the library draws none of them.
 */
export function distinguishablePoints(packed: Float64Array, resolution: Resolution): Float64Array {
  const count = packed.length / 2;
  let xMin = Infinity;
  let xMax = -Infinity;
  let yMin = Infinity;
  let yMax = -Infinity;
  let leftmost = -1;
  let rightmost = -1;
  for (let i = 0; i < count; i++) {
    const x = packed[2 * i];
    const y = packed[2 * i + 1];
    if (x !== x || y !== y) continue;
    if (x < xMin) {
      xMin = x;
      leftmost = i;
    }
    if (x > xMax) {
      xMax = x;
      rightmost = i;
    }
    if (y < yMin) yMin = y;
    if (y > yMax) yMax = y;
  }
  if (!(xMin <= xMax) || !Number.isFinite(xMax - xMin) || !Number.isFinite(yMax - yMin)) return packed;
  const columns = Math.max(1, Math.floor(resolution.width));
  const rows = Math.max(1, Math.floor(resolution.height));
  const xScale = xMax > xMin ? columns / (xMax - xMin) : 0;
  const yScale = yMax > yMin ? rows / (yMax - yMin) : 0;
  const column = (x: number) => Math.min(columns - 1, Math.floor((x - xMin) * xScale));
  const row = (y: number) => Math.min(rows - 1, Math.floor((y - yMin) * yScale));
  const keep = new Uint8Array(count);
  // One bit per cell: a screen's worth of cells is a few megabytes at most.
  const seen = new Uint32Array(Math.ceil((columns * rows) / 32));
  const lowest = new Int32Array(columns).fill(-1);
  const highest = new Int32Array(columns).fill(-1);
  let first = -1;
  let last = -1;
  for (let i = 0; i < count; i++) {
    const x = packed[2 * i];
    const y = packed[2 * i + 1];
    if (x !== x || y !== y) continue;
    if (first < 0) first = i;
    last = i;
    const c = column(x);
    const cell = c * rows + row(y);
    const bit = 1 << (cell & 31);
    if ((seen[cell >>> 5] & bit) === 0) {
      seen[cell >>> 5] |= bit;
      keep[i] = 1;
    }
    if (lowest[c] < 0 || y < packed[2 * lowest[c] + 1]) lowest[c] = i;
    if (highest[c] < 0 || y > packed[2 * highest[c] + 1]) highest[c] = i;
  }
  for (let c = 0; c < columns; c++) {
    if (lowest[c] >= 0) keep[lowest[c]] = 1;
    if (highest[c] >= 0) keep[highest[c]] = 1;
  }
  // The axes span what is kept: the points furthest out stay too.
  for (const i of [first, last, leftmost, rightmost]) if (i >= 0) keep[i] = 1;
  let kept = 0;
  for (let i = 0; i < count; i++) kept += keep[i];
  if (kept === count) return packed;
  const out = new Float64Array(kept * 2);
  let o = 0;
  for (let i = 0; i < count; i++) {
    if (!keep[i]) continue;
    out[o++] = packed[2 * i];
    out[o++] = packed[2 * i + 1];
  }
  return out;
}

const THINNED = new Set(['scatter']);

/**
 * The description to draw: the same chart, with its large series set to draw
 * in bulk, and the points of bulk-drawn series handed over packed. Given the
 * resolution of the screen, a large scatter (which has no zoom) is handed only
 * the points that can be told apart on it.
 */
export function forLargeData<T extends object>(option: T, resolution: Resolution | null = null): T {
  const given = (option as { series?: unknown }).series;
  const list = entries(given);
  const axes = option as { xAxis?: unknown; yAxis?: unknown };
  const zoomed = (option as { dataZoom?: unknown }).dataZoom !== undefined;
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
      const drawn = packed && resolution && !zoomed && THINNED.has(one.type) ? distinguishablePoints(packed, resolution) : packed;
      return { ...s, large: true, largeThreshold: LARGE_SERIES_POINTS, ...(drawn ? { data: drawn, dimensions: ['x', 'y'] } : {}) };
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
export function drawOption(
  chart: { setOption(option: never, opts: { notMerge: boolean }): void; clear(): void },
  option: object,
  resolution: Resolution | null = screenResolution(),
): unknown | null {
  try {
    chart.setOption(forLargeData(option, resolution) as never, { notMerge: true });
    return null;
  } catch (e) {
    chart.clear();
    return e ?? new Error('draw failed');
  }
}
