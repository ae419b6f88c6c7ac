import { describe, expect, it } from 'vitest';
import { appendStatement, columnsByTable, columnStatement, columnTooltip, loadSchemaLists, mergeTableNames, rowCountCaption, tableStatement } from './sqlLabLogic';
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

  it('says row or rows', () => {
    expect(rowCountCaption(1, 1)).toBe('1 row · 1 columns');
    expect(rowCountCaption(0, 3)).toBe('0 rows · 3 columns');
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
