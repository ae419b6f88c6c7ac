// The Sources view's table browser: which tables to list, how a table's
// name goes into SQL, and what its row count says.

import type { SchemaColumn } from '../sqllab/sqlLabLogic';

// Words that cannot stand bare as a table name in the engines' SQL.
const RESERVED = new Set([
  'all', 'and', 'any', 'array', 'as', 'asc', 'between', 'by', 'case', 'cast', 'check', 'collate', 'column', 'constraint',
  'create', 'cross', 'default', 'desc', 'distinct', 'do', 'else', 'end', 'except', 'false', 'fetch', 'for', 'foreign',
  'from', 'full', 'grant', 'group', 'having', 'in', 'inner', 'intersect', 'into', 'is', 'join', 'lateral', 'left', 'like',
  'limit', 'natural', 'not', 'null', 'offset', 'on', 'only', 'or', 'order', 'outer', 'pivot', 'primary', 'qualify',
  'references', 'right', 'select', 'some', 'table', 'then', 'to', 'true', 'union', 'unique', 'user', 'using', 'when',
  'where', 'window', 'with',
]);

/** A table name as an SQL identifier: bare when it is a plain lower-case word, else double-quoted with quotes doubled. */
export function quoteIdent(name: string): string {
  if (/^[a-z_][a-z0-9_]*$/.test(name) && !RESERVED.has(name)) return name;
  return `"${name.replaceAll('"', '""')}"`;
}

/** The statement the "Query" action opens SQL Lab with. */
export const browseSql = (table: string) => `SELECT * FROM ${quoteIdent(table)} LIMIT 100`;

export interface BrowsedTable {
  name: string;
  /** Null when the engine reported no columns for it. */
  columns: SchemaColumn[] | null;
  /** From the last profile of this schema; null when none was taken (counting would scan the files). */
  rows: number | null;
}

/** The mounted tables in their order, each with its columns and, when a profile knows it, its row count. */
export function browsedTables(
  mounted: readonly string[],
  columns: ReadonlyMap<string, SchemaColumn[]>,
  rowCounts: ReadonlyMap<string, number>,
): BrowsedTable[] {
  const lower = new Map([...rowCounts].map(([k, v]) => [k.toLowerCase(), v]));
  return mounted.map((name) => ({ name, columns: columns.get(name) ?? null, rows: lower.get(name.toLowerCase()) ?? null }));
}

/** "12 rows" / "1 row" with digit groups, or null when the count is unknown. */
export function rowsText(rows: number | null): string | null {
  if (rows === null) return null;
  return `${rows.toLocaleString('en-US')} ${rows === 1 ? 'row' : 'rows'}`;
}
