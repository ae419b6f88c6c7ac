import { describe, expect, it } from 'vitest';
import { distinguishablePoints, drawOption, echarts, forLargeData, LARGE_SERIES_POINTS, packedPoints, type Resolution } from './echarts';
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
    // Bulk-drawn points are handed over packed; a line's as they were.
    if (type === 'line') expect(drawn.series[0].data).toBe(option.series[0].data);
    else expect(drawn.series[0].data).toEqual(Float64Array.from(option.series[0].data.flat()));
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

type Chart = ReturnType<typeof echarts.init>;
// The library's own tooltip markup, to read a point's tooltip as the page shows it (the module ships no types).
const TOOLTIP_MARKUP: string = 'echarts/lib/component/tooltip/tooltipMarkup.js';
const { buildTooltipMarkup, TooltipMarkupStyleCreator } = (await import(TOOLTIP_MARKUP)) as {
  buildTooltipMarkup(fragment: never, styles: unknown, mode: 'html', order: string, utc: boolean, textStyle: never): unknown;
  TooltipMarkupStyleCreator: new () => unknown;
};
type SeriesList = Array<Record<string, unknown>>;

// What an analyst sees of a drawn option: the picture, and the tooltip of some points.
function seen(option: object, tipAt: number[]): { svg: string; tips: string[] } {
  const chart: Chart = echarts.init(null, undefined, { renderer: 'svg', ssr: true, width: 640, height: 300 });
  try {
    chart.setOption(option as never, { notMerge: true });
    // Element class names count up across charts; the picture is the rest.
    const svg = chart.renderToSVGString().replace(/zr\d+-(cls|c)(\d+|-\d+)/g, 'id');
    const model = (chart as unknown as { getModel(): { getSeries(): Array<{ formatTooltip(i: number, multiple: boolean, trigger: string): unknown }> } }).getModel();
    const tips = model.getSeries().flatMap((s) =>
      tipAt.map((i) => {
        const markup = buildTooltipMarkup(s.formatTooltip(i, false, 'item') as never, new TooltipMarkupStyleCreator(), 'html', 'seriesDesc', false, {} as never);
        return String((markup as { valueOf(): unknown } | string).valueOf());
      }),
    );
    return { svg, tips };
  } finally {
    chart.dispose();
  }
}

describe('packed points of bulk-drawn series', () => {
  const n = LARGE_SERIES_POINTS + 1000;
  const rows = Array.from({ length: n }, (_, i) => [`row ${i}`, i, i % 9 === 0 ? null : (i * 37) % 101, (i * 7) % 13]);
  const result: QueryResult = { columns: ['label', 'n', 'value', 'other'], rows, row_count: n };

  it.each([
    // chart type, axis choice: each draws differently from the packed points
    ['scatter', { x: 'label', y: ['value', 'other'] }],
    ['scatter', { x: 'n', y: ['value'] }],
    ['bar', { x: 'label', y: ['value'] }],
    ['horizontal-bar', { x: 'label', y: ['value'] }],
    ['stacked-bar', { x: 'label', y: ['value', 'other'] }],
  ])('a %s drawn from packed points looks and reads as one drawn from the rows (%o)', (type, axis) => {
    const plan = planChart(result, { chartType: type, axis, profile: profileResult(result) });
    expect(plan.kind).toBe('chart');
    const option = (plan as unknown as { option: { series: SeriesList } }).option;
    const drawn = forLargeData(option) as { series: SeriesList };
    expect(drawn.series.every((s) => s.data instanceof Float64Array)).toBe(true);
    // The same bulk drawing with the points as the rows gave them.
    const unpacked = { ...drawn, series: drawn.series.map((s, i) => ({ ...s, data: option.series[i].data, dimensions: undefined })) };
    const tipAt = [0, 1, 9, n - 1];
    const packed = seen(drawn, tipAt);
    const plain = seen(unpacked, tipAt);
    expect(packed.svg).toBe(plain.svg);
    expect(packed.tips).toEqual(plain.tips);
    // The tooltips name the real row and show its value, a missing one as "-".
    expect(packed.tips.join('\n')).toMatch(type === 'scatter' && axis.x === 'n' ? /9.*-/ : /row 9[^]*-/);
  });

  it.each([
    ['bare values along a category x axis', [1, null, 3], 'x', [0, 1, 1, NaN, 2, 3]],
    ['bare values along a category y axis', [1, null], 'y', [1, 0, NaN, 1]],
    ['pairs', [[1, 2], [null, 4]], null, [1, 2, NaN, 4]],
  ] as const)('packs %s', (_label, data, categoryOn, flat) => {
    expect(Array.from(packedPoints(data as unknown as unknown[], categoryOn)!)).toEqual(flat);
  });

  it.each([
    ['an item with its own options', [1, { value: 2, itemStyle: { color: 'red' } }], 'x'],
    ['a text value', [1, '2'], 'x'],
    ['a triple', [[1, 2, 3]], null],
    ['bare values without a category axis', [1, 2], null],
  ] as const)('leaves %s as it is', (_label, data, categoryOn) => {
    expect(packedPoints(data as unknown as unknown[], categoryOn)).toBeNull();
    const option = { xAxis: { type: categoryOn === 'x' ? 'category' : 'value' }, yAxis: { type: 'value' }, series: [{ type: 'bar', data: [...data, ...Array(LARGE_SERIES_POINTS).fill(1)] }] };
    expect((forLargeData(option) as { series: SeriesList }).series[0].data).toBe(option.series[0].data);
  });
});

describe('a large scatter thinned to the points the screen can tell apart', () => {
  const pack = (ys: ArrayLike<number>) => Float64Array.from(Array.from(ys).flatMap((y, i) => [i, y]));
  const pairs = (p: Float64Array) => Array.from({ length: p.length / 2 }, (_, i) => [p[2 * i], p[2 * i + 1]] as const);
  // The same cells as distinguishablePoints cuts, to check what it kept.
  const cells = (given: Float64Array, at: Resolution) => {
    const ps = pairs(given).filter(([x, y]) => x === x && y === y);
    const xs = ps.map((q) => q[0]);
    const ys = ps.map((q) => q[1]);
    const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
    const col = (x: number) => Math.min(at.width - 1, Math.floor(x1 > x0 ? (x - x0) * (at.width / (x1 - x0)) : 0));
    const row = (y: number) => Math.min(at.height - 1, Math.floor(y1 > y0 ? (y - y0) * (at.height / (y1 - y0)) : 0));
    return { ps, col, row };
  };
  const noise = (i: number) => ((i * 2654435761) % 1000) / 10;

  it.each([
    ['a rising line', pack(Array.from({ length: 20_000 }, (_, i) => i)), { width: 100, height: 50 }],
    ['seven levels', pack(Array.from({ length: 20_000 }, (_, i) => i % 7)), { width: 120, height: 40 }],
    ['noise', pack(Array.from({ length: 20_000 }, (_, i) => noise(i))), { width: 64, height: 64 }],
    ['a wave with gaps', pack(Array.from({ length: 20_000 }, (_, i) => (i % 97 === 0 ? NaN : Math.sin(i / 300) * 1e6))), { width: 200, height: 80 }],
    ['a flat line', pack(Array.from({ length: 5_000 }, () => 3)), { width: 50, height: 50 }],
    ['points in no order along x', Float64Array.from(Array.from({ length: 20_000 }, (_, i) => [noise(i * 7 + 3) * 1.37, noise(i)]).flat()), { width: 90, height: 60 }],
    ['values at one x', Float64Array.from(Array.from({ length: 5_000 }, (_, i) => [7, i % 13]).flat()), { width: 50, height: 50 }],
  ] as const)('%s keeps every occupied pixel, each column\'s extremes, both ends and the x extent, as true points in order', (_label, given, at) => {
    const kept = distinguishablePoints(given, at);
    const { ps, col, row } = cells(given, at);
    const out = pairs(kept);
    expect(out.length).toBeLessThan(ps.length);
    // Every kept point is a given point, in the given order.
    let from = 0;
    for (const [x, y] of out) {
      while (from < ps.length && !(ps[from][0] === x && ps[from][1] === y)) from++;
      expect(from).toBeLessThan(ps.length);
      from++;
    }
    const key = ([x, y]: readonly [number, number]) => `${col(x)}:${row(y)}`;
    expect(new Set(out.map(key))).toEqual(new Set(ps.map(key)));
    const extremes = (list: ReadonlyArray<readonly [number, number]>) => {
      const m = new Map<number, [number, number]>();
      for (const [x, y] of list) {
        const e = m.get(col(x)) ?? [Infinity, -Infinity];
        m.set(col(x), [Math.min(e[0], y), Math.max(e[1], y)]);
      }
      return m;
    };
    expect(extremes(out)).toEqual(extremes(ps));
    const xs = (list: ReadonlyArray<readonly [number, number]>) => [Math.min(...list.map((q) => q[0])), Math.max(...list.map((q) => q[0]))];
    expect(xs(out)).toEqual(xs(ps));
    expect(out[0]).toEqual(ps[0]);
    expect(out[out.length - 1]).toEqual(ps[ps.length - 1]);
  });

  it('hands back points that are already apart as they are', () => {
    const sparse = pack([1, 5, 2, 8]);
    expect(distinguishablePoints(sparse, { width: 100, height: 100 })).toBe(sparse);
  });

  const bigScatter = (extra: Record<string, unknown> = {}) => ({
    xAxis: { type: 'category' },
    yAxis: { type: 'value' },
    series: [{ type: 'scatter', data: Array.from({ length: 50_000 }, (_, i) => i % 5) }],
    ...extra,
  });
  const drawnLength = (option: object, at: Resolution | null) => ((forLargeData(option, at) as { series: SeriesList }).series[0].data as Float64Array).length / 2;

  it.each([
    // 1,000 columns of five levels each, and the last point (the first of its cell is kept already).
    ['a scatter on a screen', 5001, bigScatter(), { width: 1000, height: 500 }],
    ['a scatter drawn with no screen known', 50_000, bigScatter(), null],
    ['a scatter that can be zoomed', 50_000, bigScatter({ dataZoom: [{ type: 'inside' }] }), { width: 1000, height: 500 }],
    ['bars', 50_000, { ...bigScatter(), series: [{ type: 'bar', data: Array.from({ length: 50_000 }, (_, i) => i % 5) }] }, { width: 1000, height: 500 }],
  ] as const)('%s is handed %i points', (_label, count, option, at) => {
    expect(drawnLength(option, at)).toBe(count);
  });
});
