import { describe, expect, it } from 'vitest';
import { isTimeText, profileResult, resultSignature, type QueryResult } from './profile';
import { suggestChart } from './rules';

const r = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length });
const months = Array.from({ length: 12 }, (_, i) => [`2024-${String(i + 1).padStart(2, '0')}-01`, 100 + i]);

describe('profiling', () => {
  it('finds a time series from date texts', () => {
    const p = profileResult(r(['month', 'revenue'], months))!;
    expect(p.timestampColumn).toBe('month');
    expect(p.primaryMetric).toBe('revenue');
    expect(p.primaryDimension).toBe('month');
    expect(p.isTimeseries).toBe(true);
    expect(p.columns.map((c) => c.role)).toEqual(['timestamp', 'metric']);
  });

  it('needs three rows for a time series', () => {
    expect(profileResult(r(['month', 'revenue'], months.slice(0, 2)))!.isTimeseries).toBe(false);
  });

  it.each([
    // name, values, expected role
    ['year', [2021, 2022, 2023], 'timestamp'],
    ['order date', ['x', 'y', 'z'], 'timestamp'],
    ['ts', [1, 2, 3], 'timestamp'],
    ['created_date', ['x', 'y', 'z'], 'dimension'],
    ['created_date', ['2024-05-01', '2024-05-02', 'x'], 'timestamp'],
    ['yearly', [1, 2, 3], 'metric'],
    ['amount', ['1.5', 2, '3e2'], 'metric'],
    ['flag', [true, false, true], 'dimension'],
    ['mixed', [1, 'a', 2], 'dimension'],
  ])('column %j holding %j is a %s', (name, values, role) => {
    const p = profileResult(r([name as string], (values as unknown[]).map((v) => [v])))!;
    expect(p.columns[0].role).toBe(role);
  });

  // The core writes dates, date-times and times of day as texts; a neutral
  // column name leaves the values alone to decide.
  it.each([
    ['DATE', ['2024-01-01', '2024-01-02', '2024-01-03']],
    ['TIMESTAMP', ['2024-01-01 00:00:00', '2024-01-01 06:30:00.5', '2024-01-02 00:00:00']],
    ['TIMESTAMP with micros', ['2024-01-01 00:00:00.123456', '2024-01-01 00:00:01.000001', '2024-01-01 00:00:02']],
    ['TIMESTAMPTZ', ['2024-01-01 00:00:00+00:00', '2024-01-01 01:00:00-05:30', '2024-01-01 02:00:00+01:00']],
    ['ISO with T and Z', ['2024-01-01T00:00:00Z', '2024-01-01T01:00:00Z', '2024-01-01T02:00:00Z']],
    ['TIME', ['08:00:00', '12:30:15', '23:59:59.999999']],
  ])('a %s text column is the time axis, never a measure', (_kind, values) => {
    const rows = (values as string[]).map((v, i) => [v, 10 * (i + 1)]);
    const p = profileResult(r(['c', 'v'], [[null, 0], ...rows]))!;
    expect(p.columns.map((c) => c.role)).toEqual(['timestamp', 'metric']);
    expect(p.timestampColumn).toBe('c');
    expect(p.primaryMetric).toBe('v');
    expect(p.isTimeseries).toBe(true);
    expect(['area', 'line']).toContain(suggestChart(p).primary);
  });

  it.each([
    ['2024-01-01', true],
    ['2024-01-01 10:00:00', true],
    ['10:00:00', true],
    ['10:00:00.25', true],
    ['10:00', false],
    ['1:00:00', false],
    ['20240101', false],
    ['12', false],
    [20240101, false],
    [null, false],
  ])('time text %j → %s', (v, expected) => {
    expect(isTimeText(v)).toBe(expected);
  });

  it('counts nulls, numbers and distinct texts per column', () => {
    const p = profileResult(r(['a', 'b'], [[1, 'x'], [null, 'x'], [2, undefined], ['', 'y']]))!;
    expect(p.columns[0]).toMatchObject({ numericCount: 2, nonNumericCount: 1, nullCount: 1, distinctCount: 3 });
    expect(p.columns[1]).toMatchObject({ numericCount: 0, nonNumericCount: 3, nullCount: 1, distinctCount: 2 });
  });

  it('marks a column with more than 50 distinct texts as unknown and picks dimensions after metrics', () => {
    const rows = Array.from({ length: 60 }, (_, i) => [`id${i}`, i, i % 3 === 0 ? 'a' : 'b']);
    const p = profileResult(r(['id', 'value', 'kind'], rows))!;
    expect(p.columns.map((c) => c.role)).toEqual(['unknown', 'metric', 'dimension']);
    expect(p.primaryDimension).toBe('kind');
    expect(p.timestampColumn).toBeNull();
  });

  it('falls back to the first column as primary dimension', () => {
    const p = profileResult(r(['x', 'y'], [[1, 2]]))!;
    expect(p.primaryMetric).toBe('x');
    expect(p.primaryDimension).toBe('x');
  });

  it('gives no profile without column or row lists', () => {
    expect(profileResult(null)).toBeNull();
    expect(profileResult({ columns: ['a'] } as never)).toBeNull();
    expect(profileResult({ rows: [] } as never)).toBeNull();
    expect(profileResult(r([], []))).toMatchObject({ rowCount: 0, columnCount: 0, primaryDimension: null });
  });

  it.each([
    // cells, distinct count: cells count by their text, whatever their type
    [[1, 2, 2, 3], 3],
    [[1, '1', 1.5, '1.5'], 2],
    [[1, '1.0'], 2],
    [[0, -0, '0'], 1],
    [['a', 'b', 'a', null], 2],
    [[true, 'true', 1], 2],
    [[3, 1, 2, 1, 3, -0, 0], 4],
    [[NaN, NaN, 'NaN', Infinity], 2],
  ])('counts %j as %i distinct cells', (cells, count) => {
    const p = profileResult(r(['v'], (cells as unknown[]).map((v) => [v])))!;
    expect(p.columns[0].distinctCount).toBe(count);
  });

  it('profiles one result once, and afresh when its rows were replaced or grew', () => {
    const result = r(['region', 'amount'], [['north', 1], ['south', 2]]);
    const first = profileResult(result)!;
    expect(profileResult(result)).toBe(first);
    // A copy with the same lists is another result: profiled on its own, to the same figures.
    expect(profileResult({ ...result })).toEqual(first);
    result.rows.push(['east', 3]);
    expect(profileResult(result)!.rowCount).toBe(3);
    result.rows = [['north', 'n/a']];
    expect(profileResult(result)!.columns.map((c) => c.role)).toEqual(['dimension', 'dimension']);
    result.columns = ['day', 'amount'];
    expect(profileResult(result)!.timestampColumn).toBe('day');
  });
});

describe('result signature', () => {
  it('joins column names with NUL and prefers row_count', () => {
    expect(resultSignature({ columns: ['a', 'b'], rows: [[1, 2]], row_count: 7 })).toBe('a\u0000b::7');
    expect(resultSignature({ columns: ['a'], rows: [[1], [2]] } as never)).toBe('a::2');
    expect(resultSignature({ columns: ['a,b'], rows: [], row_count: 0 })).not.toBe(resultSignature({ columns: ['a', 'b'], rows: [], row_count: 0 }));
  });
});
