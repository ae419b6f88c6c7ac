import { describe, expect, it } from 'vitest';
import { narrateResult } from './narrative';

describe('the answer sentence', () => {
  it.each([
    [
      'a ranking names the first and its figure',
      { columns: ['region', 'growth_pct'], rows: [['east', 12.5], ['north', 4], ['south', -2]], row_count: 3 },
      'east comes first with growth_pct 12.5, followed by north (4) and south (-2); 3 region values in all, totalling 14.5.',
    ],
    [
      'an ascending order keeps its first row first',
      { columns: ['region', 'units'], rows: [['east', 7], ['north', 10], ['south', 32]], row_count: 3 },
      'east comes first with units 7, followed by north (10) and south (32); 3 region values in all, totalling 49.',
    ],
    [
      'without an order the largest leads',
      { columns: ['region', 'units'], rows: [['north', 10], ['south', 32], ['east', 7]], row_count: 3 },
      'south comes first with units 32, followed by north (10) and east (7); 3 region values in all, totalling 49.',
    ],
    ['one row', { columns: ['region', 'units'], rows: [['east', 1234.567]], row_count: 1 }, 'east: units 1,234.57.'],
    ['one number', { columns: ['total'], rows: [[42]], row_count: 1 }, 'total is 42.'],
    [
      'a series says where it went',
      { columns: ['month', 'revenue'], rows: [['2026-01-01', 100], ['2026-02-01', 90], ['2026-03-01', 150]], row_count: 3 },
      'revenue went from 100 in 2026-01-01 to 150 in 2026-03-01 (+50%).',
    ],
    ['no measure', { columns: ['region'], rows: [['east']], row_count: 1 }, 'The query returned 1 row(s) with no numeric column to summarise.'],
    ['no rows', { columns: ['region'], rows: [], row_count: 0 }, null],
  ])('%s', (_what, result, sentence) => {
    expect(narrateResult(result)).toBe(sentence);
  });
});
