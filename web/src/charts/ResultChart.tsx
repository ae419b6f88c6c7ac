import { useEffect, useMemo, useRef, useState } from 'react';
import { Box, Typography } from '@mui/material';
import { ResultGrid } from '../grid';
import { useTheme } from '@mui/material/styles';
import { drawOption, echarts, screenResolution } from './echarts';
import { drawFailureReason, drillTarget, planChart, tablePlan, type AxisChoice, type ChartPlan, type MapSettings } from './build';
import type { QueryResult, ResultProfile } from './profile';
import { canonicalType } from './registry';
import type { StyleOverrides, ThemeMode } from './palettes';

export interface ResultChartProps {
  result: QueryResult | null;
  chartType?: string;
  /** Minimum height in pixels; the chart fills the space it is given beyond that. */
  height?: number;
  themeMode?: ThemeMode;
  palette?: string;
  axis?: AxisChoice | null;
  styleOverrides?: StyleOverrides | null;
  /** Drawn inside a card (a dashboard widget): no outer padding. */
  embedded?: boolean;
  /** The caller's profile of the result; without one the shape rules count no metrics. */
  profile?: ResultProfile | null;
  map?: MapSettings | null;
  onDrillDown?: (dimension: string, value: string) => void;
}

function registerMap(map: MapSettings | null | undefined): void {
  const name = map?.name?.trim();
  if (!name || !map?.geoJson) return;
  try {
    echarts.registerMap(name, JSON.parse(map.geoJson));
  } catch (e) {
    console.error('[charts] map registration failed', e);
  }
}

function ResultTable({ plan }: { plan: Extract<ChartPlan, { kind: 'table' }> }) {
  // The result grid draws only the rows in view: a table chart of a large result stays quick.
  const grid = useMemo(() => ({ columns: plan.columns, rows: plan.rows }), [plan]);
  return (
    <Box data-chart-kind="table" sx={{ overflow: 'hidden', flex: '1 1 auto', minHeight: 0, display: 'flex', flexDirection: 'column' }}>
      {plan.reason && (
        <Typography variant="body2" color="text.secondary" data-testid="result-chart-reason" sx={{ mb: 1 }}>
          {plan.reason}
        </Typography>
      )}
      <Box sx={{ flex: '1 1 auto', minHeight: 0, display: 'flex', flexDirection: 'column' }}>
        <ResultGrid result={grid} testId="result-chart-table" />
      </Box>
    </Box>
  );
}

function BigNumber({ plan }: { plan: Extract<ChartPlan, { kind: 'bigNumber' }> }) {
  return (
    <Box data-chart-kind="big-number" sx={{ height: '100%', display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 1 }}>
      <Typography variant="subtitle2" color="text.secondary">
        {plan.label}
      </Typography>
      <Typography data-testid="result-chart-value" sx={{ fontSize: 56, fontWeight: 700, lineHeight: 1.1, color: plan.color }}>
        {plan.value}
      </Typography>
      {plan.trendline && (
        <Typography variant="caption" color="text.secondary">
          with Trendline 📈
        </Typography>
      )}
    </Box>
  );
}

// Past this many drawn points an SVG drawing is tens of thousands of elements
// that the page restyles and repaints on every frame (a keystroke elsewhere
// took a second): such a chart is drawn on a canvas instead.
const SVG_POINT_LIMIT = 4000;

export function drawnPoints(option: Record<string, unknown>): number {
  const series = Array.isArray(option.series) ? option.series : option.series ? [option.series] : [];
  let n = 0;
  for (const s of series) {
    const data = s && typeof s === 'object' ? (s as { data?: unknown }).data : undefined;
    if (Array.isArray(data)) n += data.length;
  }
  return n;
}

function EChart(props: { option: Record<string, unknown>; onError(e: unknown): void; onDrillDown?: (dimension: string, value: string) => void }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const renderer = drawnPoints(props.option) > SVG_POINT_LIMIT ? 'canvas' : 'svg';
  const chartRef = useRef<ReturnType<typeof echarts.init> | null>(null);
  const drillRef = useRef(props.onDrillDown);
  drillRef.current = props.onDrillDown;
  const { onError } = props;

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const chart = echarts.init(el, undefined, { renderer });
    chartRef.current = chart;
    chart.on('click', (p: { name?: unknown; seriesName?: unknown }) => {
      const target = drillTarget(p);
      if (target && drillRef.current) drillRef.current(target.dimension, target.value);
    });
    // Redrawn when its box really changed size: the observer also reports the
    // box once on watching it and after layouts that left it as it was, and
    // each report would otherwise repaint every point of a large chart.
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => {
      // A resize noticed as the chart goes must not reach its freed painter.
      if (chart.isDisposed()) return;
      if (el.clientWidth === chart.getWidth() && el.clientHeight === chart.getHeight()) return;
      chart.resize();
    });
    observer?.observe(el);
    return () => {
      observer?.disconnect();
      chart.dispose();
      chartRef.current = null;
    };
  }, [renderer]);

  useEffect(() => {
    const chart = chartRef.current;
    if (!chart || chart.isDisposed()) return;
    const failure = drawOption(chart, props.option, screenResolution(ref.current));
    if (failure !== null) onError(failure);
  }, [props.option, onError, renderer]);

  return <Box data-chart-kind="chart" data-renderer={renderer} ref={ref} sx={{ width: '100%', height: '100%' }} />;
}

/** A query result drawn as a chart, a big number or a table, whichever its type and shape allow. */
export function ResultChart(props: ResultChartProps) {
  const muiTheme = useTheme();
  const mode: ThemeMode = props.themeMode ?? (muiTheme.palette.mode === 'dark' ? 'dark' : 'light');
  const minHeight = props.height ?? 250;
  const type = canonicalType(props.chartType ?? 'bar');
  // Callers often pass fresh objects on every render; their text keeps the
  // description from being rebuilt when nothing changed.
  const axisKey = JSON.stringify(props.axis ?? null);
  const overridesKey = JSON.stringify(props.styleOverrides ?? null);
  const mapKey = JSON.stringify(props.map ?? null);

  const plan = useMemo(() => {
    if (type === 'map') registerMap(props.map);
    return planChart(props.result, {
      chartType: type,
      themeMode: mode,
      palette: props.palette ?? 'default',
      axis: props.axis ?? null,
      styleOverrides: props.styleOverrides ?? null,
      profile: props.profile ?? null,
      map: props.map ?? null,
      isMapRegistered: (name) => echarts.getMap(name) != null,
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.result, type, mode, props.palette, axisKey, overridesKey, props.profile, mapKey]);

  const [drawError, setDrawError] = useState<{ plan: ChartPlan; reason: string } | null>(null);
  const onError = useMemo(() => (e: unknown) => setDrawError({ plan, reason: drawFailureReason(e) }), [plan]);
  const failed = drawError && drawError.plan === plan ? drawError.reason : null;

  let body: React.ReactNode;
  if (plan.kind === 'message') {
    body = (
      <Typography variant="body2" color="text.secondary" data-chart-kind="message" sx={{ p: 2 }}>
        {plan.text}
      </Typography>
    );
  } else if (failed !== null && props.result) {
    body = <ResultTable plan={tablePlan(props.result, failed) as Extract<ChartPlan, { kind: 'table' }>} />;
  } else if (plan.kind === 'table') {
    body = <ResultTable plan={plan} />;
  } else if (plan.kind === 'bigNumber') {
    body = <BigNumber plan={plan} />;
  } else {
    body = <EChart option={plan.option} onError={onError} onDrillDown={props.onDrillDown} />;
  }

  // Drawings fill the space they are given and keep at least the minimum
  // height; messages and tables need no minimum.
  const drawn = failed === null && (plan.kind === 'chart' || plan.kind === 'bigNumber');
  return (
    <Box
      data-testid="result-chart"
      data-chart-type={type}
      sx={{
        width: '100%',
        height: '100%',
        minHeight: drawn ? minHeight : undefined,
        display: 'flex',
        flexDirection: 'column',
        p: props.embedded ? 0 : 0.5,
        '& > *': drawn ? { flex: 1, minHeight } : {},
      }}
    >
      {body}
    </Box>
  );
}
