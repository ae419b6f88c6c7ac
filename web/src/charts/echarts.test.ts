import { describe, expect, it } from 'vitest';
import { drawOption, echarts, forLargeData, LARGE_SERIES_POINTS } from './echarts';
import { planChart } from './build';
import { profileResult, type QueryResult } from './profile';

const points = (n: number) => Array.from({ length: n }, (_, i) => [i, i * 2]);

describe('large series', () => {
  it.each([
    // type, points, what the drawn series gains
    ['scatter', LARGE_SERIES_POINTS + 1, { large: true, largeThreshold: LARGE_SERIES_POINTS }],
    ['bar', 50_000, { large: true, largeThreshold: LARGE_SERIES_POINTS }],
    ['line', 50_000, { sampling: 'lttb', showSymbol: false }],
  ])('%s of %i points is drawn in bulk, without animation', (type, n, gained) => {
    const option = { xAxis: {}, series: [{ type, data: points(n), name: 'kept' }] };
    const drawn = forLargeData(option) as { animation?: boolean; series: Array<Record<string, unknown>> };
    expect(drawn.series[0]).toMatchObject({ type, name: 'kept', ...gained });
    expect(drawn.series[0].data).toBe(option.series[0].data);
    expect(drawn.animation).toBe(false);
    // The caller's description is left as it was.
    expect(option.series[0]).not.toHaveProperty('large');
    expect(option).not.toHaveProperty('animation');
  });

  it.each([
    ['a small scatter', { series: [{ type: 'scatter', data: points(LARGE_SERIES_POINTS) }] }],
    ['a large pie (no bulk form)', { series: [{ type: 'pie', data: points(10_000) }] }],
    ['no series', { title: { text: 'x' } }],
  ])('%s is drawn as described', (_label, option) => {
    expect(forLargeData(option)).toBe(option);
  });

  it('keeps a single series object a single object, and marks only the large ones of several', () => {
    const one = forLargeData({ series: { type: 'bar', data: points(5000) } }) as { series: Record<string, unknown> };
    expect(one.series).toMatchObject({ type: 'bar', large: true });
    const many = forLargeData({ series: [{ type: 'bar', data: points(10) }, { type: 'scatter', data: points(5000) }] }) as { series: Array<Record<string, unknown>> };
    expect(many.series[0]).not.toHaveProperty('large');
    expect(many.series[1]).toMatchObject({ large: true });
  });

  it('draws a 20,000-row scatter through the library', () => {
    const rows = Array.from({ length: 20_000 }, (_, i) => [i, (i * 37) % 1000]);
    const result: QueryResult = { columns: ['n', 'value'], rows, row_count: rows.length };
    const plan = planChart(result, { chartType: 'scatter', profile: profileResult(result) });
    expect(plan.kind).toBe('chart');
    const chart = echarts.init(null, undefined, { renderer: 'svg', ssr: true, width: 480, height: 300 });
    try {
      expect(drawOption(chart, (plan as { option: object }).option)).toBeNull();
      // Drawn as one batched shape rather than a circle per point.
      const svg = chart.renderToSVGString();
      expect((svg.match(/<path/g) ?? []).length).toBeLessThan(500);
    } finally {
      chart.dispose();
    }
  });
});
