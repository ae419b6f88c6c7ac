import { describe, expect, it } from 'vitest';
import { expressionOf, isSummedOrCounted, readSqlShape } from './sqlShape';

describe('reading a query for its shape', () => {
  it.each([
    ['the outer ORDER BY, not a window one', 'SELECT a, RANK() OVER (ORDER BY b) AS r FROM t ORDER BY "a" DESC, t.c LIMIT 5', [{ expr: 'a', descending: true }, { expr: 'c', descending: false }], true],
    ['an order inside a subquery is not the answer order', 'SELECT * FROM (SELECT a FROM t ORDER BY a DESC LIMIT 3) s', [], false],
    ['keywords in texts and comments are not read', "SELECT 'order by x' AS s FROM t -- ORDER BY y DESC\nORDER BY s", [{ expr: 's', descending: false }], false],
    ['nulls placement and a trailing semicolon', 'SELECT a FROM t ORDER BY a DESC NULLS LAST;', [{ expr: 'a', descending: true }], false],
  ])('%s', (_what, sql, orderBy, hasLimit) => {
    const shape = readSqlShape(sql);
    expect(shape.orderBy).toEqual(orderBy);
    expect(shape.hasLimit).toBe(hasLimit);
  });

  it('finds a ranking inside groups with its own order', () => {
    const shape = readSqlShape('SELECT * FROM (SELECT r.region, p, ROW_NUMBER() OVER (PARTITION BY r.region, "year" ORDER BY SUM(x) DESC) AS rn FROM r GROUP BY 1, 2) WHERE rn <= 5');
    expect(shape.groupRanking).toEqual({ partition: ['region', 'year'], order: { expr: 'SUM(x)', descending: true } });
    expect(readSqlShape('SELECT a FROM t').groupRanking).toBeNull();
  });

  it('tells summed and counted columns from ratios and averages', () => {
    const sql = `WITH s AS (SELECT region, SUM(amount) AS revenue, COUNT(*) AS orders FROM o GROUP BY region)
      SELECT region, ROUND(SUM(revenue), 2) AS rev, CAST(SUM(orders) AS BIGINT) AS n, SUM(revenue) / SUM(orders) AS per_order,
             AVG(revenue) AS mean_rev, revenue AS raw FROM s GROUP BY region`;
    expect(expressionOf(sql, 'revenue')).toBe('SUM(amount)');
    expect(expressionOf(sql, 'raw')).toBe('revenue');
    expect(['revenue', 'orders', 'rev', 'n', 'per_order', 'mean_rev', 'raw', 'missing'].map((c) => isSummedOrCounted(sql, c))).toEqual([
      true, true, true, true, false, false, false, false,
    ]);
  });
});
