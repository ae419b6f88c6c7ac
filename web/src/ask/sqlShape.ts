// What a query's own text says about its result: the order of its rows, a
// LIMIT, a ranking inside groups, and how each output column was made. The
// answer sentence reads it so that it ranks as the query ranks and only adds
// up what the query counted or summed. A light reader, not a parser: it
// blanks out comments and quoted texts, then follows parentheses. Pure.

import { topLevelParts } from '../lib/sqlType';

export interface OrderKey {
  /** The key as written, unquoted and without a table prefix when it is a plain name. */
  expr: string;
  descending: boolean;
}

export interface GroupRanking {
  /** The PARTITION BY columns, as plain names. */
  partition: string[];
  /** The window's own order: what "top" means inside each group. */
  order: OrderKey | null;
}

export interface SqlShape {
  /** The outermost query's ORDER BY keys, in order. */
  orderBy: OrderKey[];
  hasLimit: boolean;
  /** A ROW_NUMBER / RANK / DENSE_RANK over a partition: the top rows of each group. */
  groupRanking: GroupRanking | null;
  hasGroupBy: boolean;
}

/** Comments and the insides of quoted texts replaced by blanks, so no keyword or bracket is found in them. */
export function maskSql(sql: string): string {
  let out = '';
  let i = 0;
  while (i < sql.length) {
    const c = sql[i];
    const next = sql[i + 1];
    if (c === '-' && next === '-') {
      while (i < sql.length && sql[i] !== '\n') {
        out += ' ';
        i += 1;
      }
      continue;
    }
    if (c === '/' && next === '*') {
      const end = sql.indexOf('*/', i + 2);
      const stop = end < 0 ? sql.length : end + 2;
      out += ' '.repeat(stop - i);
      i = stop;
      continue;
    }
    if (c === "'") {
      // Quoted texts keep their quotes and lose their insides; '' inside stays blank too.
      let j = i + 1;
      while (j < sql.length && !(sql[j] === "'" && sql[j + 1] !== "'")) j += sql[j] === "'" ? 2 : 1;
      out += "'" + ' '.repeat(Math.max(0, Math.min(j, sql.length) - i - 1)) + (j < sql.length ? "'" : '');
      i = j + 1;
      continue;
    }
    out += c;
    i += 1;
  }
  return out;
}

/** Depth of parentheses at each character; a bracket has the depth outside it. */
function depths(masked: string): number[] {
  const d: number[] = [];
  let depth = 0;
  for (const c of masked) {
    if (c === ')') depth = Math.max(0, depth - 1);
    d.push(depth);
    if (c === '(') depth += 1;
  }
  return d;
}

/** "t.col", "\"col\"" and "col" all read as col; an expression stays as written. */
export function plainName(expr: string): string {
  const t = expr.trim();
  const m = t.match(/^(?:(?:"[^"]+"|\w+)\.)*("([^"]+)"|(\w+))$/);
  if (!m) return t;
  return m[2] ?? m[3];
}

function orderKeys(list: string): OrderKey[] {
  return topLevelParts(list).map((item) => {
    const m = item.match(/^([\s\S]*?)(?:\s+(asc|desc))?(?:\s+nulls\s+(?:first|last))?\s*$/i);
    const expr = (m?.[1] ?? item).trim();
    return { expr: plainName(expr), descending: (m?.[2] ?? '').toLowerCase() === 'desc' };
  });
}

/** Where the outermost statement's clauses start: the keywords found at depth 0. */
function topLevel(masked: string, keyword: RegExp): number[] {
  const d = depths(masked);
  const found: number[] = [];
  for (const m of masked.matchAll(keyword)) {
    if (m.index !== undefined && d[m.index] === 0) found.push(m.index);
  }
  return found;
}

const CLAUSE_END = /\b(limit|offset|fetch|qualify|window|union|intersect|except)\b|;/gi;

export function readSqlShape(sql: string | null | undefined): SqlShape {
  const empty: SqlShape = { orderBy: [], hasLimit: false, groupRanking: null, hasGroupBy: false };
  if (!sql || !sql.trim()) return empty;
  const masked = maskSql(sql);
  const orders = topLevel(masked, /\border\s+by\b/gi);
  let orderBy: OrderKey[] = [];
  if (orders.length > 0) {
    const start = orders[orders.length - 1];
    const rest = masked.slice(start).replace(/^order\s+by\s*/i, '');
    const ends = topLevel(rest, CLAUSE_END);
    const list = rest.slice(0, ends.length > 0 ? ends[0] : rest.length);
    // Keys are read from the real text (names in quotes survive the mask as blanks).
    const offset = masked.length - rest.length;
    orderBy = orderKeys(sql.slice(offset, offset + list.length));
  }
  const hasLimit = topLevel(masked, /\b(limit|fetch\s+first)\b/gi).length > 0;
  const hasGroupBy = /\bgroup\s+by\b/i.test(masked);
  let groupRanking: GroupRanking | null = null;
  const win = masked.match(/\b(?:row_number|rank|dense_rank)\s*\(\s*\)\s*over\s*\(\s*partition\s+by\s+/i);
  if (win && win.index !== undefined) {
    const from = win.index + win[0].length;
    let depth = 1;
    let end = from;
    while (end < masked.length && depth > 0) {
      if (masked[end] === '(') depth += 1;
      else if (masked[end] === ')') depth -= 1;
      if (depth > 0) end += 1;
    }
    const inside = sql.slice(from, end);
    const split = maskSql(inside).search(/\border\s+by\b/i);
    const partition = topLevelParts(split < 0 ? inside : inside.slice(0, split)).map(plainName);
    const order = split < 0 ? null : (orderKeys(inside.slice(split).replace(/^order\s+by\s*/i, ''))[0] ?? null);
    groupRanking = { partition, order };
  }
  return { orderBy, hasLimit, groupRanking, hasGroupBy };
}

/**
 * The expression an output column was made from ("SUM(amount)" for
 * "SUM(amount) AS revenue"), searched through every SELECT list of the text,
 * or null when the name is not an alias there.
 */
export function expressionOf(sql: string | null | undefined, column: string): string | null {
  if (!sql) return null;
  const masked = maskSql(sql);
  const esc = column.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const alias = new RegExp(`\\bas\\s+(?:"${esc}"|${esc}\\b)`, 'gi');
  const d = depths(masked);
  for (const m of masked.matchAll(alias)) {
    const at = m.index ?? 0;
    const depth = d[at];
    // Back to the comma, the SELECT or the bracket that starts this item at the same depth.
    let i = at - 1;
    let start = 0;
    for (; i >= 0; i -= 1) {
      if (d[i] < depth) {
        start = i + 1;
        break;
      }
      if (d[i] !== depth) continue;
      if (masked[i] === ',') {
        start = i + 1;
        break;
      }
      if (/^select\b/i.test(masked.slice(i, i + 7)) && (i === 0 || !/\w/.test(masked[i - 1]))) {
        start = i + 6;
        break;
      }
    }
    const text = sql.slice(start, at).replace(/^\s*(?:distinct\s+)?/i, '').trim();
    if (text) return text;
  }
  return null;
}

/** Whether the column is a SUM or a COUNT (rounded or cast at most): its values add up to the whole. */
export function isSummedOrCounted(sql: string | null | undefined, column: string): boolean {
  const expr = expressionOf(sql, column);
  if (!expr) return false;
  const m = maskSql(expr);
  const head = m.match(/^\s*(?:(?:round|cast|coalesce)\s*\(\s*)*(sum|count)\s*\(/i);
  if (!head) return false;
  // The aggregate's own closing bracket: what follows may only close the wrappers.
  let depth = 1;
  let i = head[0].length;
  for (; i < m.length && depth > 0; i += 1) {
    if (m[i] === '(') depth += 1;
    else if (m[i] === ')') depth -= 1;
  }
  const rest = m.slice(i);
  return /^(?:\s*(?:,\s*\d+\s*)?\)|\s+as\s+\w+(?:\s*\(\s*\d+(?:\s*,\s*\d+)?\s*\))?\s*\))*\s*$/i.test(rest);
}
