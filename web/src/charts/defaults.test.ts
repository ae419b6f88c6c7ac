// What an analyst sees first for a result, by its shape: the type the Ask
// view picks, the columns drawn as measures and the series drawn.
import { describe, expect, it } from 'vitest';
import { planChart } from './build';
import { profileResult, type QueryResult } from './profile';
import { allowedTypes } from './rules';

const r = (columns: string[], rows: unknown[][]): QueryResult => ({ columns, rows, row_count: rows.length });
const weeks = ['2026-01-05', '2026-01-12', '2026-01-19', '2026-01-26'];

/** The default type and, drawn with it, the series names (one per line or bar set). */
function firstChart(res: QueryResult) {
  const profile = profileResult(res);
  const type = allowedTypes(res, profile).defaultType;
  const plan = planChart(res, { chartType: type, profile });
  const series = plan.kind === 'chart' ? ((plan.option.series as Array<{ name?: string }>) ?? []).map((s) => s.name) : [];
  return { type, series, metrics: profile!.columns.filter((c) => c.role === 'metric').map((c) => c.name) };
}

describe('chart defaults by the shape of the result', () => {
  it.each([
    {
      what: 'a category and one measure: bars',
      res: r(['region', 'revenue'], [['south', 32], ['north', 10], ['east', 7]]),
      type: 'bar',
      series: ['revenue'],
      metrics: ['revenue'],
    },
    {
      what: 'a category, its rank and one measure: the rank is no measure',
      res: r(['rank', 'region', 'revenue'], [[1, 'south', 32], [2, 'north', 10], [3, 'east', 7]]),
      type: 'bar',
      series: ['revenue'],
      metrics: ['revenue'],
    },
    {
      what: 'ids beside the measure are never plotted',
      res: r(['customer_id', 'name', 'orders'], [[101, 'Ann', 4], [102, 'Bo', 9], [103, 'Cy', 2]]),
      type: 'bar',
      series: ['orders'],
      metrics: ['orders'],
    },
    {
      what: 'time, a category and one measure: one line per category',
      res: r(
        ['week', 'region', 'revenue'],
        weeks.flatMap((w, i) => [
          [w, 'north', 10 + i],
          [w, 'south', 30 + i],
        ]),
      ),
      type: 'time-series-line',
      series: ['north', 'south'],
      metrics: ['revenue'],
    },
    {
      what: 'a category before the time column still splits by category',
      res: r(
        ['region', 'week', 'revenue'],
        weeks.flatMap((w, i) => [
          ['north', w, 10 + i],
          ['south', w, 30 + i],
        ]),
      ),
      type: 'time-series-line',
      series: ['north', 'south'],
      metrics: ['revenue'],
    },
  ])('$what', ({ res, type, series, metrics }) => {
    const got = firstChart(res);
    expect(got.type).toBe(type);
    expect(got.metrics).toEqual(metrics);
    expect(got.series).toEqual(series);
  });
});
