// Profiling a query result into roles of its columns. Every later decision
// (allowed types, suggestion, column choice) reads this profile.

export interface QueryResult {
  columns: string[];
  rows: unknown[][];
  row_count: number;
}

export type ColumnRole = 'timestamp' | 'metric' | 'dimension' | 'unknown';

/**
 * Ranks, row numbers and identifiers are numbers that measure nothing: summed
 * or drawn as bars they would look like figures the data does not hold.
 */
const IDENTIFIER_NAME = /^(id|rank|rnk|rn|row_?num(ber)?|row_?index|position|pos|ordinal|seq)$|_(id|rank|rnk|key|no|number)$|^(id|rank)_/i;
export function isIdentifierColumn(name: string): boolean {
  return IDENTIFIER_NAME.test(String(name).trim());
}

export interface ColumnProfile {
  name: string;
  role: ColumnRole;
  distinctCount: number;
  numericCount: number;
  nonNumericCount: number;
  nullCount: number;
}

export interface ResultProfile {
  rowCount: number;
  columnCount: number;
  primaryDimension: string | null;
  primaryMetric: string | null;
  timestampColumn: string | null;
  isTimeseries: boolean;
  columns: ColumnProfile[];
}

/**
 * The number a cell converts to, or null when it is missing or does not read
 * as a finite number. Blank texts and booleans are not numbers here: a column
 * of flags or empty strings should stay a dimension, not become a 0/1 metric.
 */
export function toNumber(v: unknown): number | null {
  if (v === null || v === undefined || typeof v === 'boolean') return null;
  if (typeof v === 'string' && v.trim() === '') return null;
  let n: number;
  try {
    n = Number(v);
  } catch {
    return null;
  }
  return Number.isFinite(n) ? n : null;
}

export function isNumeric(v: unknown): boolean {
  return toNumber(v) !== null;
}

/** The text form of a cell as tables, labels and distinct sets use it. */
export function cellText(v: unknown): string {
  if (v === null || v === undefined) return '';
  if (typeof v === 'string') return v;
  if (v instanceof Date) return v.toISOString();
  if (typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
}

// `\b` treats underscores as word characters, so "created_date" does not
// match by name while "order date" does.
const TIME_NAME = /\b(date|time|day|week|month|year|ts|timestamp)\b/;
const DATE_TEXT = /\d{4}-\d{2}-\d{2}/;
// The core's time texts: DATE "YYYY-MM-DD", TIMESTAMP "YYYY-MM-DD HH:MM:SS[.f]"
// (with "T" from other sources, and an offset or "Z" when zone-aware) and
// TIME "HH:MM:SS[.f]".
const CLOCK_TEXT = /^\d{2}:\d{2}:\d{2}(\.\d+)?$/;

/** Whether a cell is a date, a date-time or a time of day as the core writes them. */
export function isTimeText(v: unknown): boolean {
  if (typeof v !== 'string') return false;
  const t = v.trim();
  return DATE_TEXT.test(t) || CLOCK_TEXT.test(t);
}

function looksLikeTime(name: string, firstValue: unknown): boolean {
  if (TIME_NAME.test(name.toLowerCase())) return true;
  if (firstValue instanceof Date) return true;
  return isTimeText(firstValue);
}

// A profile reads every cell (a second or more for 100,000 rows), and the grid,
// the chart and the Ask hand-over of one result each ask for it: it is kept
// per result object for as long as that result lives, and taken again when the
// result's column or row lists were replaced or grew.
const kept = new WeakMap<object, { columns: unknown[]; rows: unknown[]; length: number; profile: ResultProfile }>();

/** Profile of a result, or null when it has no column or row lists. */
export function profileResult(result: Partial<QueryResult> | null | undefined): ResultProfile | null {
  if (!result || !Array.isArray(result.columns) || !Array.isArray(result.rows)) return null;
  const known = kept.get(result);
  if (known && known.columns === result.columns && known.rows === result.rows && known.length === result.rows.length) return known.profile;
  const profile = computeProfile(result.columns, result.rows);
  kept.set(result, { columns: result.columns, rows: result.rows, length: result.rows.length, profile });
  return profile;
}

/** The distinct numbers among `values` (sorted in place), with 0 and -0 one number and NaN one. */
function distinctNumbers(values: Float64Array): Float64Array {
  values.sort();
  let n = 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (n > 0) {
      const last = values[n - 1];
      if (v === last || (v !== v && last !== last)) continue;
    }
    values[n++] = v;
  }
  return values.subarray(0, n);
}

function computeProfile(resultColumns: readonly unknown[], resultRows: readonly unknown[]): ResultProfile {
  const names = resultColumns.map((c) => String(c));
  const rows = resultRows;
  const rowCount = rows.length;
  // Distinct cells are counted by their text; numbers are kept as numbers
  // (no text made for each of them) and counted against the texts at the end.
  // One column at a time, numbers and texts read without the general
  // conversion: a large result is a million cells.
  const stats = names.map((_, c) => {
    const distinct = new Set<string>();
    const numbers = new Float64Array(rowCount);
    let numberCount = 0;
    let numeric = 0;
    let nulls = 0;
    let first: unknown = undefined;
    let hasFirst = false;
    for (let r = 0; r < rowCount; r++) {
      const row = rows[r];
      const v = Array.isArray(row) ? row[c] : undefined;
      if (v === null || v === undefined) {
        nulls++;
        continue;
      }
      if (!hasFirst) {
        first = v;
        hasFirst = true;
      }
      if (typeof v === 'number') {
        numbers[numberCount++] = v;
        if (Number.isFinite(v)) numeric++;
      } else {
        distinct.add(typeof v === 'string' ? v : cellText(v));
        if (isNumeric(v)) numeric++;
      }
    }
    return { distinct, numbers: distinctNumbers(numbers.subarray(0, numberCount)), numeric, nonNumeric: rowCount - nulls - numeric, nulls, first };
  });
  let timestampColumn: string | null = null;
  const columns: ColumnProfile[] = names.map((name, c) => {
    const s = stats[c];
    let distinctCount = s.distinct.size;
    if (distinctCount === 0) distinctCount = s.numbers.length;
    else for (const n of s.numbers) if (!s.distinct.has(String(n))) distinctCount++;
    let role: ColumnRole;
    if (looksLikeTime(name, s.first)) {
      role = 'timestamp';
      if (timestampColumn === null) timestampColumn = name;
    } else if (s.numeric > 0 && s.nonNumeric === 0 && !isIdentifierColumn(name)) role = 'metric';
    else if (distinctCount <= rowCount && distinctCount <= 50) role = 'dimension';
    else role = 'unknown';
    return { name, role, distinctCount, numericCount: s.numeric, nonNumericCount: s.nonNumeric, nullCount: s.nulls };
  });
  const primaryMetric = columns.find((c) => c.role === 'metric')?.name ?? null;
  const primaryDimension =
    timestampColumn ??
    columns.find((c) => c.role === 'dimension' && !isIdentifierColumn(c.name))?.name ??
    columns.find((c) => c.role === 'dimension' && c.name !== primaryMetric)?.name ??
    names[0] ??
    null;
  return {
    rowCount,
    columnCount: names.length,
    primaryDimension,
    primaryMetric,
    timestampColumn,
    isTimeseries: timestampColumn !== null && primaryMetric !== null && rowCount >= 3,
    columns,
  };
}

export function metricCount(profile: ResultProfile | null | undefined): number {
  return profile ? profile.columns.filter((c) => c.role === 'metric').length : 0;
}

/** Two results with the same signature count as the same result for chart choice. */
export function resultSignature(result: Partial<QueryResult>): string {
  const cols = Array.isArray(result.columns) ? result.columns.map(String) : [];
  const count = typeof result.row_count === 'number' ? result.row_count : Array.isArray(result.rows) ? result.rows.length : 0;
  return `${cols.join('\u0000')}::${count}`;
}
