import { describe, expect, it } from 'vitest';
import { narrateAnswer, narrateResult, repairStillAnswers, type AnswerInput } from './narrative';

const growth = {
  columns: ['region', 'rev_2022', 'rev_2023', 'growth_pct'],
  rows: [
    ['East', 5_000_000, 5_384_500, 7.69],
    ['West', 6_000_000, 6_307_200, 5.12],
    ['Central', 6_400_000, 6_565_536.71, 2.59],
  ],
  row_count: 3,
};
const GROWTH_SQL = `WITH y AS (SELECT region, SUM(CASE WHEN year = 2022 THEN amount END) AS rev_2022, SUM(CASE WHEN year = 2023 THEN amount END) AS rev_2023 FROM orders GROUP BY region)
SELECT region, rev_2022, rev_2023, ROUND(100.0 * (rev_2023 - rev_2022) / rev_2022, 2) AS growth_pct FROM y ORDER BY growth_pct DESC`;

const perRegion = {
  columns: ['region', 'product', 'revenue', 'rn'],
  rows: [
    ['Central', 'Widget', 300, 1],
    ['Central', 'Bolt', 120, 2],
    ['East', 'Gadget', 250, 1],
    ['East', 'Widget', 200, 2],
    ['West', 'Bolt', 90, 1],
    ['West', 'Gadget', 80, 2],
  ],
  row_count: 6,
};
const PER_REGION_SQL = `SELECT region, product, revenue, rn FROM (
  SELECT region, product, SUM(amount) AS revenue, ROW_NUMBER() OVER (PARTITION BY region ORDER BY SUM(amount) DESC) AS rn
  FROM orders GROUP BY region, product) t
WHERE rn <= 2 ORDER BY region, rn`;

const SUMMED_SQL = 'SELECT region, SUM(revenue) AS revenue FROM sales GROUP BY region ORDER BY revenue DESC';
const threeRegions = { columns: ['region', 'revenue'], rows: [['south', 32], ['north', 10], ['east', 7]], row_count: 3 };

describe('the answer sentence', () => {
  it.each<[string, AnswerInput, string | null]>([
    [
      'a growth question ranks by the growth column in the query order and adds no rates up',
      { question: 'which region grew fastest', sql: GROWTH_SQL, result: growth },
      'East comes first with growth_pct 7.69, followed by West (5.12) and Central (2.59); 3 region values in all.',
    ],
    [
      'a growth question over rows ordered by something else still ranks by growth',
      { question: 'which region grew fastest', sql: 'SELECT * FROM g ORDER BY rev_2023 DESC', result: { ...growth, rows: [growth.rows[2], growth.rows[1], growth.rows[0]] } },
      'East comes first with growth_pct 7.69, followed by West (5.12) and Central (2.59); 3 region values in all.',
    ],
    [
      'top rows per group name the leader of each group and count the groups',
      { question: 'top 2 products by revenue in each region', sql: PER_REGION_SQL, result: perRegion },
      'Top 2 by revenue in each of 3 region groups; the leader of each: Central: Widget (300); East: Gadget (250); West: Bolt (90).',
    ],
    [
      'a summed measure by one dimension is a whole and gets its total',
      { question: 'revenue by region', sql: SUMMED_SQL, result: threeRegions },
      'south comes first with revenue 32, followed by north (10) and east (7); 3 region values in all, totalling 49.',
    ],
    [
      'a LIMIT leaves out the rest, so the shown rows are not totalled',
      { question: 'top three regions by revenue', sql: `${SUMMED_SQL} LIMIT 3`, result: threeRegions },
      'south comes first with revenue 32, followed by north (10) and east (7); 3 region values in all.',
    ],
    [
      'averages are not added up',
      { question: 'average order by region', sql: 'SELECT region, AVG(amount) AS avg_amount FROM o GROUP BY region ORDER BY avg_amount DESC', result: { columns: ['region', 'avg_amount'], rows: [['a', 5], ['b', 3]], row_count: 2 } },
      'a comes first with avg_amount 5, followed by b (3); 2 region values in all.',
    ],
    [
      'an ascending order keeps its first row first',
      { question: 'units by region', sql: 'SELECT region, SUM(u) AS units FROM s GROUP BY region ORDER BY units', result: { columns: ['region', 'units'], rows: [['east', 7], ['north', 10], ['south', 32]], row_count: 3 } },
      'east comes first with units 7, followed by north (10) and south (32); 3 region values in all, totalling 49.',
    ],
    [
      'an order by position names the column',
      { question: 'units by region', sql: 'SELECT region, COUNT(*) AS units FROM s GROUP BY 1 ORDER BY 2 DESC', result: { columns: ['region', 'units'], rows: [['south', 32], ['north', 10]], row_count: 2 } },
      'south comes first with units 32, followed by north (10); 2 region values in all, totalling 42.',
    ],
    [
      'without an order the question says which end leads',
      { question: 'which region sold the least units', sql: 'SELECT region, units FROM s', result: { columns: ['region', 'units'], rows: [['north', 10], ['south', 32], ['east', 7]], row_count: 3 } },
      'east comes first with units 7, followed by north (10) and south (32); 3 region values in all.',
    ],
    [
      'without an order or a question the largest leads, and nothing is totalled without a query',
      { result: { columns: ['region', 'units'], rows: [['north', 10], ['south', 32], ['east', 7]], row_count: 3 } },
      'south comes first with units 32, followed by north (10) and east (7); 3 region values in all.',
    ],
    [
      'two measures and nothing to choose between them: plain facts',
      { question: 'sales overview', sql: 'SELECT region, units, revenue FROM s', result: { columns: ['region', 'units', 'revenue'], rows: [['north', 10, 100.5], ['south', 32, 50]], row_count: 2 } },
      'The query returned 2 rows; the first: region north, units 10, revenue 100.5.',
    ],
    ['one row', { result: { columns: ['region', 'units'], rows: [['east', 1234.567]], row_count: 1 } }, 'east: units 1,234.57.'],
    ['one number', { result: { columns: ['total'], rows: [[42]], row_count: 1 } }, 'total is 42.'],
    [
      'a series says where it went',
      { sql: 'SELECT month, SUM(r) AS revenue FROM t GROUP BY month ORDER BY month', result: { columns: ['month', 'revenue'], rows: [['2026-01-01', 100], ['2026-02-01', 90], ['2026-03-01', 150]], row_count: 3 } },
      'revenue went from 100 in 2026-01-01 to 150 in 2026-03-01 (+50%).',
    ],
    ['no measure', { result: { columns: ['region'], rows: [['east']], row_count: 1 } }, 'The query returned 1 row(s) with no numeric column to summarise.'],
    ['no rows', { result: { columns: ['region'], rows: [], row_count: 0 } }, null],
    [
      'a repair that lost the grouping is said to be one',
      {
        question: 'top 5 products by revenue in each region',
        sql: 'SELECT COUNT(*) AS n FROM orders',
        repair: { failedSql: PER_REGION_SQL, error: 'Binder Error' },
        result: { columns: ['n'], rows: [[60000]], row_count: 1 },
      },
      'This is a repair, not the answer: the first query failed and the repaired one no longer answers the question. The query returned 1 row: n 60,000.',
    ],
    [
      'a repair that still answers reads as the answer',
      { question: 'orders per region', sql: 'SELECT region, COUNT(*) AS orders FROM s GROUP BY region ORDER BY region', repair: { failedSql: 'SELECT CAST(region AS INT) AS orders FROM s', error: 'Conversion Error' }, result: { columns: ['region', 'orders'], rows: [['east', 1], ['north', 1]], row_count: 2 } },
      'east comes first with orders 1, followed by north (1); 2 region values in all, totalling 2.',
    ],
  ])('%s', (_what, input, sentence) => {
    expect(narrateAnswer(input)).toBe(sentence);
  });

  it('reads rows alone as an answer without question or query', () => {
    expect(narrateResult(threeRegions)).toBe(narrateAnswer({ result: threeRegions }));
  });

  it('a single total answers a question that asks for one', () => {
    expect(repairStillAnswers({ question: 'how many orders are there', result: { columns: ['n'], rows: [[3]], row_count: 1 }, repair: { failedSql: 'SELECT COUNT(x) FROM o', error: 'e' } })).toBe(true);
  });
});
