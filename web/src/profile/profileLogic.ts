// The profile view's reading of the core's answers: the data profile, the
// schema, the pinned key tables, column roles and the numbers on the cards.

export interface NumericSummary {
  min?: number | null;
  max?: number | null;
  mean?: number | null;
}

export interface TopValue {
  value: unknown;
  count_estimate: number;
}

export interface ColumnProfile {
  name: string;
  data_type: string;
  nullable: boolean;
  null_rate: number | null;
  distinct_estimate: number | null;
  numeric_summary: NumericSummary | null;
  top_values: TopValue[];
  role_hints: string[];
  annotations: Record<string, string>;
}

export interface TableProfile {
  name: string;
  row_count_estimate: number | null;
  time_columns: string[];
  id_candidates: string[];
  columns: ColumnProfile[];
}

export interface DataProfile {
  tables: TableProfile[];
  engine_kind?: string;
  schema_signature?: string;
  generated_at_iso?: string;
  notes?: string[];
}

export const PROFILE_OPTIONS = { max_tables: 24, max_columns_per_table: 48, sample_rows: 1000 } as const;

/**
 * Says that a table's figures come from a sample, unless the table is known to
 * fit in one (then they are the whole table's); with no row count the sample's
 * size is only a bound.
 */
export function sampleNote(rowCount: number | null, sampleRows: number = PROFILE_OPTIONS.sample_rows): string | null {
  const n = sampleRows.toLocaleString('en-US');
  if (rowCount === null) return `from a sample of up to ${n} rows`;
  return rowCount <= sampleRows ? null : `from a ${n}-row sample`;
}
export const PINNED_PREFERENCE = 'nl_pipeline_pinned_tables';

const obj = (v: unknown): Record<string, unknown> | null => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const str = (v: unknown): string => (typeof v === 'string' ? v : v == null ? '' : String(v));
const strs = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** An answer that may come as JSON text or as an object: the object, or null. */
export function asObject(answer: unknown): Record<string, unknown> | null {
  if (typeof answer === 'string') {
    try {
      return obj(JSON.parse(answer));
    } catch {
      return null;
    }
  }
  return obj(answer);
}

/** The schema answer as text (an object is written out), for sending back to the profiler. */
export function schemaText(answer: unknown): string {
  if (answer == null) return '';
  return typeof answer === 'string' ? answer : JSON.stringify(answer);
}

/** Whether the schema text is worth profiling. */
export function schemaQualifies(text: string): boolean {
  const t = text.trim();
  return t !== '' && t !== '{}' && t.includes('tables');
}

export function parseProfile(answer: unknown): DataProfile | null {
  const o = asObject(answer);
  if (!o) return null;
  const tables: TableProfile[] = (Array.isArray(o.tables) ? o.tables : []).map(obj).filter((t): t is Record<string, unknown> => t !== null).map((t) => ({
    name: str(t.name),
    row_count_estimate: num(t.row_count_estimate),
    time_columns: strs(t.time_columns),
    id_candidates: strs(t.id_candidates),
    columns: (Array.isArray(t.columns) ? t.columns : []).map(obj).filter((c): c is Record<string, unknown> => c !== null).map((c) => {
      const ns = obj(c.numeric_summary);
      const ann = obj(c.annotations) ?? {};
      return {
        name: str(c.name),
        data_type: str(c.data_type),
        nullable: c.nullable !== false,
        null_rate: num(c.null_rate),
        distinct_estimate: num(c.distinct_estimate),
        numeric_summary: ns ? { min: num(ns.min), max: num(ns.max), mean: num(ns.mean) } : null,
        top_values: (Array.isArray(c.top_values) ? c.top_values : []).map(obj).filter((v): v is Record<string, unknown> => v !== null).map((v) => ({ value: v.value, count_estimate: num(v.count_estimate) ?? 0 })),
        role_hints: strs(c.role_hints),
        annotations: Object.fromEntries(Object.entries(ann).map(([k, v]) => [k, str(v)])),
      };
    }),
  }));
  return {
    tables,
    ...(typeof o.engine_kind === 'string' ? { engine_kind: o.engine_kind } : {}),
    ...(typeof o.schema_signature === 'string' ? { schema_signature: o.schema_signature } : {}),
    ...(typeof o.generated_at_iso === 'string' ? { generated_at_iso: o.generated_at_iso } : {}),
    notes: strs(o.notes),
  };
}

/** The schema's table names. */
export function schemaTables(schema: Record<string, unknown> | null): string[] {
  const list = schema && Array.isArray(schema.tables) ? schema.tables : [];
  return list.map((t) => str(obj(t)?.name)).filter(Boolean);
}

/** The pinned set from the preference list: a JSON array of names, or an object with a `tables` array. */
export function parsePinned(preferences: unknown): Set<string> {
  if (!Array.isArray(preferences)) return new Set();
  const entry = preferences.map(obj).find((p) => p?.name === PINNED_PREFERENCE);
  if (!entry) return new Set();
  let v: unknown = entry.payload;
  if (typeof v === 'string') {
    try {
      v = JSON.parse(v);
    } catch {
      return new Set();
    }
  }
  const list = Array.isArray(v) ? v : Array.isArray(obj(v)?.tables) ? (obj(v)!.tables as unknown[]) : [];
  return new Set(list.filter((x): x is string => typeof x === 'string'));
}

/** The navigator's tables: the union of schema and profile names, in locale order. */
export function tableList(schemaNames: readonly string[], profile: DataProfile | null): string[] {
  const names = new Set([...schemaNames, ...(profile?.tables.map((t) => t.name) ?? [])].filter(Boolean));
  return [...names].sort((a, b) => a.localeCompare(b));
}

/** The table chosen when nothing is selected: the first pinned one in list order, else the first. */
export function defaultTable(list: readonly string[], pinned: ReadonlySet<string>): string | null {
  return list.find((t) => pinned.has(t)) ?? list[0] ?? null;
}

/** The profile of a table, matched ignoring case. */
export function tableProfile(profile: DataProfile | null, name: string | null): TableProfile | null {
  if (!profile || !name) return null;
  const lower = name.toLowerCase();
  return profile.tables.find((t) => t.name.toLowerCase() === lower) ?? null;
}

export type Role = 'metric' | 'dimension' | 'timestamp' | 'id' | 'text';

const NUMERIC = ['int', 'float', 'double', 'decimal', 'numeric', 'bigint', 'real'];

/** A text column with at most this many distinct values groups rows: it is a dimension. */
export const DIMENSION_MAX_DISTINCT = 50;

export function columnRole(c: Pick<ColumnProfile, 'role_hints' | 'data_type'> & Partial<Pick<ColumnProfile, 'distinct_estimate'>>): Role {
  const hints = c.role_hints.map((h) => h.toLowerCase());
  const type = c.data_type.toLowerCase();
  if (hints.includes('timestamp') || type.includes('time') || type.includes('date')) return 'timestamp';
  if (hints.includes('id') || hints.includes('key')) return 'id';
  if (hints.includes('metric') || NUMERIC.some((n) => type.includes(n))) return 'metric';
  if (hints.includes('dimension') || hints.includes('category')) return 'dimension';
  // Region, product, status: few distinct words that rows are grouped by, though no hint names them.
  const distinct = c.distinct_estimate;
  if (typeof distinct === 'number' && distinct > 0 && distinct <= DIMENSION_MAX_DISTINCT) return 'dimension';
  return 'text';
}

function compact(v: number | null | undefined, big: number, k: number, small: number, other: number): string {
  if (v === null || v === undefined || !Number.isFinite(v)) return '—';
  const a = Math.abs(v);
  if (a >= 1e9) return `${(v / 1e9).toFixed(big)}B`;
  if (a >= 1e6) return `${(v / 1e6).toFixed(big)}M`;
  if (a >= 1e3) return `${(v / 1e3).toFixed(k)}k`;
  if (Number.isInteger(v)) return String(v);
  if (a < 0.01) return v.toExponential(small);
  return v.toFixed(other);
}

/** Numbers on the cards. */
export const compactNumber = (v: number | null | undefined) => compact(v, 1, 1, 2, 2);
/** Numbers in the inspector: a little more precision. */
export const inspectorNumber = (v: number | null | undefined) => compact(v, 2, 1, 3, 3);

/** Where the mean marker sits on a range bar, 0..100; the middle when the range is empty or unknown. */
export function meanPosition(s: NumericSummary | null): number {
  const min = s?.min;
  const max = s?.max;
  const mean = s?.mean;
  if (min == null || max == null || mean == null || min === max) return 50;
  return Math.max(0, Math.min(100, ((mean - min) / (max - min)) * 100));
}

/** Bar lengths (percent) of up to four top values: the count over the largest, at least 2 %. */
export function topValueBars(values: readonly TopValue[], limit = 4): Array<{ label: string; count: number; width: number }> {
  const shown = values.slice(0, limit);
  const largest = Math.max(0, ...shown.map((v) => v.count_estimate));
  return shown.map((v) => ({
    label: v.value === null || v.value === undefined || v.value === '' ? '∅' : String(v.value),
    count: v.count_estimate,
    width: Math.max(2, largest > 0 ? (v.count_estimate / largest) * 100 : 0),
  }));
}

export function nullPercent(rate: number | null, decimals = 0): string {
  return rate === null ? '—' : `${(rate * 100).toFixed(decimals)}%`;
}

export interface TableStats {
  columns: number;
  metrics: number;
  timeCols: number;
  idCands: number;
  withNulls: number;
  byRole: Record<Role, number>;
}

export function tableStats(t: TableProfile): TableStats {
  const byRole: Record<Role, number> = { metric: 0, dimension: 0, timestamp: 0, id: 0, text: 0 };
  for (const c of t.columns) byRole[columnRole(c)] += 1;
  return {
    columns: t.columns.length,
    metrics: byRole.metric,
    timeCols: byRole.timestamp,
    idCands: byRole.id,
    withNulls: t.columns.filter((c) => (c.null_rate ?? 0) > 0).length,
    byRole,
  };
}

/** The prompt of the inspector's "Ask Korvu". */
export function askPrompt(column: string, table: string | null): string {
  return `Tell me about the ${column} column in ${table ?? 'this dataset'}.`;
}
