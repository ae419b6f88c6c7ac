import { describe, expect, it } from 'vitest';
import type { Widget } from './document';
import { DEFAULT_LAYOUT } from './document';
import { applyLayout, cardShadow, gridItems, isAccentColor, layoutNumber, sameLayout, styleHint, visibleWidgets, widgetSummary, withLoadedGeoJson } from './canvasLogic';

const w = (id: string, over: Partial<Widget> = {}): Widget => ({ id, sql: '', chartType: 'bar', title: id, loading: false, error: null, styleOverrides: {}, ...over });
const table = (rows: unknown[][]) => ({ columns: ['Region', 'n'], rows, row_count: rows.length });

describe('cross-filter and failed-only', () => {
  const ws = [w('a', { queryResult: table([['North', 1], ['south', 2], ['NORTHEAST', 3]]) }), w('b', { error: 'x', queryResult: { columns: ['other'], rows: [[1]], row_count: 1 } })];
  it.each<[string, 'all' | 'failed', string, string, number[]]>([
    ['narrows the widget with the column (case-insensitive)', 'all', 'region', ' north ', [2, 1]],
    ['an unknown column changes nothing', 'all', 'nope', 'north', [3, 1]],
    ['an empty contains text is off', 'all', 'region', '  ', [3, 1]],
    ['failed mode keeps failed widgets only', 'failed', '', '', [1]],
  ])('%s', (_n, mode, column, contains, counts) => {
    expect(visibleWidgets(ws, mode, { column, contains }).map((x) => x.queryResult!.row_count)).toEqual(counts);
  });
  it('counts the unfiltered list', () => {
    expect(widgetSummary([...ws, w('c', { chartType: 'table', loading: true })])).toEqual({ total: 3, loading: 1, errors: 1, charts: 2, rows: 4 });
  });
});

describe('grid', () => {
  it('places widgets without a position by index and records only moves', () => {
    const ws = [w('a'), w('b'), w('c')];
    expect(gridItems(ws, DEFAULT_LAYOUT).map(({ i, x, y }) => [i, x, y])).toEqual([['a', 0, 0], ['b', 1, 0], ['c', 0, 1]]);
    expect(applyLayout(ws, gridItems(ws, DEFAULT_LAYOUT), DEFAULT_LAYOUT)).toBe(ws);
    const moved = applyLayout(ws, [{ i: 'c', x: 1, y: 1, w: 1, h: 2 }], DEFAULT_LAYOUT);
    expect(moved.map((x) => x.gridPosition)).toEqual([undefined, undefined, { x: 1, y: 1, w: 1, h: 2 }]);
  });
});

describe('style', () => {
  it.each<[number, number, string | null]>([
    [3, 4, 'Try style profile: High Contrast Analytics for table-heavy dashboards.'],
    [2, 4, null],
  ])('%i table widgets of %i', (tables, n, hint) => {
    const ws = Array.from({ length: n }, (_, i) => w(`w${i}`, { chartType: i < tables ? 'table' : 'bar' }));
    expect(styleHint(ws, 'light', 'pastel')).toBe(hint);
  });
  it('suggests Night Ops in dark mode with the default palette', () => {
    expect(styleHint([w('a')], 'dark', 'default')).toBe('Try style profile: Night Ops for stronger dark-mode chart contrast.');
    expect(styleHint([], 'dark', 'default')).toBeNull();
  });
  it.each([
    ['#12', false],
    ['#123', true],
    ['#112233', true],
    ['112233', false],
    ['#11223g', false],
  ])('accent %s', (v, ok) => expect(isAccentColor(v as string)).toBe(ok));
  it('draws shadows by intensity and mode', () => {
    expect(cardShadow(0, 'dark')).toBe('none');
    expect(cardShadow(2, 'dark')).toBe('0px 12px 28px rgba(0,0,0,0.36)');
    expect(cardShadow(9, 'light')).toBe('0px 18px 32px rgba(15,23,42,0.20)');
  });
  it('reads advanced numbers with their minimum', () => {
    expect([layoutNumber('', 4), layoutNumber('2', 4), layoutNumber('24', 4)]).toEqual([4, 4, 24]);
  });
});

describe('layout comparison', () => {
  it('takes a copy with the same numbers as the same layout', () => {
    expect(sameLayout(DEFAULT_LAYOUT, { ...DEFAULT_LAYOUT })).toBe(true);
  });
  // Every setting the cards draw with must count: one left out would keep the cards as they were.
  it.each(Object.entries({ columns: 3, gap: 20, cardRadius: 4, shadowIntensity: 0, headerDensity: 'compact' }))('tells a changed %s', (key, value) => {
    expect(sameLayout(DEFAULT_LAYOUT, { ...DEFAULT_LAYOUT, [key]: value })).toBe(false);
  });
});

describe('a GeoJSON file that finishes reading in the widget editor', () => {
  const geo = '{"type":"FeatureCollection","features":[]}';
  it('keeps what was edited while it was read, the map name included', () => {
    const edited = w('m', { chartType: 'map', title: 'Renamed while loading', geo: { mapName: 'regions', geoJson: 'old' } });
    expect(withLoadedGeoJson(edited, 'm', geo)).toEqual({ ...edited, geo: { mapName: 'regions', geoJson: geo } });
    expect(withLoadedGeoJson(w('m', { chartType: 'map' }), 'm', geo)?.geo).toEqual({ mapName: 'custom', geoJson: geo });
  });
  it.each<[string, Widget | null]>([
    ['the editor moved to another widget', w('other', { chartType: 'map' })],
    ['the editor closed', null],
  ])('changes nothing once %s', (_n, current) => {
    expect(withLoadedGeoJson(current, 'm', geo)).toBe(current);
  });
});
