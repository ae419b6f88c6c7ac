import { describe, expect, it } from 'vitest';
import { browseSql, browsedTables, quoteIdent, rowsText } from './tablesLogic';

describe('table names in SQL', () => {
  it.each([
    ['sales', 'SELECT * FROM sales LIMIT 100'],
    ['order_items_2024', 'SELECT * FROM order_items_2024 LIMIT 100'],
    ['Orders', 'SELECT * FROM "Orders" LIMIT 100'],
    ['order items', 'SELECT * FROM "order items" LIMIT 100'],
    ['2024_sales', 'SELECT * FROM "2024_sales" LIMIT 100'],
    ['select', 'SELECT * FROM "select" LIMIT 100'],
    ['say "hi"', 'SELECT * FROM "say ""hi""" LIMIT 100'],
    ['ventes_été', 'SELECT * FROM "ventes_été" LIMIT 100'],
  ])('%s', (name, sql) => expect(browseSql(name)).toBe(sql));

  it('leaves plain names bare', () => expect(quoteIdent('customers')).toBe('customers'));
});

describe('browsed tables', () => {
  it('keeps the mounted order, finds counts whatever the case, and marks what is unknown', () => {
    const cols = new Map([['sales', [{ name: 'amount', data_type: 'DOUBLE', nullable: true }]]]);
    const rows = new Map([['SALES', 1_200_000]]);
    expect(browsedTables(['sales', 'customers'], cols, rows)).toEqual([
      { name: 'sales', columns: [{ name: 'amount', data_type: 'DOUBLE', nullable: true }], rows: 1_200_000 },
      { name: 'customers', columns: null, rows: null },
    ]);
  });
  it.each<[number | null, string | null]>([
    [1_200_000, '1,200,000 rows'],
    [1, '1 row'],
    [0, '0 rows'],
    [null, null],
  ])('%s rows read %s', (n, t) => expect(rowsText(n)).toBe(t));
});
