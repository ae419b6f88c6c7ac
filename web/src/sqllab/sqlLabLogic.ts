// Pure helpers of SQL Lab: the schema browser's table list and column map,
// the statements a double-click appends, and the captions of a result.

import { columnTypeText } from '../lib/sqlType';
import { type CommandCallWithArgs } from '../lib/bridge';

// The query workspace fills the window below the top bar (60 px and its
// border) and above the status strip (28 px and its border).
export const WORKSPACE_HEIGHT = 'calc(100vh - 90px)';

export const INITIAL_SQL = '-- Write SQL here\nSELECT 1 AS hello;';
export const CATALOG_LIMIT = 200;

export interface SchemaColumn {
  name: string;
  data_type: string;
  nullable: boolean;
}

/** Mounted tables and catalog dataset names, without duplicates, sorted. */
export function mergeTableNames(mounted: readonly unknown[], catalog: readonly unknown[]): string[] {
  const names = new Set<string>();
  for (const t of mounted) if (typeof t === 'string' && t) names.add(t);
  for (const d of catalog.slice(0, CATALOG_LIMIT)) {
    const name = d && typeof d === 'object' ? (d as { name?: unknown }).name : undefined;
    if (typeof name === 'string' && name) names.add(name);
  }
  return [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/** Columns by table from a `get_schema_info` answer; tables or columns of the wrong shape are skipped. */
export function columnsByTable(info: unknown): Map<string, SchemaColumn[]> {
  const out = new Map<string, SchemaColumn[]>();
  const tables = info && typeof info === 'object' ? (info as { tables?: unknown }).tables : undefined;
  if (!Array.isArray(tables)) return out;
  for (const t of tables) {
    if (!t || typeof t !== 'object') continue;
    const { name, columns } = t as { name?: unknown; columns?: unknown };
    if (typeof name !== 'string') continue;
    const cols: SchemaColumn[] = [];
    if (Array.isArray(columns)) {
      for (const c of columns) {
        if (!c || typeof c !== 'object' || typeof (c as { name?: unknown }).name !== 'string') continue;
        const col = c as { name: string; data_type?: unknown; raw_data_type?: unknown; nullable?: unknown };
        // The type as it is shown: SQL words, never the record's Arrow form.
        cols.push({ name: col.name, data_type: columnTypeText(col), nullable: col.nullable !== false });
      }
    }
    out.set(name, cols);
  }
  return out;
}

/** Appends a statement on a new line after the text's trailing white space is removed. */
export function appendStatement(text: string, statement: string): string {
  const head = text.replace(/\s+$/, '');
  return head ? `${head}\n${statement}` : statement;
}

// Names go in as the browser shows them: the analyst edits the statement before running it.
export const tableStatement = (table: string) => `SELECT * FROM ${table} LIMIT 100;`;
export const columnStatement = (table: string, column: string) => `SELECT ${column} FROM ${table} LIMIT 100;`;

export function columnTooltip(c: SchemaColumn): string {
  return `${c.name} : ${c.data_type}${c.nullable ? '' : ' (not null)'}`;
}

const counted = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function rowCountCaption(rows: number, columns: number): string {
  return `${counted(rows, 'row', 'rows')} · ${counted(columns, 'column', 'columns')}`;
}

export interface SchemaLists {
  catalog: unknown[];
  columns: Map<string, SchemaColumn[]>;
}

type Call = (...call: CommandCallWithArgs) => Promise<unknown>;

/**
 * The schema browser's two reads, side by side. A read that fails is logged and
 * leaves its list empty rather than keeping what an earlier engine reported.
 */
export async function loadSchemaLists(call: Call, log: (...args: unknown[]) => void = console.warn): Promise<SchemaLists> {
  const [catalog, columns] = await Promise.all([
    call('list_catalog_datasets', { limit: CATALOG_LIMIT, layer: null }).then(
      (list) => (Array.isArray(list) ? list : []),
      (e) => {
        log('[sqllab] list_catalog_datasets failed:', e);
        return [];
      },
    ),
    call('get_schema_info', {}).then(
      (info) => columnsByTable(info),
      (e) => {
        log('[sqllab] get_schema_info failed:', e);
        return new Map<string, SchemaColumn[]>();
      },
    ),
  ]);
  return { catalog, columns };
}

export interface StatementRange {
  from: number;
  to: number;
  text: string;
}

/**
 * The statements of an editor text, split at semicolons that stand outside
 * quotes ('…', "…", `…`), line comments (-- …) and block comments. Each range
 * spans its statement without the semicolon; statements that hold only blanks
 * or comments are left out.
 */
export function splitStatements(text: string): StatementRange[] {
  const out: StatementRange[] = [];
  let start = 0;
  let meaningful = false;
  const push = (end: number) => {
    if (meaningful) {
      const raw = text.slice(start, end);
      const lead = raw.length - raw.trimStart().length;
      const from = start + lead;
      const to = start + raw.trimEnd().length;
      out.push({ from, to, text: text.slice(from, to) });
    }
    meaningful = false;
  };
  let i = 0;
  while (i < text.length) {
    const ch = text[i];
    const next = text[i + 1];
    if (ch === '-' && next === '-') {
      const nl = text.indexOf('\n', i);
      i = nl < 0 ? text.length : nl + 1;
      continue;
    }
    if (ch === '/' && next === '*') {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
      continue;
    }
    if (ch === "'" || ch === '"' || ch === '`') {
      meaningful = true;
      // A doubled quote inside a quoted text stands for the quote itself.
      let j = i + 1;
      while (j < text.length) {
        if (text[j] === ch) {
          if (text[j + 1] === ch) j += 2;
          else break;
        } else j += 1;
      }
      i = j + 1;
      continue;
    }
    if (ch === ';') {
      push(i);
      start = i + 1;
      i += 1;
      continue;
    }
    if (!/\s/.test(ch)) meaningful = true;
    i += 1;
  }
  push(text.length);
  return out;
}

/**
 * What a run sends: the selection when there is one; else, when the text holds
 * several statements, the one under the cursor (or the nearest one before it
 * when the cursor sits between statements); else the whole text.
 */
export function sqlToRun(text: string, selection?: { from: number; to: number } | null): string {
  if (selection && selection.to > selection.from) {
    const picked = text.slice(selection.from, selection.to);
    if (picked.trim()) return picked;
  }
  const statements = splitStatements(text);
  if (statements.length <= 1) return text;
  const cursor = selection ? selection.to : text.length;
  const under = statements.find((s) => cursor >= s.from && cursor <= s.to + 1);
  if (under) return under.text;
  const before = statements.filter((s) => s.to <= cursor);
  return (before.length ? before[before.length - 1] : statements[0]).text;
}

const grouped = (n: number) => Math.round(n).toLocaleString('en-US');

/**
 * The one line over a cut result: "First 10,000 rows — result truncated" and
 * the cap that cut it, taken from the core's reason ("… (cap 10000 rows).") so
 * the line does not say "truncated" twice; a reason without a cap is shown
 * whole, and without a reason the line ends after "truncated".
 */
export function truncationLine(rowCount: number, reason: string | null | undefined): string {
  const why = typeof reason === 'string' ? reason.trim() : '';
  const head = `First ${grouped(rowCount)} ${rowCount === 1 ? 'row' : 'rows'} — result truncated`;
  const cap = /\(cap (\d+) ([a-z]+)\)/.exec(why);
  if (cap) return `${head} (cap ${grouped(Number(cap[1]))} ${cap[2]})`;
  return why ? `${head}: ${why}` : head;
}

/** A failure text without the code prefix the job runner puts in front of the engine's message. */
export function sqlErrorParts(text: string): { code: string | null; message: string } {
  const m = /^([a-z][a-z0-9_]*):\s*([\s\S]*)$/.exec(text);
  return m ? { code: m[1], message: m[2] } : { code: null, message: text };
}

export interface CsvExport {
  name: string;
  /** Said when the file holds fewer rows than the query returned; null for a whole result. */
  note: string | null;
}

/**
 * The file an export writes and what it tells the analyst. A result the core
 * cut at its row cap, or one restored with only its first rows kept, is saved
 * as what it is: the name and the note say how many rows it holds.
 */
export function csvExport(result: { rows: readonly unknown[]; row_count?: number; truncated?: boolean; rows_kept?: number }, nowMs: number): CsvExport {
  const rows = result.rows.length;
  const total = typeof result.row_count === 'number' ? result.row_count : rows;
  const cutName = `query-${nowMs}-first-${rows}-rows.csv`;
  if (result.truncated === true)
    return { name: cutName, note: `Exported the first ${grouped(rows)} of more rows; raise the row cap or refine the query.` };
  if (rows < total)
    return { name: cutName, note: `Exported the first ${grouped(rows)} of ${grouped(total)} rows; run the query again to export them all.` };
  return { name: `query-${nowMs}.csv`, note: null };
}
