// The one sentence that states an answer with its figures, made from the
// rows the query returned (never from the model's prose, which may name
// numbers the query did not return). It reads the rows in the light of the
// question and of the query's own text: it ranks by the measure asked about
// and in the query's order, names the leader of each group when the query
// ranks inside groups, and adds up only values the query summed or counted.
// Where it cannot tell what ranks the rows, it states plain facts. Pure.
import { cellText, isIdentifierColumn, profileResult, toNumber, type QueryResult, type ResultProfile } from '../charts/profile';
import { isSummedOrCounted, plainName, readSqlShape, type SqlShape } from './sqlShape';

export const ROWS_SHOWN = 50;

/** A query that ran after an earlier one failed: the repair is not the answer until it still answers. */
export interface Repair {
  failedSql: string;
  error: string;
}

export interface AnswerInput {
  result: QueryResult | null | undefined;
  question?: string | null;
  sql?: string | null;
  repair?: Repair | null;
}

const figure = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 2 });

function percentChange(from: number, to: number): string | null {
  if (from === 0) return null;
  const p = ((to - from) / Math.abs(from)) * 100;
  return `${p >= 0 ? '+' : ''}${p.toLocaleString('en-US', { maximumFractionDigits: 1 })}%`;
}

/** Rates, shares, averages and ranks: summed, they make a figure that means nothing. */
const NOT_ADDITIVE = /(pct|percent|rate|ratio|avg|average|mean|median|growth|share|rank|margin|score|change|delta|per_|_per\b|index)/i;

/** What the question's words point at in column names. */
const ASKED_ABOUT: Array<[RegExp, RegExp]> = [
  [/\b(grew|grow|grows|growing|growth|fastest|slowest|increase[sd]?|decline[sd]?|drop(ped)?|change[sd]?)\b/i, /(growth|grow|change|delta|pct|percent|increase|yoy|mom|diff)/i],
  [/\b(share|proportion|percentage)\b/i, /(share|pct|percent|ratio)/i],
  [/\b(average|avg|mean)\b/i, /(avg|average|mean)/i],
  [/\b(how many|count|number of)\b/i, /(count|^n$|num|total)/i],
];
const ASCENDING_WORDS = /\b(lowest|least|smallest|fewest|worst|bottom|slowest|minimum|cheapest|min)\b/i;
const STOP_WORDS = new Set(['which', 'what', 'show', 'with', 'from', 'each', 'every', 'top', 'the', 'and', 'for', 'per', 'by', 'in', 'of', 'me', 'is', 'are', 'was', 'has', 'have', 'fastest', 'most', 'best']);

function words(text: string): string[] {
  return text
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter((w) => w.length >= 3 && !STOP_WORDS.has(w));
}

/** A numeric column the question names, by its words or what they stand for. */
function measureAskedFor(question: string, measures: string[]): string | null {
  if (!question.trim()) return null;
  for (const [asked, named] of ASKED_ABOUT) {
    if (!asked.test(question)) continue;
    const hit = measures.find((m) => named.test(m));
    if (hit) return hit;
  }
  const qWords = words(question);
  const scored = measures
    .map((m) => {
      const parts = words(m.replace(/_/g, ' '));
      const score = parts.filter((p) => qWords.some((w) => w === p || (w.length >= 4 && p.startsWith(w.slice(0, 4))))).length;
      return { m, score };
    })
    .filter((x) => x.score > 0);
  if (scored.length === 0) return null;
  const best = Math.max(...scored.map((x) => x.score));
  const top = scored.filter((x) => x.score === best);
  return top.length === 1 ? top[0].m : null;
}

/** The result column an ORDER BY key names: by name, by position ("ORDER BY 2") or not at all. */
function columnOfKey(expr: string, columns: string[]): string | null {
  if (/^\d+$/.test(expr)) return columns[Number(expr) - 1] ?? null;
  const name = plainName(expr).toLowerCase();
  return columns.find((c) => c.toLowerCase() === name) ?? null;
}

interface Reading {
  result: QueryResult;
  profile: ResultProfile;
  shape: SqlShape;
  question: string;
  sql: string;
  measures: string[];
  total: number;
  col(name: string | null): number;
}

/** Plain facts for rows whose ranking cannot be told: how many, and the first by the query's order. */
function plainFacts(r: Reading): string {
  const first = r.result.rows[0];
  const cells = r.result.columns
    .slice(0, 4)
    .map((c, i) => {
      const n = toNumber(first[i]);
      return `${c} ${n !== null && typeof first[i] !== 'string' ? figure(n) : cellText(first[i])}`;
    })
    .join(', ');
  const more = r.result.columns.length > 4 ? ', …' : '';
  if (r.total === 1) return `The query returned 1 row: ${cells}${more}.`;
  return `The query returned ${figure(r.total)} rows; the first${r.shape.orderBy.length > 0 ? ' in its order' : ''}: ${cells}${more}.`;
}

/** Text columns that name a row, besides the ones given. */
function labelColumns(r: Reading, except: string[]): number[] {
  return r.result.columns
    .map((c, i) => ({ c, i }))
    .filter(({ c }) => !except.includes(c) && !r.measures.includes(c) && !isIdentifierColumn(c))
    .filter(({ c }) => r.profile.columns.find((p) => p.name === c)?.role !== 'metric')
    .map(({ i }) => i);
}

/** The leader of each group when the query ranks rows inside groups, or null when it does not. */
function perGroup(r: Reading): string | null {
  const ranking = r.shape.groupRanking;
  if (!ranking) return null;
  const groupCols = ranking.partition.map((p) => columnOfKey(p, r.result.columns)).filter((c): c is string => c !== null);
  if (groupCols.length === 0) return null;
  const keyOf = (row: unknown[]) => groupCols.map((c) => cellText(row[r.col(c)])).join(' / ');
  const windowMeasure = ranking.order ? columnOfKey(ranking.order.expr, r.result.columns) : null;
  const measure =
    (windowMeasure && r.measures.includes(windowMeasure) ? windowMeasure : null) ??
    measureAskedFor(r.question, r.measures) ??
    (r.measures.length === 1 ? r.measures[0] : null);
  const groups = new Map<string, unknown[][]>();
  for (const row of r.result.rows) {
    const k = keyOf(row);
    groups.set(k, [...(groups.get(k) ?? []), row]);
  }
  if (groups.size === r.result.rows.length) return null;
  const m = r.col(measure);
  const descending = ranking.order ? ranking.order.descending : true;
  const labels = labelColumns(r, groupCols);
  const perGroupRows = Math.max(...[...groups.values()].map((g) => g.length));
  const leaders = [...groups.entries()].map(([k, rows]) => {
    let lead = rows[0];
    if (m >= 0) {
      for (const row of rows) {
        const v = toNumber(row[m]);
        const best = toNumber(lead[m]);
        if (v !== null && (best === null || (descending ? v > best : v < best))) lead = row;
      }
    }
    const name = labels.map((i) => cellText(lead[i])).filter(Boolean).join(' / ');
    const value = m >= 0 ? toNumber(lead[m]) : null;
    const figures = value !== null ? ` (${figure(value)})` : '';
    return `${k}: ${name || '—'}${figures}`;
  });
  const shown = leaders.slice(0, 6);
  const rest = leaders.length - shown.length;
  const group = groupCols.join(' and ');
  const by = measure ? ` by ${measure}` : '';
  return `Top ${perGroupRows}${by} in each of ${figure(groups.size)} ${group} groups; the leader of each: ${shown.join('; ')}${rest > 0 ? `; and ${rest} more` : ''}.`;
}

function ranking(r: Reading): string | null {
  const columns = r.result.columns;
  const orderCol = r.shape.orderBy.length > 0 ? columnOfKey(r.shape.orderBy[0].expr, columns) : null;
  const asked = measureAskedFor(r.question, r.measures);
  let measure: string | null = null;
  let followsSql = false;
  if (orderCol && r.measures.includes(orderCol) && (!asked || asked === orderCol)) {
    measure = orderCol;
    followsSql = true;
  } else measure = asked ?? (r.measures.length === 1 ? r.measures[0] : null);
  if (!measure) return null;
  const m = r.col(measure);
  const time = r.col(r.profile.timestampColumn);
  const values = r.result.rows.map((row) => toNumber(row[m]));

  if (time >= 0 && time !== m && r.result.rows.length >= 2 && (!orderCol || orderCol === r.profile.timestampColumn)) {
    // Over time: where the measure started and where it ended.
    const first = r.result.rows[0];
    const last = r.result.rows[r.result.rows.length - 1];
    const a = values[0];
    const b = values[values.length - 1];
    if (a !== null && b !== null) {
      const change = percentChange(a, b);
      return `${measure} went from ${figure(a)} in ${cellText(first[time])} to ${figure(b)} in ${cellText(last[time])}${change ? ` (${change})` : ''}.`;
    }
  }

  const labels = labelColumns(r, []);
  if (r.result.rows.length === 1) {
    const v = values[0];
    if (v === null) return null;
    const name = labels.map((i) => cellText(r.result.rows[0][i])).join(' / ');
    return name ? `${name}: ${measure} ${figure(v)}.` : `${measure} is ${figure(v)}.`;
  }
  if (labels.length === 0) {
    const known = values.filter((v): v is number => v !== null);
    if (known.length === 0) return null;
    return `${measure} ranges from ${figure(Math.min(...known))} to ${figure(Math.max(...known))} over ${figure(r.total)} rows.`;
  }
  const indexed = values.map((v, i) => ({ v, i })).filter((x): x is { v: number; i: number } => x.v !== null);
  if (indexed.length === 0) return null;
  // The query's order is the answer's order when it orders by the measure;
  // otherwise the question says which end leads.
  const ascending = ASCENDING_WORDS.test(r.question);
  const ordered = followsSql ? indexed : [...indexed].sort((p, q) => (ascending ? p.v - q.v : q.v - p.v));
  const label = (i: number) => labels.map((c) => cellText(r.result.rows[i][c])).join(' / ');
  const [lead, ...rest] = ordered;
  const others = rest.slice(0, 2).map((x) => `${label(x.i)} (${figure(x.v)})`);
  const follow = others.length === 0 ? '' : `, followed by ${others.join(' and ')}`;
  const dimension = labels.map((i) => columns[i]).join(' / ');
  const cutShort = r.shape.hasLimit || r.total > r.result.rows.length;
  const additive = !NOT_ADDITIVE.test(measure) && isSummedOrCounted(r.sql, measure) && !cutShort;
  const sum = indexed.reduce((s, x) => s + x.v, 0);
  const whole = additive ? `, totalling ${figure(sum)}` : '';
  return `${label(lead.i)} comes first with ${measure} ${figure(lead.v)}${follow}; ${figure(r.total)} ${dimension} values in all${whole}.`;
}

/** Words asking for one answer per group or a comparison: a single bare number does not answer them. */
const ASKS_PER_GROUP = /\b(by|per|each|every|which|top|rank|compare|across|breakdown)\b/i;

/** Whether a repaired query's rows still answer what was asked. */
export function repairStillAnswers(input: AnswerInput): boolean {
  const result = input.result;
  if (!result) return false;
  const profile = profileResult(result);
  const hasLabel = profile?.columns.some((c) => c.role !== 'metric') ?? false;
  const failed = readSqlShape(input.repair?.failedSql);
  if (!hasLabel && (failed.hasGroupBy || ASKS_PER_GROUP.test(input.question ?? ''))) return false;
  return true;
}

/** The sentence for a result, or null when it has nothing to state. */
export function narrateAnswer(input: AnswerInput): string | null {
  const result = input.result;
  const profile = profileResult(result);
  if (!result || !profile || result.rows.length === 0) return null;
  const total = typeof result.row_count === 'number' && result.row_count > result.rows.length ? result.row_count : result.rows.length;
  const measures = profile.columns.filter((c) => c.role === 'metric').map((c) => c.name);
  const reading: Reading = {
    result,
    profile,
    shape: readSqlShape(input.sql),
    question: input.question ?? '',
    sql: input.sql ?? '',
    measures,
    total,
    col: (name) => (name === null ? -1 : result.columns.indexOf(name)),
  };
  if (input.repair && !repairStillAnswers(input)) {
    return `This is a repair, not the answer: the first query failed and the repaired one no longer answers the question. ${plainFacts(reading)}`;
  }
  if (measures.length === 0) return `The query returned ${figure(total)} row(s) with no numeric column to summarise.`;
  return perGroup(reading) ?? ranking(reading) ?? plainFacts(reading);
}

/** The sentence for rows alone, when neither question nor query is known. */
export function narrateResult(result: QueryResult | null | undefined): string | null {
  return narrateAnswer({ result });
}
