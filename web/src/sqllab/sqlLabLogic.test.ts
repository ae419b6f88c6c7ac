import { describe, expect, it } from 'vitest';
import {
  appendStatement,
  columnsByTable,
  columnStatement,
  columnTooltip,
  csvExport,
  loadSchemaLists,
  mergeTableNames,
  rowCountCaption,
  splitStatements,
  sqlErrorParts,
  sqlToRun,
  tableStatement,
  truncationLine,
} from './sqlLabLogic';
import { clampEditorHeight } from '../editor/editorLogic';

describe('schema browser tables', () => {
  it('merges mounted tables and catalog names without duplicates, sorted', () => {
    const catalog = [{ name: 'sales' }, { name: 'zeta' }, { name: 'Alpha' }, { layer: 'gold' }, null, { name: 7 }];
    expect(mergeTableNames(['sales', 'customers', 'sales'], catalog)).toEqual(['Alpha', 'customers', 'sales', 'zeta']);
  });

  it('takes at most 200 catalog datasets', () => {
    const catalog = Array.from({ length: 250 }, (_, i) => ({ name: `d${String(i).padStart(3, '0')}` }));
    const names = mergeTableNames([], catalog);
    expect(names).toHaveLength(200);
    expect(names.at(-1)).toBe('d199');
  });

  it('reads columns by table and keeps an empty column list apart from an unknown table', () => {
    const info = {
      tables: [
        { name: 'sales', columns: [{ name: 'region', data_type: 'VARCHAR', nullable: true }, { name: 'id', data_type: 'BIGINT', nullable: false }, { bogus: 1 }] },
        { name: 'empty', columns: [] },
        { columns: [] },
      ],
    };
    const map = columnsByTable(info);
    expect(map.get('sales')).toEqual([
      { name: 'region', data_type: 'VARCHAR', nullable: true },
      { name: 'id', data_type: 'BIGINT', nullable: false },
    ]);
    expect(map.get('empty')).toEqual([]);
    expect(map.has('other')).toBe(false);
    for (const bad of [null, 'x', { tables: 'no' }]) expect(columnsByTable(bad).size).toBe(0);
  });
});

describe('schema reads', () => {
  const info = { tables: [{ name: 'sales', columns: [{ name: 'amount', data_type: 'DOUBLE', nullable: true }] }] };
  it.each([
    ['both answer', { list_catalog_datasets: [{ name: 'gold_sales' }], get_schema_info: info }, 1, ['sales'], 0],
    ['the catalog read fails', { list_catalog_datasets: new Error('Command list_catalog_datasets not found'), get_schema_info: info }, 0, ['sales'], 1],
    ['the schema read fails', { list_catalog_datasets: [{ name: 'gold_sales' }], get_schema_info: new Error('engine_not_configured') }, 1, [], 1],
    ['both fail', { list_catalog_datasets: new Error('x'), get_schema_info: new Error('y') }, 0, [], 2],
    ['the catalog answers something that is not a list', { list_catalog_datasets: { rows: [] }, get_schema_info: null }, 0, [], 0],
  ])('%s', async (_, answers: Record<string, unknown>, catalogLength, tables, logged) => {
    const calls: Array<[string, unknown]> = [];
    const log: unknown[][] = [];
    const lists = await loadSchemaLists(
      async (name, args) => {
        calls.push([name, args]);
        const a = answers[name];
        if (a instanceof Error) throw a;
        return a;
      },
      (...args) => void log.push(args),
    );
    expect(calls).toContainEqual(['list_catalog_datasets', { limit: 200, layer: null }]);
    expect(calls.map((c) => c[0]).sort()).toEqual(['get_schema_info', 'list_catalog_datasets']);
    expect(lists.catalog).toHaveLength(catalogLength);
    expect([...lists.columns.keys()]).toEqual(tables);
    expect(log).toHaveLength(logged);
    for (const line of log) expect(String(line[0])).toMatch(/^\[sqllab\] (list_catalog_datasets|get_schema_info) failed:$/);
  });
});

describe('statements from the schema browser', () => {
  it.each([
    ['SELECT 1;  \n\n', 'SELECT 1;\nSELECT * FROM sales LIMIT 100;'],
    ['', 'SELECT * FROM sales LIMIT 100;'],
    ['   \n', 'SELECT * FROM sales LIMIT 100;'],
  ])('appends after trimming trailing white space (%j)', (text, expected) => {
    expect(appendStatement(text, tableStatement('sales'))).toBe(expected);
  });

  it('inserts names unquoted, spaces and all', () => {
    expect(tableStatement('my table')).toBe('SELECT * FROM my table LIMIT 100;');
    expect(columnStatement('my table', 'a col')).toBe('SELECT a col FROM my table LIMIT 100;');
  });

  it('names a not-null column in its tooltip', () => {
    expect(columnTooltip({ name: 'id', data_type: 'BIGINT', nullable: false })).toBe('id : BIGINT (not null)');
    expect(columnTooltip({ name: 'n', data_type: 'VARCHAR', nullable: true })).toBe('n : VARCHAR');
  });

  it.each([
    [1, 1, '1 row · 1 column'],
    [0, 3, '0 rows · 3 columns'],
    [2, 1, '2 rows · 1 column'],
    [1, 0, '1 row · 0 columns'],
  ])('%d rows and %d columns read "%s"', (rows, columns, text) => {
    expect(rowCountCaption(rows, columns)).toBe(text);
  });
});

describe('editor height that follows the content', () => {
  it.each([
    [0, 40],
    [20, 40],
    [100, 104],
    [596, 600],
    [5000, 600],
    [Number.NaN, 40],
  ])('content %d gives %d px', (content, px) => expect(clampEditorHeight(content)).toBe(px));
});

describe('statement splitting', () => {
  it.each([
    ['one statement', 'SELECT 1', ['SELECT 1']],
    ['trailing semicolon', 'SELECT 1;', ['SELECT 1']],
    ['two statements', 'SELECT 1;\nSELECT 2;', ['SELECT 1', 'SELECT 2']],
    ['semicolon in a single-quoted text', "SELECT 'a;b';SELECT 2", ["SELECT 'a;b'", 'SELECT 2']],
    ['doubled quote inside a text', "SELECT 'it''s;';SELECT 2", ["SELECT 'it''s;'", 'SELECT 2']],
    ['semicolon in a quoted identifier', 'SELECT "a;b" FROM t;SELECT 2', ['SELECT "a;b" FROM t', 'SELECT 2']],
    ['semicolon in backticks', 'SELECT `a;b`;SELECT 2', ['SELECT `a;b`', 'SELECT 2']],
    ['semicolon in a line comment', '-- a; b\nSELECT 1;SELECT 2', ['-- a; b\nSELECT 1', 'SELECT 2']],
    ['semicolon in a block comment', 'SELECT /* ; */ 1;SELECT 2', ['SELECT /* ; */ 1', 'SELECT 2']],
    ['comment-only piece dropped', '-- Write SQL here\n;SELECT 1;', ['SELECT 1']],
    ['blank pieces dropped', ' ; ;\n SELECT 1 ;  ', ['SELECT 1']],
    ['unterminated quote runs to the end', "SELECT 'a;b", ["SELECT 'a;b"]],
    ['empty text', '', []],
  ])('%s', (_name, text, expected) => {
    expect(splitStatements(text).map((s) => s.text)).toEqual(expected);
  });

  it('ranges point into the text', () => {
    const text = 'SELECT 1;\n  SELECT 2 ;';
    for (const s of splitStatements(text)) expect(text.slice(s.from, s.to)).toBe(s.text);
  });
});

describe('what a run sends', () => {
  // After a table double-click the editor holds the default text and the new statement.
  const text = '-- Write SQL here\nSELECT 1 AS hello;\nSELECT * FROM sales LIMIT 100;';
  const at = (needle: string, offset = 0) => text.indexOf(needle) + offset;
  it.each([
    ['cursor at the end: the last statement', { from: text.length, to: text.length }, 'SELECT * FROM sales LIMIT 100'],
    ['cursor inside the first statement', { from: at('hello'), to: at('hello') }, '-- Write SQL here\nSELECT 1 AS hello'],
    ['cursor right after a semicolon', { from: at('hello;', 6), to: at('hello;', 6) }, '-- Write SQL here\nSELECT 1 AS hello'],
    ['a selection wins', { from: at('SELECT *'), to: at('sales') + 5 }, 'SELECT * FROM sales'],
    ['no cursor known: the last statement', null, 'SELECT * FROM sales LIMIT 100'],
  ])('%s', (_name, selection, expected) => {
    expect(sqlToRun(text, selection)).toBe(expected);
  });

  it('sends a single statement whole, comments and semicolon included', () => {
    expect(sqlToRun('-- Write SQL here\nSELECT 1 AS hello;', { from: 0, to: 0 })).toBe('-- Write SQL here\nSELECT 1 AS hello;');
  });

  it('ignores a blank selection', () => {
    expect(sqlToRun('SELECT 1;   SELECT 2', { from: 9, to: 12 })).toBe('SELECT 2');
  });
});

describe('cut results and failures', () => {
  it.each([
    [10000, 'Result truncated to 10000 rows (cap 10000 rows).', 'First 10,000 rows — result truncated (cap 10,000 rows)'],
    // A byte cap is not reported as a row cap.
    [812, 'Result truncated at 1048576 bytes (cap 1048576 bytes).', 'First 812 rows — result truncated (cap 1,048,576 bytes)'],
    [50, 'the server ended the stream early', 'First 50 rows — result truncated: the server ended the stream early'],
    [1234567, null, 'First 1,234,567 rows — result truncated'],
    [1, '  ', 'First 1 row — result truncated'],
    [0, undefined, 'First 0 rows — result truncated'],
  ])('%d rows with reason %j', (rows, reason, expected) => {
    expect(truncationLine(rows, reason)).toBe(expected);
  });

  it('keeps the engine message whole, every line of it', () => {
    const text = 'query_execution_failed: Binder Error: Referenced column "x" not found\nCandidate bindings: "a", "b"\n\nLINE 1: SELECT x FROM t\n               ^';
    const parts = sqlErrorParts(text);
    expect(parts.code).toBe('query_execution_failed');
    expect(parts.message.split('\n')).toHaveLength(5);
    expect(parts.message).toContain('Candidate bindings');
    expect(sqlErrorParts('Query job failed')).toEqual({ code: null, message: 'Query job failed' });
  });
});

describe('csvExport', () => {
  const rows = (n: number) => Array.from({ length: n }, (_, i) => [i]);
  it.each<[string, Parameters<typeof csvExport>[0], ReturnType<typeof csvExport>]>([
    ['a whole result keeps the plain name and says nothing', { rows: rows(3), row_count: 3 }, { name: 'query-1700000000000.csv', note: null }],
    [
      'a result cut at the row cap says so in its name and its note',
      { rows: rows(10000), row_count: 10000, truncated: true },
      { name: 'query-1700000000000-first-10000-rows.csv', note: 'Exported the first 10,000 of more rows; raise the row cap or refine the query.' },
    ],
    [
      'a restored result that kept only its first rows',
      { rows: rows(500), row_count: 1200, rows_kept: 500 },
      { name: 'query-1700000000000-first-500-rows.csv', note: 'Exported the first 500 of 1,200 rows; run the query again to export them all.' },
    ],
  ])('%s', (_, result, expected) => {
    expect(csvExport(result, 1700000000000)).toEqual(expected);
  });
});
