// Which chart types a result allows, in which order of preference, and the
// "Best fit" suggestion shown to the analyst.

import { textHash } from '../lib/textHash';
import { metricCount, type QueryResult, type ResultProfile } from './profile';
import { canonicalType, CHART_GROUPS, TABLE_LIKE_TYPES, TYPE_ORDER, type ChartGroup } from './registry';

/** Index of the first of the alternative names found among the columns (case-insensitive, exact), or -1. */
export function findColumn(columns: readonly string[], alternatives: readonly string[]): number {
  const lower = columns.map((c) => String(c).toLowerCase());
  for (const a of alternatives) {
    const i = lower.indexOf(a);
    if (i >= 0) return i;
  }
  return -1;
}

export const OHLC_NAMES = {
  open: ['open', 'o'],
  high: ['high', 'h'],
  low: ['low', 'l'],
  close: ['close', 'c'],
} as const;
export const SOURCE_NAMES = ['source', 'src', 'from'];
export const TARGET_NAMES = ['target', 'dst', 'to'];
export const FLOW_VALUE_NAMES = ['value', 'weight', 'amount'];
export const PATH_NAMES = ['path', 'path_str', 'hierarchy'];
export const SIZE_VALUE_NAMES = ['value', 'size', 'amount'];
export const PARENT_NAMES = ['parent_id', 'parent'];
export const LABEL_NAMES = ['name', 'label', 'title'];
export const REGION_NAMES = ['region', 'region_id', 'region_key', 'id', 'name'];
export const MAP_VALUE_NAMES = ['value', 'metric', 'amount'];

export type ShapeCheck = { fits: true } | { fits: false; reason: string; fallback: string };

const has = (cols: readonly string[], names: readonly string[]) => findColumn(cols, names) >= 0;

/**
 * Whether a result has the columns a type needs. Metrics are counted from the
 * profile the caller passes; without one there are none.
 */
export function checkShape(type: string, result: Partial<QueryResult> | null | undefined, profile?: ResultProfile | null): ShapeCheck {
  const cols = Array.isArray(result?.columns) ? result!.columns.map(String) : [];
  const rows = Array.isArray(result?.rows) ? result!.rows : [];
  if (rows.length === 0 || cols.length === 0) return { fits: false, reason: 'No rows or columns', fallback: 'table' };
  const metrics = metricCount(profile);
  const no = (reason: string, fallback: string): ShapeCheck => ({ fits: false, reason, fallback });
  switch (type) {
    case 'candlestick':
      return has(cols, OHLC_NAMES.open) && has(cols, OHLC_NAMES.high) && has(cols, OHLC_NAMES.low) && has(cols, OHLC_NAMES.close)
        ? { fits: true }
        : no('Candlestick needs open, high, low, close columns', 'bar');
    case 'heatmap':
      return cols.length >= 3 ? { fits: true } : no('Heatmap needs at least x, y, value columns', 'table');
    case 'boxplot': {
      const five = ['min', 'q1', 'median', 'q3', 'max'].every((n) => has(cols, [n]));
      return five || (metrics >= 1 && cols.length >= 2) ? { fits: true } : no('Box plot needs min,q1,median,q3,max or category + raw values', 'table');
    }
    case 'parallel':
      return metrics >= 2 ? { fits: true } : no('Parallel needs multiple numeric columns', 'scatter');
    case 'sankey':
      return has(cols, SOURCE_NAMES) && has(cols, TARGET_NAMES) && has(cols, FLOW_VALUE_NAMES)
        ? { fits: true }
        : no('Sankey needs source, target, and value columns', 'table');
    case 'graph':
      return has(cols, SOURCE_NAMES) && has(cols, TARGET_NAMES) ? { fits: true } : no('Graph needs source and target columns', 'table');
    case 'treemap':
    case 'sunburst': {
      const byPath = has(cols, PATH_NAMES) && has(cols, SIZE_VALUE_NAMES);
      const byParent = has(cols, ['id']) && has(cols, PARENT_NAMES) && has(cols, SIZE_VALUE_NAMES);
      return byPath || byParent ? { fits: true } : no('Hierarchy needs path+value or id+parent+value', 'table');
    }
    case 'tree':
      return has(cols, ['id']) && has(cols, PARENT_NAMES) && has(cols, LABEL_NAMES)
        ? { fits: true }
        : no('Tree needs id, parent_id, name (and optional value)', 'table');
    case 'map':
      return has(cols, REGION_NAMES) && has(cols, MAP_VALUE_NAMES)
        ? { fits: true }
        : no('Map needs region + value columns; register GeoJSON separately', 'table');
    case 'radar':
      return cols.length >= 2 && metrics >= 2 ? { fits: true } : no('Radar needs multiple numeric axes', 'bar');
    default:
      return { fits: true };
  }
}

export interface RankedType {
  type: string;
  score: number;
}

export interface AllowedTypes {
  groups: ChartGroup[];
  allowed: string[];
  defaultType: string;
  ranking: RankedType[];
}

const isTimeSeriesType = (type: string) => type.startsWith('time-series-');

function distinctOfPrimaryDimension(profile: ResultProfile): number {
  return profile.columns.find((c) => c.name === profile.primaryDimension)?.distinctCount ?? 0;
}

function scoreType(type: string, profile: ResultProfile | null | undefined, hasForecast: boolean): number {
  if (!profile || profile.rowCount === 0 || profile.columnCount === 0) return type === 'table' ? 50 : 10;
  const metrics = metricCount(profile);
  if (metrics === 0) return type === 'table' ? 500 : 20;
  if (hasForecast && profile.isTimeseries && type === 'forecast-band') return 1000;
  if (profile.isTimeseries) {
    if (isTimeSeriesType(type)) return 880;
    if (type === 'line' || type === 'area' || type === 'stacked-area') return 860;
    if (type === 'step') return 820;
    if (type === 'bar' || type === 'column') return 400;
  } else if (isTimeSeriesType(type)) return 0;
  if (profile.rowCount === 1 && profile.columnCount === 1 && metrics === 1) {
    if (type === 'big-number' || type === 'big-number-trendline') return 920;
    if (type === 'table') return 900;
    if (type === 'gauge') return 500;
    return 100;
  }
  if (metrics >= 2 && profile.rowCount >= 4) {
    if (type === 'scatter' || type === 'effect-scatter') return 780;
    if (type === 'parallel') return 760;
    if (type === 'line') return 520;
  }
  const distinct = distinctOfPrimaryDimension(profile);
  if (metrics === 1 && distinct >= 1 && distinct <= 6) {
    // Bars compare categories at a glance; a pie stays one click away.
    if (type === 'bar' || type === 'column') return 810;
    if (type === 'pie' || type === 'doughnut') return 800;
    if (type === 'treemap' || type === 'sunburst') return 500;
  }
  if (metrics === 1 && distinct >= 7 && distinct <= 24) {
    if (type === 'bar' || type === 'horizontal-bar' || type === 'column') return 750;
    if (type === 'line') return 500;
  }
  switch (type) {
    case 'table':
    case 'pivot-table':
      return metrics >= 3 && profile.rowCount <= 12 ? 700 : 450;
    case 'heatmap':
      return 480;
    case 'boxplot':
      return 420;
    case 'radar':
    case 'funnel':
    case 'gauge':
      return 380;
    case 'sankey':
    case 'graph':
    case 'tree':
      return 360;
    case 'map':
      return 340;
    case 'candlestick':
      return 320;
    case 'bar':
    case 'line':
    case 'area':
      return 600;
    default:
      return 200;
  }
}

function rank(entries: RankedType[]): RankedType[] {
  return [...entries].sort((a, b) => b.score - a.score || TYPE_ORDER.indexOf(a.type) - TYPE_ORDER.indexOf(b.type));
}

/** The chart types a result allows, ranked, with the picker groups reduced to them. */
export function allowedTypes(result: Partial<QueryResult> | null | undefined, profile: ResultProfile | null | undefined, hasForecast = false): AllowedTypes {
  const rows = Array.isArray(result?.rows) ? result!.rows : [];
  if (rows.length === 0) {
    const ranking = rank(TYPE_ORDER.map((type) => ({ type, score: type === 'bar' ? 100 : 50 })));
    return { groups: CHART_GROUPS.map((g) => ({ label: g.label, types: [...g.types] })), allowed: ranking.map((r) => r.type), defaultType: 'bar', ranking };
  }
  const metrics = metricCount(profile);
  const isTs = profile?.isTimeseries ?? false;
  const allowedSet = TYPE_ORDER.filter((type) => {
    if (TABLE_LIKE_TYPES.has(type)) return true;
    if (!checkShape(type, result, profile).fits) return false;
    if (isTimeSeriesType(type) && !isTs) return false;
    return !(type === 'parallel' && metrics < 2);
  });
  const ranking = rank(allowedSet.map((type) => ({ type, score: scoreType(type, profile, hasForecast) })));
  const allowed = ranking.map((r) => r.type);
  const defaultType = allowed[0] ?? 'table';
  const groups = CHART_GROUPS.map((g) => ({ label: g.label, types: g.types.filter((x) => allowed.includes(x)) })).filter((g) => g.types.length > 0);
  return { groups: groups.length > 0 ? groups : [{ label: 'Default', types: [defaultType] }], allowed, defaultType, ranking };
}

/** The requested type when the result allows it or has its shape; else the result's default type. */
export function settleType(requested: string | null | undefined, allowed: AllowedTypes, result: Partial<QueryResult> | null | undefined, profile?: ResultProfile | null): string {
  const type = canonicalType(requested);
  if (allowed.allowed.includes(type)) return type;
  if (checkShape(type, result, profile).fits) return type;
  return allowed.defaultType;
}

export interface ChartSuggestion {
  primary: string;
  alternatives: string[];
  reason: string;
}

/** A one-row stand-in for the result, enough to test a candidate against the shape rules. */
function sampleResult(profile: ResultProfile): QueryResult {
  const columns = profile.columns.map((c) => c.name);
  const row = profile.columns.map((c) => (c.role === 'metric' ? 1 : c.role === 'timestamp' ? '2024-01-01' : 'a'));
  return { columns, rows: profile.rowCount > 0 ? [row] : [], row_count: profile.rowCount };
}

function firstFitting(candidates: string[], profile: ResultProfile): string {
  const sample = sampleResult(profile);
  return candidates.find((c) => checkShape(c, sample, profile).fits) ?? 'bar';
}

/** The "Best fit" line: a primary type, alternatives and the reason for it. */
export function suggestChart(profile: ResultProfile | null | undefined, requested?: string | null): ChartSuggestion {
  if (!profile || profile.rowCount === 0 || profile.columnCount === 0) {
    return { primary: 'table', alternatives: ['bar', 'line'], reason: 'Empty or malformed result; falling back to table.' };
  }
  const metrics = metricCount(profile);
  if (metrics === 0) {
    return { primary: 'table', alternatives: ['bar', 'line'], reason: 'No numeric columns detected; a table is more appropriate.' };
  }
  if (profile.rowCount === 1 && profile.columnCount === 1 && metrics === 1) {
    return { primary: 'table', alternatives: ['bar', 'line'], reason: 'Single KPI value; prefer a compact value display over categorical charts.' };
  }
  const req = typeof requested === 'string' && requested.trim() !== '' ? canonicalType(requested) : null;
  const wanted = req && req !== 'table' ? req : null;
  const withRequested = (list: string[]) => (wanted ? [wanted, ...list.filter((x) => x !== wanted)] : list);
  const withoutRequested = (list: string[]) => (wanted ? list.filter((x) => x !== wanted) : list);

  if (profile.isTimeseries) {
    const primary = firstFitting(withRequested(['area', 'line', 'time-series-area', 'time-series-line']), profile);
    const alternatives = withoutRequested(primary === 'line' ? ['area', 'bar', 'table'] : ['line', 'bar', 'table']);
    const reason =
      primary === 'area' || primary === 'time-series-area'
        ? 'Time series: area emphasizes volume under the curve.'
        : 'Time series: line highlights changes over time.';
    return { primary, alternatives, reason };
  }
  const distinct = distinctOfPrimaryDimension(profile);
  if (metrics === 1 && distinct >= 1 && distinct <= 20) {
    let candidates: string[];
    let reason: string;
    if (distinct <= 6) {
      candidates = ['pie', 'bar', 'area', 'doughnut'];
      const key = `${profile.primaryDimension ?? ''}|${profile.primaryMetric ?? ''}|${distinct}|${profile.rowCount}`;
      const pick = textHash(key) % 4;
      reason =
        pick === 0
          ? 'Few categories: pie shows share of the whole.'
          : pick === 1
            ? 'Category breakdown: bars compare magnitudes clearly.'
            : 'Category breakdown: area emphasizes relative scale.';
    } else if (distinct <= 12) {
      candidates = ['bar', 'line', 'area', 'horizontal-bar'];
      reason = 'Category breakdown: varied chart style for easier scanning across widgets.';
    } else {
      candidates = ['bar', 'line', 'area', 'stacked-bar'];
      reason = 'Many categories: alternating chart types reduces visual fatigue.';
    }
    const primary = firstFitting(withRequested(candidates), profile);
    const alternatives = withoutRequested(['bar', 'pie', 'line', 'area', 'table'].filter((x) => x !== primary));
    return { primary, alternatives, reason };
  }
  if (metrics >= 2 && profile.rowCount >= 4 && profile.columnCount >= 2) {
    const primary = firstFitting(withRequested(['scatter', 'line', 'parallel', 'effect-scatter']), profile);
    return {
      primary,
      alternatives: withoutRequested(['line', 'bar', 'table']),
      reason: 'Multiple numeric series: scatter highlights relationships between metrics.',
    };
  }
  if (metrics >= 3 && profile.rowCount <= 10) {
    return { primary: 'table', alternatives: ['bar', 'line', 'area'], reason: 'Several metrics over few rows; table keeps values readable.' };
  }
  const base = ['bar', 'line', 'area', 'heatmap'];
  const primary = firstFitting(withRequested(base), profile);
  return {
    primary,
    alternatives: withoutRequested([...base.filter((x) => x !== primary), 'table']),
    reason: 'Numeric result: rotating chart styles keeps the dashboard visually rich.',
  };
}

const NAMED_TYPES: ReadonlyArray<[RegExp, string]> = [
  [/\bpie\s*chart\b|\bpiechart\b|\bchart\s+.*\bpie\b/, 'pie'],
  [/\bdoughnut|\bdonut\s*chart\b/, 'doughnut'],
  [/\bheatmap\b/, 'heatmap'],
  [/\bscatter(\s+plot|\s+chart)?\b/, 'scatter'],
  [/\bline\s*chart\b|\btime\s*series\b/, 'line'],
  [/\barea\s*chart\b/, 'area'],
  [/\bbar\s*chart\b|\bbar\s+graph\b/, 'bar'],
];

/** The chart type a question names in plain words, or null. */
export function typeNamedInQuestion(text: string | null | undefined): string | null {
  const lower = (text ?? '').toLowerCase();
  for (const [re, type] of NAMED_TYPES) if (re.test(lower)) return type;
  return null;
}
