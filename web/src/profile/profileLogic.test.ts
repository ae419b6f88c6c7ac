import { describe, expect, it } from 'vitest';
import {
  askPrompt,
  columnRole,
  compactNumber,
  defaultTable,
  inspectorNumber,
  meanPosition,
  parsePinned,
  parseProfile,
  sampleNote,
  schemaQualifies,
  tableList,
  tableProfile,
  tableStats,
  topValueBars,
} from './profileLogic';

describe('column roles', () => {
  it.each<[string, string[], string]>([
    ['BIGINT', ['id'], 'id'],
    ['BIGINT', [], 'metric'],
    ['DOUBLE', ['KEY'], 'id'],
    ['TIMESTAMP WITH TIME ZONE', ['id'], 'timestamp'],
    ['DATE', [], 'timestamp'],
    ['VARCHAR', ['timestamp'], 'timestamp'],
    ['VARCHAR', ['Category'], 'dimension'],
    ['VARCHAR', ['metric'], 'metric'],
    ['DECIMAL(18,2)', [], 'metric'],
    ['VARCHAR', [], 'text'],
    ['BOOLEAN', [], 'text'],
  ])('%s with hints %j is %s', (type, hints, role) => expect(columnRole({ data_type: type, role_hints: hints })).toBe(role));

  it.each<[string, number | null, string]>([
    ['VARCHAR', 4, 'dimension'],
    ['VARCHAR', 50, 'dimension'],
    ['VARCHAR', 51, 'text'],
    ['VARCHAR', 0, 'text'],
    ['VARCHAR', null, 'text'],
    ['BOOLEAN', 2, 'dimension'],
    // A number with few values is still a measure.
    ['BIGINT', 3, 'metric'],
  ])('%s with %s distinct values is %s', (type, distinct, role) =>
    expect(columnRole({ data_type: type, role_hints: [], distinct_estimate: distinct })).toBe(role));
});

describe('numbers', () => {
  it.each<[number | null, string, string]>([
    [null, '—', '—'],
    [0, '0', '0'],
    [42, '42', '42'],
    [1234, '1.2k', '1.2k'],
    [-2_500_000, '-2.5M', '-2.50M'],
    [3_210_000_000, '3.2B', '3.21B'],
    [0.004, '4.00e-3', '4.000e-3'],
    [12.3456, '12.35', '12.346'],
  ])('%j → card %s, inspector %s', (v, card, inspector) => {
    expect(compactNumber(v)).toBe(card);
    expect(inspectorNumber(v)).toBe(inspector);
  });

  it.each([
    [{ min: 0, max: 10, mean: 2.5 }, 25],
    [{ min: 5, max: 5, mean: 5 }, 50],
    [{ min: 0, max: 10, mean: null }, 50],
    [{ min: 0, max: 10, mean: 15 }, 100],
    [null, 50],
  ])('mean marker of %j sits at %i %%', (s, want) => expect(meanPosition(s)).toBe(want));

  it('draws top-value bars against the largest count, at least 2 %', () => {
    expect(topValueBars([{ value: 'a', count_estimate: 0 }, { value: '', count_estimate: 0 }])).toEqual([
      { label: 'a', count: 0, width: 2 },
      { label: '∅', count: 0, width: 2 },
    ]);
    const bars = topValueBars([1, 2, 3, 4, 5].map((n) => ({ value: n, count_estimate: n * 100 })));
    expect(bars.map((b) => b.width)).toEqual([25, 50, 75, 100]);
  });
});

describe('tables, pins and the profile', () => {
  const profile = parseProfile(
    JSON.stringify({
      tables: [
        {
          name: 'orders',
          row_count_estimate: 10,
          columns: [
            { name: 'id', data_type: 'BIGINT', role_hints: ['id'], null_rate: 0 },
            { name: 'amount', data_type: 'DOUBLE', null_rate: 0.2, numeric_summary: { min: 1, max: 9, mean: 3 } },
            { name: 'at', data_type: 'DATE', null_rate: 0.1 },
          ],
        },
        'junk',
      ],
    }),
  );

  it('reads text or object answers and skips junk', () => {
    expect(profile?.tables.map((t) => t.name)).toEqual(['orders']);
    expect(parseProfile('not json')).toBeNull();
    expect(parseProfile([1])).toBeNull();
    expect(parseProfile({ tables: [] })?.tables).toEqual([]);
  });

  it('lists each name form once and matches profiles ignoring case', () => {
    const list = tableList(['Orders', 'customers'], profile);
    expect(list).toEqual(['customers', 'orders', 'Orders']);
    expect(tableProfile(profile, 'Orders')).toBe(tableProfile(profile, 'orders'));
    expect(tableProfile(profile, 'customers')).toBeNull();
  });

  it('selects the first pinned table in list order, else the first', () => {
    expect(defaultTable(['a', 'b', 'c'], new Set(['c', 'b']))).toBe('b');
    expect(defaultTable(['a', 'b'], new Set(['zzz']))).toBe('a');
    expect(defaultTable([], new Set())).toBeNull();
  });

  it('counts the statistics of a table', () => {
    expect(tableStats(profile!.tables[0])).toMatchObject({ columns: 3, metrics: 1, timeCols: 1, idCands: 1, withNulls: 2 });
  });

  it.each<[unknown, string[]]>([
    [[{ name: 'nl_pipeline_pinned_tables', payload: '["a","b"]' }], ['a', 'b']],
    [[{ name: 'nl_pipeline_pinned_tables', payload: '{"tables":["c",1]}' }], ['c']],
    [[{ name: 'nl_pipeline_pinned_tables', payload: '{oops' }], []],
    [[{ name: 'other', payload: '["a"]' }], []],
    [undefined, []],
  ])('pins from %j', (prefs, want) => expect([...parsePinned(prefs)]).toEqual(want));

  it.each([
    ['', false],
    ['{}', false],
    ['{"engine_kind":"duckdb"}', false],
    ['{"tables":[]}', true],
  ])('schema text %j qualifies: %s', (text, want) => expect(schemaQualifies(text)).toBe(want));

  it('asks about a column of the table, or of this dataset', () => {
    expect(askPrompt('amount', 'sales')).toBe('Tell me about the amount column in sales.');
    expect(askPrompt('amount', null)).toBe('Tell me about the amount column in this dataset.');
  });
});

describe('sample note', () => {
  it.each<[number | null, string | null]>([
    [1_200_000, 'from a 1,000-row sample'],
    [null, 'from a sample of up to 1,000 rows'],
    [1000, null],
    [12, null],
  ])('%s rows', (rows, want) => expect(sampleNote(rows)).toBe(want));
});
