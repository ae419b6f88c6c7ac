// Pure helpers of SQL Lab: the schema browser's table list and column map,
// the statements a double-click appends, and the captions of a result.

export const INITIAL_SQL = '-- Write SQL here\nSELECT 1 AS hello;';
export const GRID_ROW_LIMIT = 500;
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
        const col = c as { name: string; data_type?: unknown; nullable?: unknown };
        cols.push({ name: col.name, data_type: typeof col.data_type === 'string' ? col.data_type : '', nullable: col.nullable !== false });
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

export function rowCountCaption(rows: number, columns: number): string {
  return `${rows} ${rows === 1 ? 'row' : 'rows'} · ${columns} columns`;
}

export interface SchemaLists {
  catalog: unknown[];
  columns: Map<string, SchemaColumn[]>;
}

type Call = (name: string, args?: Record<string, unknown>) => Promise<unknown>;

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
    call('get_schema_info').then(
      (info) => columnsByTable(info),
      (e) => {
        log('[sqllab] get_schema_info failed:', e);
        return new Map<string, SchemaColumn[]>();
      },
    ),
  ]);
  return { catalog, columns };
}
