import { describe, expect, it } from 'vitest';
import { canonicalType, CHART_GROUPS, CHART_TYPES, isKnownType, TYPE_ORDER } from './registry';

describe('canonical chart type', () => {
  it.each([
    ['bar', 'bar'],
    ['vertical-bar', 'bar'],
    ['kpi', 'big-number'],
    ['BigNumber', 'big-number'],
    ['donut', 'doughnut'],
    ['  HBar  ', 'horizontal-bar'],
    ['bar-horizontal', 'horizontal-bar'],
    ['ts-line', 'time-series-line'],
    ['timeseries-scatter', 'time-series-scatter'],
    ['effect_scatter', 'effect-scatter'],
    ['k-line', 'candlestick'],
    ['box-plot', 'boxplot'],
    ['parallel_coordinates', 'parallel'],
    ['network', 'graph'],
    ['choropleth', 'map'],
    ['forecast', 'forecast-band'],
    ['pivot', 'pivot-table'],
    ['big-number-trendline', 'big-number-trendline'],
    ['sparkline', 'bar'],
    ['', 'bar'],
    ['   ', 'bar'],
  ])('%j -> %s', (text, id) => {
    expect(canonicalType(text)).toBe(id);
  });

  it('reads a missing or non-text type as bar', () => {
    expect(canonicalType(undefined)).toBe('bar');
    expect(canonicalType(null)).toBe('bar');
    expect(canonicalType(42)).toBe('bar');
    expect(isKnownType('sparkline')).toBe(false);
    expect(isKnownType('Donut')).toBe(true);
  });
});

describe('registry and groups', () => {
  it('has 34 types, each in exactly one group, in group order', () => {
    expect(CHART_TYPES).toHaveLength(34);
    const grouped = CHART_GROUPS.flatMap((g) => g.types);
    expect(grouped).toHaveLength(34);
    expect(new Set(grouped)).toEqual(new Set(CHART_TYPES.map((t) => t.id)));
    expect(TYPE_ORDER).toEqual(grouped);
    expect(CHART_GROUPS.map((g) => g.label)).toEqual(['Basic', 'Statistical', 'Hierarchy & flow', 'Geo', 'Other', 'Tables & KPIs']);
  });

  it('has no alias that shadows another identifier', () => {
    const ids = new Set(CHART_TYPES.map((t) => t.id));
    const aliases = CHART_TYPES.flatMap((t) => t.aliases);
    expect(aliases.filter((a) => ids.has(a))).toEqual([]);
    expect(new Set(aliases).size).toBe(aliases.length);
  });
});
