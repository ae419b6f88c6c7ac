// Turns a result, a chart type and style settings into what the chart pane
// shows: a chart description for the charting library, a big number, a table
// with a reason line, or a message. Pure, so every rule can be tested without
// drawing anything.

import { cellText, isIdentifierColumn, isNumeric, toNumber, type QueryResult, type ResultProfile } from './profile';
import { canonicalType } from './registry';
import { CHART_FONT_FAMILY, resolvePalette, themeColors, type StyleOverrides, type ThemeColors, type ThemeMode } from './palettes';
import {
  checkShape,
  findColumn,
  FLOW_VALUE_NAMES,
  LABEL_NAMES,
  MAP_VALUE_NAMES,
  OHLC_NAMES,
  PARENT_NAMES,
  PATH_NAMES,
  SIZE_VALUE_NAMES,
  SOURCE_NAMES,
  TARGET_NAMES,
} from './rules';

export interface AxisChoice {
  x?: string | null;
  y?: string[] | null;
  /** A dimension whose values each become a series of the first y column (region × product). */
  series?: string | null;
  /** Y columns drawn against a second value axis on the right. */
  secondAxis?: string[] | null;
  /** Said beside the chart when it left measures out rather than put unlike ones on one axis. */
  note?: string | null;
}

/** At most this many series come from a series dimension; further values are left out. */
export const MAX_SPLIT_SERIES = 20;
/** Two measures whose largest magnitudes differ by this factor or more get an axis each. */
export const SECOND_AXIS_RATIO = 10;

export interface MapSettings {
  name?: string | null;
  geoJson?: string | null;
}

export interface ChartSettings {
  chartType?: string | null;
  themeMode?: ThemeMode;
  palette?: string | null;
  axis?: AxisChoice | null;
  styleOverrides?: StyleOverrides | null;
  profile?: ResultProfile | null;
  map?: MapSettings | null;
  /** Whether the charting library knows a map by this name (registration is the caller's side effect). */
  isMapRegistered?: (name: string) => boolean;
}

export type ChartOption = Record<string, unknown>;

export type ChartPlan =
  | { kind: 'message'; text: string }
  | { kind: 'table'; reason: string | null; columns: string[]; rows: string[][] }
  | { kind: 'bigNumber'; label: string; value: string; color: string; trendline: boolean }
  | { kind: 'chart'; type: string; option: ChartOption };

export const NO_ROWS_MESSAGE = 'No rows returned; nothing to visualize yet.';
export const NOT_SUITABLE_MESSAGE = 'Result set not suitable for this chart; showing raw data instead.';

/** The reason line of the table shown when drawing failed, with a hint read from the error. */
export function drawFailureReason(error: unknown): string {
  const text = (error instanceof Error ? error.message : String(error ?? '')).toLowerCase();
  const any = (...words: string[]) => words.some((w) => text.includes(w));
  let hint: string;
  if (any('axis', 'category', 'dimension')) hint = 'X axis usually needs a categorical column — your selection may be numeric or unsupported.';
  else if (any('aggreg', 'measure', 'value')) hint = 'Y axis usually needs a numeric measure — pick a numeric column to plot.';
  else if (any('empty', 'no data', 'rows')) hint = 'The result set is empty or all NULL for the chosen columns.';
  else hint = 'Try a different chart type or pick different columns.';
  return "We couldn't draw this chart. " + hint;
}

/** What a click on a chart item drills into: the series name (or "dimension") and the item's name; none without a name. */
export function drillTarget(params: { name?: unknown; seriesName?: unknown }): { dimension: string; value: string } | null {
  const value = params.name === null || params.name === undefined ? '' : String(params.name);
  if (value === '') return null;
  const dimension = typeof params.seriesName === 'string' && params.seriesName !== '' ? params.seriesName : 'dimension';
  return { dimension, value };
}

export function tablePlan(result: Partial<QueryResult>, reason: string | null): ChartPlan {
  const columns = Array.isArray(result.columns) ? result.columns.map(String) : [];
  const rows = Array.isArray(result.rows) ? result.rows : [];
  return {
    kind: 'table',
    reason,
    columns,
    rows: rows.map((r) => columns.map((_, c) => cellText(Array.isArray(r) ? r[c] : undefined))),
  };
}

// ---- shared pieces -------------------------------------------------------

interface Ctx {
  type: string;
  columns: string[];
  rows: unknown[][];
  axis: AxisChoice | null;
  overrides: StyleOverrides;
  theme: ThemeColors;
  palette: string[];
  profile: ResultProfile | null;
  map: MapSettings | null;
  isMapRegistered: (name: string) => boolean;
}

const cell = (row: unknown[] | undefined, c: number): unknown => (Array.isArray(row) ? row[c] : undefined);

/** Keeps axis labels inside the grid rectangle (the library's replacement for the old contain-label switch). */
const CONTAIN_LABELS = { outerBoundsMode: 'same', outerBoundsContain: 'axisLabel' } as const;

function baseOption(ctx: Ctx): ChartOption {
  return {
    backgroundColor: 'transparent',
    color: ctx.palette,
    textStyle: { fontFamily: CHART_FONT_FAMILY, fontSize: 12 },
  };
}

function tooltip(ctx: Ctx, extra: Record<string, unknown>): Record<string, unknown> {
  return {
    backgroundColor: ctx.theme.tooltipBackground,
    borderColor: ctx.theme.tooltipBorder,
    textStyle: { color: ctx.theme.text },
    ...extra,
  };
}

function legendPlacement(position: string | undefined): Record<string, unknown> {
  switch (position) {
    case 'bottom':
      return { bottom: 0, left: 'center' };
    case 'left':
      return { left: 0, top: 'middle', orient: 'vertical' };
    case 'right':
      return { right: 0, top: 'middle', orient: 'vertical' };
    default:
      return { top: 0, left: 'center' };
  }
}

export function legendName(name: string): string {
  return name.length > 24 ? `${name.slice(0, 24)}…` : name;
}

function legend(ctx: Ctx, placement: Record<string, unknown>): Record<string, unknown> {
  return {
    show: true,
    type: 'scroll',
    ...placement,
    itemWidth: 12,
    itemHeight: 8,
    formatter: legendName,
    textStyle: { color: ctx.theme.text, fontSize: Math.max(12, ctx.overrides.titleSize ?? 0), fontWeight: 500 },
  };
}

/** The x column: the axis choice, else the first column whose first value is text or not a number, else the first. */
function pickX(ctx: Ctx): number {
  const chosen = ctx.axis?.x ? ctx.columns.indexOf(ctx.axis.x) : -1;
  if (chosen >= 0) return chosen;
  // Time goes along the axis wherever the query put its column.
  const time = ctx.profile?.timestampColumn ? ctx.columns.indexOf(ctx.profile.timestampColumn) : -1;
  if (time >= 0) return time;
  const first = ctx.rows[0];
  const i = ctx.columns.findIndex((_, c) => {
    const v = cell(first, c);
    return typeof v === 'string' || !isNumeric(v);
  });
  return i >= 0 ? i : 0;
}

/** The y columns: the axis choice other than x, else every other column whose first value is a number. */
function pickY(ctx: Ctx, x: number): number[] {
  const chosen = (ctx.axis?.y ?? []).map((name) => ctx.columns.indexOf(name)).filter((i) => i >= 0 && i !== x);
  if (chosen.length > 0) return [...new Set(chosen)];
  return ctx.columns.map((_, c) => c).filter((c) => c !== x && isNumeric(cell(ctx.rows[0], c)) && !isIdentifierColumn(ctx.columns[c]));
}

/**
 * The column that splits a time axis into one series per value: a category
 * beside the time column and a single measure. -1 when there is none.
 */
function defaultSeriesColumn(ctx: Ctx, x: number, ys: number[]): number {
  const time = ctx.profile?.timestampColumn;
  if (!time || ctx.columns[x] !== time || ys.length !== 1) return -1;
  const category = ctx.profile!.columns.find((c) => c.role === 'dimension' && c.name !== time && !isIdentifierColumn(c.name));
  return category ? ctx.columns.indexOf(category.name) : -1;
}

/** First value column: the first chosen y column, else the first other column holding a number. */
function pickValue(ctx: Ctx, x: number): number {
  const ys = pickY(ctx, x);
  return ys.length > 0 ? ys[0] : -1;
}

/**
 * A cell read as epoch milliseconds, or null. Seconds and milliseconds are
 * taken from numbers and numeric texts; integer texts may also carry
 * microseconds or nanoseconds (too large for a double to hold exactly).
 * Nanoseconds start at 10^18: today's nanosecond stamps have 19 digits, and
 * a microsecond count that large would lie tens of thousands of years ahead.
 */
export function epochMillis(v: unknown): number | null {
  let n: number | null = null;
  if (typeof v === 'string' && /^-?\d+$/.test(v.trim())) {
    const big = BigInt(v.trim());
    if (big >= 1000000000000000000n) return Number(big / 1000000n);
    if (big > 1000000000000000n) return Number(big / 1000n);
    n = Number(big);
  } else if (typeof v === 'number' || typeof v === 'string' || typeof v === 'bigint') {
    n = toNumber(v);
  }
  if (n === null) return null;
  if (n >= 1e9 && n < 1e11) return n * 1000;
  if (n >= 1e11 && n < 1e15) return n;
  return null;
}

export function formatEpoch(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** Category labels for a column, as local date-times when most of its values are epoch times. */
function xLabels(rows: unknown[][], x: number): { labels: string[]; isTime: boolean } {
  const head = rows.slice(0, 30);
  const inWindow = (ms: number | null) => ms !== null && ms >= 1e11 && ms <= 1e14;
  const hits = head.filter((r) => inWindow(epochMillis(cell(r, x)))).length;
  const isTime = hits >= Math.max(2, 0.6 * head.length);
  const labels = rows.map((r) => {
    const v = cell(r, x);
    if (isTime) {
      const ms = epochMillis(v);
      if (ms !== null) return formatEpoch(ms);
    }
    return cellText(v);
  });
  return { labels, isTime };
}

interface SeriesKind {
  type: 'line' | 'bar' | 'scatter' | 'effectScatter';
  step?: boolean;
  area?: boolean;
}

function seriesKind(type: string): SeriesKind {
  if (type === 'step') return { type: 'line', step: true };
  if (type.includes('line')) return { type: 'line' };
  if (type === 'bar' || type === 'column' || type.includes('bar')) return { type: 'bar' };
  if (type.includes('scatter')) return { type: type === 'effect-scatter' ? 'effectScatter' : 'scatter' };
  if (type.includes('area')) return { type: 'line', area: true };
  return { type: 'bar' };
}

function axisStyle(ctx: Ctx) {
  const labelSize = Math.max(12, ctx.overrides.axisLabelSize ?? 0);
  return {
    labelSize,
    nameTextStyle: { fontWeight: 600, fontSize: Math.max(11, labelSize - 1), color: ctx.theme.text },
    axisLabel: { color: ctx.theme.muted, fontSize: labelSize, margin: 10, hideOverlap: true },
    axisLine: { lineStyle: { color: ctx.theme.grid } },
    splitLine: { lineStyle: { color: ctx.theme.grid } },
  };
}

function yAxisName(names: string[]): string {
  if (names.length === 1) return names[0];
  if (names.length >= 2 && names.length <= 3) return names.join(' · ');
  return 'Measures';
}

// ---- builders ------------------------------------------------------------

/**
 * Rows pivoted by a series dimension: one label per distinct x value (in
 * order of appearance) and one series per distinct value of the dimension,
 * holding the sum of the value column for each label (null where none).
 */
function splitSeries(ctx: Ctx, x: number, by: number, y: number): { rows: unknown[][]; names: string[] } | null {
  const labels: string[] = [];
  const labelIndex = new Map<string, number>();
  const names: string[] = [];
  const sums = new Map<string, Map<number, number>>();
  for (const r of ctx.rows) {
    const label = cellText(cell(r, x));
    let li = labelIndex.get(label);
    if (li === undefined) {
      li = labels.length;
      labels.push(label);
      labelIndex.set(label, li);
    }
    const name = cellText(cell(r, by));
    let perLabel = sums.get(name);
    if (!perLabel) {
      if (names.length >= MAX_SPLIT_SERIES) continue;
      names.push(name);
      perLabel = new Map();
      sums.set(name, perLabel);
    }
    const v = toNumber(cell(r, y));
    if (v !== null) perLabel.set(li, (perLabel.get(li) ?? 0) + v);
  }
  if (names.length === 0) return null;
  const rows = labels.map((label, li) => [label, ...names.map((n) => sums.get(n)!.get(li) ?? null)]);
  return { rows, names };
}

/** Which columns a cartesian chart draws, after a series dimension is pivoted out. */
interface CartesianLayout {
  kind: SeriesKind;
  scatter: boolean;
  horizontal: boolean;
  stacked: boolean;
  /** Set when the rows were pivoted by a series dimension. */
  split: boolean;
  columns: string[];
  rows: unknown[][];
  x: number;
  ys: number[];
  labels: string[];
  numericX: boolean;
  rightYs: number[];
  yNames: string[];
}

function cartesianLayout(ctx: Ctx): CartesianLayout | null {
  const x0 = pickX(ctx);
  const ys0 = pickY(ctx, x0);
  if (ys0.length === 0) return null;
  const kind = seriesKind(ctx.type);
  const scatter = kind.type === 'scatter' || kind.type === 'effectScatter';
  const by = ctx.axis?.series ? ctx.columns.indexOf(ctx.axis.series) : defaultSeriesColumn(ctx, x0, ys0);
  const split = !scatter && by >= 0 && by !== x0 ? splitSeries(ctx, x0, by, ys0[0]) : null;
  // A split result is drawn from its pivot: x first, then one column per series.
  const columns = split ? [ctx.columns[x0], ...split.names] : ctx.columns;
  const rows = split ? split.rows : ctx.rows;
  const x = split ? 0 : x0;
  const ys = split ? split.names.map((_, i) => i + 1) : ys0;
  const horizontal = ctx.type === 'horizontal-bar';
  const stacked = ctx.type === 'stacked-bar' || ctx.type === 'stacked-area';
  const { labels, isTime } = xLabels(rows, x);
  const numericX = scatter && !isTime && rows.every((r) => isNumeric(cell(r, x)));
  const right = new Set(!split && !horizontal && !stacked && !scatter ? (ctx.axis?.secondAxis ?? []) : []);
  const leftYs = ys.filter((c) => !right.has(columns[c]));
  const rightYs = leftYs.length > 0 ? ys.filter((c) => right.has(columns[c])) : [];
  const yNames = split ? [ctx.columns[ys0[0]]] : (rightYs.length ? leftYs : ys).map((c) => columns[c]);
  return { kind, scatter, horizontal, stacked, split: split !== null, columns, rows, x, ys, labels, numericX, rightYs, yNames };
}

function cartesianSeries(l: CartesianLayout): Record<string, unknown>[] {
  const { kind, columns, rows, x, numericX } = l;
  return l.ys.map((c) => {
    const s: Record<string, unknown> = {
      name: columns[c],
      type: kind.type,
      label: { show: false },
      data: rows.map((r) => (numericX ? [toNumber(cell(r, x)), toNumber(cell(r, c))] : toNumber(cell(r, c)))),
    };
    if (kind.step) s.step = 'middle';
    if (kind.area) s.areaStyle = {};
    if (l.stacked) s.stack = 'total';
    if (l.rightYs.includes(c)) s.yAxisIndex = 1;
    if (l.split) s.connectNulls = true;
    return s;
  });
}

/** The category (or numeric x) axis, the value axis or axes, and the grid they sit in. */
function cartesianAxes(ctx: Ctx, l: CartesianLayout) {
  const { horizontal, numericX, columns, rightYs } = l;
  const style = axisStyle(ctx);
  const categoryCount = l.labels.length;
  const categoryAxis: Record<string, unknown> = numericX
    ? { type: 'value', scale: true }
    : { type: 'category', data: l.labels };
  Object.assign(categoryAxis, {
    name: columns[l.x],
    nameLocation: 'middle',
    nameGap: horizontal ? 36 : 28,
    nameTextStyle: style.nameTextStyle,
    // Crowded labels are tilted only along a horizontal axis; on the vertical
    // category axis of horizontal bars they already sit one per line.
    axisLabel: { ...style.axisLabel, ...(!numericX && !horizontal && categoryCount > 24 ? { rotate: 32 } : {}) },
    axisLine: style.axisLine,
    // A numeric x axis draws grid lines of its own: in the theme's colour, not the library's light grey.
    ...(numericX ? { splitLine: style.splitLine } : {}),
  });
  const valueAxis: Record<string, unknown> = {
    type: 'value',
    name: yAxisName(l.yNames),
    nameLocation: 'middle',
    nameGap: horizontal ? 28 : 40,
    nameRotate: horizontal ? 0 : 90,
    nameTextStyle: style.nameTextStyle,
    axisLabel: style.axisLabel,
    splitLine: style.splitLine,
  };
  const grid: Record<string, unknown> = { left: '6%', right: '5%', bottom: '12%', top: 58, ...CONTAIN_LABELS };
  let yAxis: unknown = horizontal ? categoryAxis : valueAxis;
  if (rightYs.length > 0) {
    // The right axis keeps its own scale; its grid lines would cross the left one's.
    yAxis = [valueAxis, { ...valueAxis, name: yAxisName(rightYs.map((c) => columns[c])), position: 'right', splitLine: { show: false } }];
    grid.right = '8%';
  }
  return { grid, xAxis: horizontal ? valueAxis : categoryAxis, yAxis };
}

function buildCartesian(ctx: Ctx): ChartOption | null {
  const l = cartesianLayout(ctx);
  if (!l) return null;
  const { horizontal, scatter } = l;
  const series = cartesianSeries(l);
  const zoom = !scatter && l.labels.length > 50;
  const { grid, xAxis, yAxis } = cartesianAxes(ctx, l);
  const option: ChartOption = {
    ...baseOption(ctx),
    grid,
    xAxis,
    yAxis,
    tooltip: tooltip(ctx, scatter ? { trigger: 'item' } : { trigger: 'axis', axisPointer: { type: 'shadow' } }),
    legend: legend(ctx, legendPlacement(ctx.overrides.legendPosition)),
    series,
  };
  if (zoom) {
    const axisKey = horizontal ? 'yAxisIndex' : 'xAxisIndex';
    option.dataZoom = [
      { type: 'inside', [axisKey]: 0 },
      horizontal ? { type: 'slider', yAxisIndex: 0, width: 22, right: 8 } : { type: 'slider', xAxisIndex: 0, height: 22, bottom: 8 },
    ];
    if (horizontal) grid.right = 72;
    else grid.bottom = 72;
  }
  return option;
}

function buildPieLike(ctx: Ctx): ChartOption | null {
  const x = pickX(ctx);
  const y = pickValue(ctx, x);
  if (y < 0) return null;
  const data = ctx.rows.map((r) => ({ name: cellText(cell(r, x)), value: toNumber(cell(r, y)) ?? 0 }));
  if (ctx.type === 'funnel') {
    return {
      ...baseOption(ctx),
      tooltip: tooltip(ctx, { trigger: 'item' }),
      legend: legend(ctx, { top: 0, left: 'center' }),
      series: [{ name: ctx.columns[y], type: 'funnel', top: 48, bottom: 16, data }],
    };
  }
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    legend: legend(ctx, ctx.overrides.legendPosition === 'bottom' ? { bottom: 0, left: 'center' } : { top: 0, left: 'center' }),
    series: [
      {
        name: ctx.columns[y],
        type: 'pie',
        radius: ctx.type === 'doughnut' ? ['40%', '70%'] : '60%',
        label: { show: true, formatter: '{b}', fontSize: 13, fontWeight: 500, color: ctx.theme.text },
        data,
      },
    ],
  };
}

function buildRadar(ctx: Ctx): ChartOption | null {
  if (ctx.rows.length < 1 || ctx.columns.length < 2) return null;
  const indicator = ctx.columns.map((name, c) => {
    const largest = ctx.rows.reduce((m: number, r) => Math.max(m, Math.abs(toNumber(cell(r, c)) ?? 0)), 0);
    return { name, max: largest === 0 ? 100 : 1.1 * largest };
  });
  const data = ctx.rows.map((r, i) => ({
    name: ctx.rows.length === 1 ? 'Series' : `Series ${i + 1}`,
    value: ctx.columns.map((_, c) => toNumber(cell(r, c)) ?? 0),
  }));
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    radar: { indicator, splitArea: { show: true }, axisName: { color: ctx.theme.muted } },
    series: [{ type: 'radar', data }],
  };
}

function buildGauge(ctx: Ctx): ChartOption | null {
  const chosen = (ctx.axis?.y ?? []).map((n) => ctx.columns.indexOf(n)).find((i) => i >= 0);
  let y = chosen ?? -1;
  if (y < 0) {
    for (let c = ctx.columns.length - 1; c >= 0; c--) {
      if (isNumeric(cell(ctx.rows[0], c))) {
        y = c;
        break;
      }
    }
  }
  if (y < 0) return null;
  const value = toNumber(cell(ctx.rows[0], y));
  if (value === null) return null;
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    series: [{ type: 'gauge', data: [{ name: ctx.columns[y], value }], detail: { fontSize: 16, fontWeight: 'bold', color: ctx.theme.text } }],
  };
}

function buildCandlestick(ctx: Ctx): ChartOption | null {
  const o = findColumn(ctx.columns, OHLC_NAMES.open);
  const h = findColumn(ctx.columns, OHLC_NAMES.high);
  const l = findColumn(ctx.columns, OHLC_NAMES.low);
  const c = findColumn(ctx.columns, OHLC_NAMES.close);
  if (o < 0 || h < 0 || l < 0 || c < 0) return null;
  const ohlc = [o, h, l, c];
  let x = ctx.axis?.x ? ctx.columns.indexOf(ctx.axis.x) : -1;
  if (x < 0) x = ctx.columns.findIndex((_, i) => !ohlc.includes(i) && typeof cell(ctx.rows[0], i) === 'string');
  if (x < 0) x = 0;
  const { labels } = xLabels(ctx.rows, x);
  const style = axisStyle(ctx);
  return {
    ...baseOption(ctx),
    grid: { left: '4%', right: '4%', bottom: '5%', top: 48, ...CONTAIN_LABELS },
    tooltip: tooltip(ctx, { trigger: 'axis', axisPointer: { type: 'cross' } }),
    xAxis: { type: 'category', data: labels, axisLabel: style.axisLabel, axisLine: style.axisLine },
    yAxis: { type: 'value', scale: true, axisLabel: style.axisLabel, splitLine: style.splitLine },
    series: [{ name: 'OHLC', type: 'candlestick', data: ctx.rows.map((r) => [o, c, l, h].map((i) => toNumber(cell(r, i)))) }],
  };
}

function buildForecast(ctx: Ctx): ChartOption | null {
  const at = (name: string, position: number) => {
    const i = findColumn(ctx.columns, [name]);
    if (i >= 0) return i;
    return position < ctx.columns.length ? position : -1;
  };
  const [p, a, f, lo, up] = [at('period', 0), at('actual', 1), at('forecast', 2), at('lower', 3), at('upper', 4)];
  if ([p, a, f, lo, up].some((i) => i < 0)) return null;
  const num = (r: unknown[], i: number) => toNumber(cell(r, i));
  const style = axisStyle(ctx);
  return {
    ...baseOption(ctx),
    grid: { left: '6%', right: '5%', bottom: '12%', top: 56, ...CONTAIN_LABELS },
    tooltip: tooltip(ctx, { trigger: 'axis' }),
    legend: legend(ctx, legendPlacement(ctx.overrides.legendPosition)),
    xAxis: {
      type: 'category',
      data: ctx.rows.map((r) => cellText(cell(r, p))),
      name: ctx.columns[p] || 'Period',
      nameLocation: 'middle',
      nameGap: 28,
      nameTextStyle: style.nameTextStyle,
      axisLabel: style.axisLabel,
      axisLine: style.axisLine,
    },
    yAxis: {
      type: 'value',
      name: 'Value',
      nameLocation: 'middle',
      nameGap: 40,
      nameRotate: 90,
      nameTextStyle: style.nameTextStyle,
      axisLabel: style.axisLabel,
      splitLine: style.splitLine,
    },
    series: [
      { name: 'Actual', type: 'line', smooth: true, showSymbol: false, lineStyle: { width: 2.2 }, data: ctx.rows.map((r) => num(r, a)) },
      { name: 'Forecast', type: 'line', smooth: true, lineStyle: { width: 2.4, type: 'dashed' }, data: ctx.rows.map((r) => num(r, f)) },
      { name: 'Lower', type: 'line', stack: 'ci', showSymbol: false, lineStyle: { opacity: 0 }, data: ctx.rows.map((r) => num(r, lo)) },
      {
        name: '95% CI',
        type: 'line',
        stack: 'ci',
        showSymbol: false,
        lineStyle: { opacity: 0 },
        areaStyle: { color: 'rgba(59,130,246,0.16)' },
        data: ctx.rows.map((r) => {
          const u = num(r, up);
          const l = num(r, lo);
          return u === null || l === null ? null : u - l;
        }),
      },
    ],
  };
}

function distinctIndex(values: string[]): { list: string[]; index: Map<string, number> } {
  const index = new Map<string, number>();
  for (const v of values) if (!index.has(v)) index.set(v, index.size);
  return { list: [...index.keys()], index };
}

/**
 * Smallest and largest of the values. A loop rather than spreading them into
 * Math.min: a call takes only so many arguments, and the web view's engine
 * refuses far fewer than a capped result can hold.
 */
export function extent(values: readonly number[]): { min: number; max: number } {
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  return { min, max };
}

function buildHeatmap(ctx: Ctx): ChartOption | null {
  if (ctx.columns.length < 3) return null;
  const xs = distinctIndex(ctx.rows.map((r) => cellText(cell(r, 0))));
  const ys = distinctIndex(ctx.rows.map((r) => cellText(cell(r, 1))));
  const data: [number, number, number][] = [];
  for (const r of ctx.rows) {
    const v = toNumber(cell(r, 2));
    if (v === null) continue;
    data.push([xs.index.get(cellText(cell(r, 0)))!, ys.index.get(cellText(cell(r, 1)))!, v]);
  }
  if (data.length === 0) return null;
  const { min, max: largest } = extent(data.map((d) => d[2]));
  const max = largest === min ? largest + 1 : largest;
  const style = axisStyle(ctx);
  return {
    ...baseOption(ctx),
    grid: { left: '6%', right: '5%', bottom: 64, top: 24, ...CONTAIN_LABELS },
    tooltip: tooltip(ctx, { trigger: 'item' }),
    xAxis: { type: 'category', data: xs.list, name: ctx.columns[0], nameLocation: 'middle', nameGap: 28, nameTextStyle: style.nameTextStyle, axisLabel: style.axisLabel },
    yAxis: { type: 'category', data: ys.list, name: ctx.columns[1], nameLocation: 'middle', nameGap: 40, nameTextStyle: style.nameTextStyle, axisLabel: style.axisLabel },
    visualMap: { min, max, calculable: true, orient: 'horizontal', left: 'center', bottom: '2%', textStyle: { color: ctx.theme.muted } },
    series: [{ name: ctx.columns[2], type: 'heatmap', data }],
  };
}

/** Percentile by linear interpolation at position (n − 1) × p of the sorted numbers. */
export function percentile(sorted: number[], p: number): number {
  const pos = (sorted.length - 1) * p;
  const lo = Math.floor(pos);
  const hi = Math.ceil(pos);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (pos - lo);
}

function buildBoxplot(ctx: Ctx): ChartOption | null {
  const cols = ctx.columns;
  const summary = [['min'], ['q1', 'lower_quartile'], ['median', 'q2'], ['q3', 'upper_quartile'], ['max']].map((n) => findColumn(cols, n));
  const labels: string[] = [];
  const boxes: number[][] = [];
  if (summary.every((i) => i >= 0)) {
    let labelCol = findColumn(cols, ['category', 'label', 'name', 'group']);
    if (labelCol < 0) labelCol = 0;
    for (const r of ctx.rows) {
      const box = summary.map((i) => toNumber(cell(r, i)));
      if (box.some((v) => v === null)) continue;
      labels.push(cellText(cell(r, labelCol)));
      boxes.push(box as number[]);
    }
  } else if (cols.length >= 2) {
    const groups = new Map<string, number[]>();
    for (const r of ctx.rows) {
      const key = cellText(cell(r, 0));
      const v = toNumber(cell(r, 1));
      if (!groups.has(key)) groups.set(key, []);
      if (v !== null) groups.get(key)!.push(v);
    }
    for (const [key, values] of groups) {
      if (values.length < 5) continue;
      const s = [...values].sort((a, b) => a - b);
      labels.push(key);
      boxes.push([s[0], percentile(s, 0.25), percentile(s, 0.5), percentile(s, 0.75), s[s.length - 1]]);
    }
  }
  if (boxes.length === 0) return null;
  const style = axisStyle(ctx);
  return {
    ...baseOption(ctx),
    grid: { left: '6%', right: '5%', bottom: '12%', top: 40, ...CONTAIN_LABELS },
    tooltip: tooltip(ctx, { trigger: 'item' }),
    xAxis: { type: 'category', data: labels, axisLabel: style.axisLabel, axisLine: style.axisLine },
    yAxis: { type: 'value', scale: true, axisLabel: style.axisLabel, splitLine: style.splitLine },
    series: [{ name: 'boxplot', type: 'boxplot', data: boxes }],
  };
}

function buildParallel(ctx: Ctx): ChartOption | null {
  const numeric = ctx.columns.map((_, c) => c).filter((c) => isNumeric(cell(ctx.rows[0], c)));
  if (numeric.length < 2) return null;
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    parallel: { left: '6%', right: '8%', top: 40, bottom: 32 },
    parallelAxis: numeric.map((c, dim) => ({ dim, name: ctx.columns[c], nameTextStyle: { color: ctx.theme.text }, axisLabel: { color: ctx.theme.muted } })),
    series: [{ type: 'parallel', lineStyle: { width: 2 }, data: ctx.rows.map((r) => numeric.map((c) => toNumber(cell(r, c)))) }],
  };
}

interface TreeNode {
  name: string;
  value?: number;
  children?: TreeNode[];
}

function buildPathTree(ctx: Ctx): TreeNode[] | null {
  const p = findColumn(ctx.columns, PATH_NAMES);
  const v = findColumn(ctx.columns, SIZE_VALUE_NAMES);
  if (p < 0 || v < 0) return null;
  const roots: TreeNode[] = [];
  for (const r of ctx.rows) {
    const parts = cellText(cell(r, p))
      .split(/[/\\]/)
      .map((s) => s.trim())
      .filter((s) => s !== '');
    const value = toNumber(cell(r, v));
    if (parts.length === 0 || value === null) continue;
    let level = roots;
    let node: TreeNode | undefined;
    for (const part of parts) {
      node = level.find((n) => n.name === part);
      if (!node) {
        node = { name: part };
        level.push(node);
      }
      node.children ??= [];
      level = node.children;
    }
    node!.value = (node!.value ?? 0) + value;
  }
  const prune = (nodes: TreeNode[]) => {
    for (const n of nodes) {
      if (n.children && n.children.length === 0) delete n.children;
      else if (n.children) prune(n.children);
    }
  };
  prune(roots);
  return roots.length > 0 ? roots : null;
}

function buildTreemap(ctx: Ctx): ChartOption | null {
  const data = buildPathTree(ctx);
  if (!data) return null;
  const series =
    ctx.type === 'sunburst'
      ? { type: 'sunburst', radius: [0, '90%'], data, label: { color: ctx.theme.text } }
      : { type: 'treemap', data, breadcrumb: { show: true }, label: { show: true } };
  return { ...baseOption(ctx), tooltip: tooltip(ctx, { trigger: 'item' }), series: [series] };
}

function buildTree(ctx: Ctx): ChartOption | null {
  const idCol = findColumn(ctx.columns, ['id']);
  const parentCol = findColumn(ctx.columns, PARENT_NAMES);
  const nameCol = findColumn(ctx.columns, LABEL_NAMES);
  if (idCol < 0 || parentCol < 0 || nameCol < 0) return null;
  const valueCol = findColumn(ctx.columns, ['value', 'size']);
  const ids = new Set(ctx.rows.map((r) => cellText(cell(r, idCol))));
  const children = new Map<string, unknown[][]>();
  const roots: unknown[][] = [];
  for (const r of ctx.rows) {
    const parent = cellText(cell(r, parentCol)).trim();
    if (parent === '' || parent.toLowerCase() === 'null' || !ids.has(parent)) roots.push(r);
    else {
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent)!.push(r);
    }
  }
  // Rows that form a cycle are not reachable from a root and are left out;
  // the visited set keeps a self-referencing id from recursing forever.
  const visited = new Set<string>();
  const toNode = (r: unknown[]): TreeNode | null => {
    const id = cellText(cell(r, idCol));
    if (visited.has(id)) return null;
    visited.add(id);
    const node: TreeNode = { name: cellText(cell(r, nameCol)) };
    if (valueCol >= 0) {
      const v = toNumber(cell(r, valueCol));
      if (v !== null) node.value = v;
    }
    const kids = (children.get(id) ?? []).map(toNode).filter((n): n is TreeNode => n !== null);
    if (kids.length > 0) node.children = kids;
    return node;
  };
  const top = roots.map(toNode).filter((n): n is TreeNode => n !== null);
  if (top.length === 0) return null;
  // The library lays out one root; several roots hang under an unnamed one.
  const root: TreeNode = top.length === 1 ? top[0] : { name: '', children: top };
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    series: [
      {
        type: 'tree',
        orient: 'LR',
        data: [root],
        top: 16,
        bottom: 16,
        left: '8%',
        right: '16%',
        label: { position: 'left', verticalAlign: 'middle', align: 'right', color: ctx.theme.text },
        leaves: { label: { position: 'right', verticalAlign: 'middle', align: 'left' } },
      },
    ],
  };
}

function edges(ctx: Ctx, defaultValue: number | null) {
  const s = findColumn(ctx.columns, SOURCE_NAMES);
  const t = findColumn(ctx.columns, TARGET_NAMES);
  const v = findColumn(ctx.columns, FLOW_VALUE_NAMES);
  if (s < 0 || t < 0 || (v < 0 && defaultValue === null)) return null;
  const names = new Map<string, true>();
  const links: { source: string; target: string; value: number }[] = [];
  for (const r of ctx.rows) {
    const source = cellText(cell(r, s));
    const target = cellText(cell(r, t));
    if (source === '' || target === '') continue;
    names.set(source, true);
    names.set(target, true);
    links.push({ source, target, value: (v >= 0 ? toNumber(cell(r, v)) : null) ?? defaultValue ?? 0 });
  }
  return links.length > 0 ? { nodes: [...names.keys()], links } : null;
}

function buildSankey(ctx: Ctx): ChartOption | null {
  const e = edges(ctx, null);
  if (!e) return null;
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    series: [
      {
        type: 'sankey',
        data: e.nodes.map((name) => ({ name })),
        links: e.links,
        emphasis: { focus: 'adjacency' },
        lineStyle: { color: 'gradient', curveness: 0.5 },
        label: { color: ctx.theme.text },
      },
    ],
  };
}

function buildGraph(ctx: Ctx): ChartOption | null {
  const e = edges(ctx, 1);
  if (!e) return null;
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    series: [
      {
        type: 'graph',
        layout: 'force',
        force: { repulsion: 200, edgeLength: [80, 120] },
        roam: true,
        label: { show: true, color: ctx.theme.text },
        data: e.nodes.map((name) => ({ name, symbolSize: 24 })),
        links: e.links,
      },
    ],
  };
}

function buildMap(ctx: Ctx): ChartOption | null {
  const name = ctx.map?.name?.trim();
  if (!name || !ctx.isMapRegistered(name)) return null;
  const region = findColumn(ctx.columns, ['region', 'region_id', 'region_key', 'id', 'name', 'code']);
  const value = findColumn(ctx.columns, MAP_VALUE_NAMES);
  if (region < 0 || value < 0) return null;
  const data = ctx.rows
    .map((r) => ({ name: cellText(cell(r, region)), value: toNumber(cell(r, value)) }))
    .filter((d): d is { name: string; value: number } => d.value !== null);
  if (data.length === 0) return null;
  const { min, max } = extent(data.map((d) => d.value));
  return {
    ...baseOption(ctx),
    tooltip: tooltip(ctx, { trigger: 'item' }),
    visualMap: { min, max, calculable: true, orient: 'horizontal', left: 'center', bottom: '2%', textStyle: { color: ctx.theme.muted } },
    series: [{ type: 'map', map: name, roam: true, data }],
  };
}

const CARTESIAN_FALLBACK = new Set(['pie', 'doughnut', 'funnel', 'radar', 'gauge', 'parallel', 'candlestick']);

const TABLE_REASONS: Record<string, string> = {
  heatmap: 'Heatmap needs at least x, y, value columns',
  boxplot: 'Box plot needs aggregated quartiles or enough raw points per category',
  treemap: 'Treemap needs path + value columns',
  sunburst: 'Sunburst needs path + value columns',
  tree: 'Tree needs id, parent_id, name columns',
  sankey: 'Sankey needs source, target, value',
  graph: 'Graph needs source and target columns',
  map: 'Map needs GeoJSON registration (map name) and region + value columns',
};

const BUILDERS: Record<string, (ctx: Ctx) => ChartOption | null> = {
  pie: buildPieLike,
  doughnut: buildPieLike,
  funnel: buildPieLike,
  radar: buildRadar,
  gauge: buildGauge,
  candlestick: buildCandlestick,
  heatmap: buildHeatmap,
  boxplot: buildBoxplot,
  parallel: buildParallel,
  treemap: buildTreemap,
  sunburst: buildTreemap,
  tree: buildTree,
  sankey: buildSankey,
  graph: buildGraph,
  map: buildMap,
};

function bigNumberPlan(result: Partial<QueryResult>, settings: ChartSettings, palette: string[], trendline: boolean): ChartPlan {
  const columns = Array.isArray(result.columns) ? result.columns.map(String) : [];
  const first = Array.isArray(result.rows) ? result.rows[0] : undefined;
  let col = -1;
  const chosenY = settings.axis?.y?.[0];
  if (chosenY) col = columns.indexOf(chosenY);
  if (col < 0 && settings.profile?.primaryMetric) col = columns.indexOf(settings.profile.primaryMetric);
  if (col < 0) {
    for (let c = columns.length - 1; c >= 0; c--) {
      if (isNumeric(cell(first, c))) {
        col = c;
        break;
      }
    }
  }
  if (col < 0) col = columns.length - 1;
  const v = col >= 0 && first ? cell(first, col) : undefined;
  return {
    kind: 'bigNumber',
    label: (col >= 0 ? columns[col] : '') || 'Value',
    value: v === null || v === undefined ? '-' : cellText(v),
    color: palette[0],
    trendline,
  };
}

/** What the chart pane shows for a result under the given settings. */
export function planChart(result: Partial<QueryResult> | null | undefined, settings: ChartSettings = {}): ChartPlan {
  const profile = settings.profile ?? null;
  const columns = Array.isArray(result?.columns) ? result!.columns.map(String) : [];
  const rows = Array.isArray(result?.rows) ? (result!.rows as unknown[][]) : [];
  const rowCount = typeof result?.row_count === 'number' ? result.row_count : 0;
  if (!result || columns.length === 0 || (rows.length === 0 && !(rowCount > 0))) {
    return { kind: 'message', text: !profile || profile.rowCount === 0 ? NO_ROWS_MESSAGE : NOT_SUITABLE_MESSAGE };
  }
  const type = canonicalType(settings.chartType ?? 'bar');
  const mode = settings.themeMode ?? 'light';
  const overrides = settings.styleOverrides ?? {};
  const palette = resolvePalette(settings.palette ?? 'default', mode, overrides);

  if (type === 'big-number' || type === 'big-number-trendline') return bigNumberPlan(result, settings, palette, type === 'big-number-trendline');
  if (type === 'table' || type === 'pivot-table') return tablePlan(result, null);
  if (rows.length === 0) return tablePlan(result, 'No data');

  const ctx: Ctx = {
    type,
    columns,
    rows,
    axis: settings.axis ?? null,
    overrides,
    theme: themeColors(mode),
    palette,
    profile,
    map: settings.map ?? null,
    isMapRegistered: settings.isMapRegistered ?? (() => false),
  };
  try {
    if (type === 'forecast-band') {
      const option = buildForecast(ctx);
      return option ? { kind: 'chart', type, option } : tablePlan(result, 'Forecast band needs period, actual, forecast, lower, upper columns');
    }
    const shape = checkShape(type, result, profile);
    if (!shape.fits) return tablePlan(result, shape.reason);
    const builder = BUILDERS[type] as ((c: Ctx) => ChartOption | null) | undefined;
    let option = builder ? builder(ctx) : buildCartesian(ctx);
    if (option) return { kind: 'chart', type, option };
    if (builder && !CARTESIAN_FALLBACK.has(type)) return tablePlan(result, TABLE_REASONS[type] ?? 'No numeric series for chart');
    option = builder ? buildCartesian(ctx) : null;
    return option ? { kind: 'chart', type, option } : tablePlan(result, 'No numeric series for chart');
  } catch (e) {
    return tablePlan(result, drawFailureReason(e));
  }
}

const SPLITTABLE = /^(line|bar|column|area|step|stacked-bar|stacked-area|horizontal-bar|time-series-(line|bar|area))$/;
const TWO_AXES = /^(line|bar|column|area|step|time-series-(line|bar|area))$/;

function largestMagnitude(rows: readonly unknown[][], c: number): number {
  let m = 0;
  for (const r of rows) {
    const v = toNumber(cell(r, c));
    if (v !== null) m = Math.max(m, Math.abs(v));
  }
  return m;
}

/** Percentages, rates and ratios are another unit than counts and amounts. */
const RELATIVE_NAME = /(pct|percent|ratio|rate|share|growth|margin|yoy|mom)/i;
const unitOf = (name: string) => (RELATIVE_NAME.test(name) ? 'relative' : 'absolute');

/**
 * The axis roles a result suggests for a chart type. A second dimension (text
 * that is not a time, not the x column, not an identifier) splits the first
 * measure into series, so that both dimensions show: when it has more than
 * MAX_SPLIT_SERIES values and the x column has fewer, the two swap places.
 * Otherwise measures of another unit (a percentage beside amounts) or whose
 * size differs from the first one's by SECOND_AXIS_RATIO or more go to a
 * second axis; measures that fit neither axis, or any second axis where the
 * type has none, are left out and the choice says so. Null when the default
 * roles serve.
 */
export function autoAxis(result: Partial<QueryResult> | null | undefined, profile: ResultProfile | null | undefined, chartType: string): AxisChoice | null {
  if (!result || !profile || !Array.isArray(result.rows) || result.rows.length === 0) return null;
  const type = canonicalType(chartType);
  const rows = result.rows as unknown[][];
  const columns = (result.columns ?? []).map(String);
  const ctx = { columns, rows, axis: null } as unknown as Ctx;
  const x = pickX(ctx);
  const ys = pickY(ctx, x);
  if (ys.length === 0) return null;
  if (SPLITTABLE.test(type)) {
    const isDimension = (c: ResultProfile['columns'][number], i: number) =>
      i !== x && !ys.includes(i) && c.role === 'dimension' && !isIdentifierColumn(c.name) && c.distinctCount >= 2;
    const fits = profile.columns.find((c, i) => isDimension(c, i) && c.distinctCount <= MAX_SPLIT_SERIES);
    if (fits) return { x: columns[x], y: [columns[ys[0]]], series: fits.name };
    const xProfile = profile.columns[x];
    const wide = profile.columns.find((c, i) => isDimension(c, i));
    if (wide && xProfile && xProfile.distinctCount >= 2 && xProfile.distinctCount <= MAX_SPLIT_SERIES && xProfile.role === 'dimension') {
      return { x: wide.name, y: [columns[ys[0]]], series: columns[x] };
    }
  }
  if (ys.length < 2 || !SPLITTABLE.test(type)) return null;
  const first = ys[0];
  const size = (c: number) => largestMagnitude(rows, c);
  const apartFrom = (a: number, b: number) => {
    if (unitOf(columns[a]) !== unitOf(columns[b])) return true;
    const ma = size(a);
    const mb = size(b);
    if (ma === 0 || mb === 0) return false;
    return Math.max(ma, mb) / Math.min(ma, mb) >= SECOND_AXIS_RATIO;
  };
  const left = ys.filter((c) => !apartFrom(c, first));
  const rest = ys.filter((c) => apartFrom(c, first));
  if (rest.length === 0) return null;
  const twoAxes = TWO_AXES.test(type);
  const right = twoAxes ? rest.filter((c) => !apartFrom(c, rest[0])) : [];
  const dropped = rest.filter((c) => !right.includes(c));
  const name = (cs: number[]) => cs.map((c) => columns[c]).join(', ');
  const note = dropped.length > 0 ? `Not drawn: ${name(dropped)} (another unit or scale than ${name([...left, ...right])}); pick it under Values to see it.` : null;
  return {
    x: columns[x],
    y: [...left, ...right].map((c) => columns[c]),
    ...(right.length > 0 ? { secondAxis: right.map((c) => columns[c]) } : {}),
    ...(note ? { note } : {}),
  };
}
