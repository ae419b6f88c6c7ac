// The one sentence that states an answer with its figures, made from the
// rows the query returned (never from the model's prose, which may name
// numbers the query did not return). Pure.
import { cellText, profileResult, toNumber, type QueryResult } from '../charts/profile';

export const ROWS_SHOWN = 50;

const figure = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 2 });

function percentChange(from: number, to: number): string | null {
  if (from === 0) return null;
  const p = ((to - from) / Math.abs(from)) * 100;
  return `${p >= 0 ? '+' : ''}${p.toLocaleString('en-US', { maximumFractionDigits: 1 })}%`;
}

/** The sentence for a result, or null when it has nothing to state. */
export function narrateResult(result: QueryResult | null | undefined): string | null {
  const profile = profileResult(result);
  if (!result || !profile || result.rows.length === 0) return null;
  const col = (name: string | null) => (name === null ? -1 : result.columns.indexOf(name));
  const metric = profile.primaryMetric;
  const m = col(metric);
  const total = typeof result.row_count === 'number' && result.row_count > result.rows.length ? result.row_count : result.rows.length;
  if (m < 0) return `The query returned ${figure(total)} row(s) with no numeric column to summarise.`;
  const values = result.rows.map((r) => toNumber(r[m]));

  const time = col(profile.timestampColumn);
  if (time >= 0 && time !== m && result.rows.length >= 2) {
    // Over time: where the measure started and where it ended.
    const first = result.rows[0];
    const last = result.rows[result.rows.length - 1];
    const a = values[0];
    const b = values[values.length - 1];
    if (a !== null && b !== null) {
      const change = percentChange(a, b);
      return `${metric} went from ${figure(a)} in ${cellText(first[time])} to ${figure(b)} in ${cellText(last[time])}${change ? ` (${change})` : ''}.`;
    }
  }

  const dimension = profile.primaryDimension && profile.primaryDimension !== metric ? profile.primaryDimension : null;
  const d = col(dimension);
  if (result.rows.length === 1) {
    const v = values[0];
    if (v === null) return null;
    return d >= 0 ? `${cellText(result.rows[0][d])}: ${metric} ${figure(v)}.` : `${metric} is ${figure(v)}.`;
  }
  if (d < 0) return `${metric} ranges from ${figure(Math.min(...values.filter((v): v is number => v !== null)))} to ${figure(Math.max(...values.filter((v): v is number => v !== null)))} over ${figure(total)} rows.`;
  // The query's order is the answer's order ("fastest", "lowest" and "top" are
  // all in the ORDER BY); without an order by the measure, the largest leads.
  const indexed = values.map((v, i) => ({ v, i })).filter((x): x is { v: number; i: number } => x.v !== null);
  const ascending = indexed.every((x, k) => k === 0 || indexed[k - 1].v <= x.v);
  const descending = indexed.every((x, k) => k === 0 || indexed[k - 1].v >= x.v);
  const ordered = ascending || descending ? indexed : [...indexed].sort((p, q) => q.v - p.v);
  if (ordered.length === 0) return null;
  const label = (i: number) => cellText(result.rows[i][d]);
  const [lead, ...rest] = ordered;
  const others = rest.slice(0, 2).map((x) => `${label(x.i)} (${figure(x.v)})`);
  const follow = others.length === 0 ? '' : `, followed by ${others.join(' and ')}`;
  const sum = indexed.reduce((s, x) => s + x.v, 0);
  return `${label(lead.i)} comes first with ${metric} ${figure(lead.v)}${follow}; ${figure(total)} ${dimension} values in all, totalling ${figure(sum)}.`;
}
