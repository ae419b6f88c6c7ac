// What the canvas computes from its widgets and settings: the summary bar,
// the filters, the grid layout, the card shadow and the style hints.

import { cellText } from '../charts/profile';
import type { GridPosition, LayoutSettings, StyleSettings, Widget } from './document';

export interface WidgetSummary {
  total: number;
  loading: number;
  errors: number;
  charts: number;
  rows: number;
}

/** The same layout numbers, whichever objects hold them. */
export function sameLayout(a: LayoutSettings, b: LayoutSettings): boolean {
  if (a === b) return true;
  const keys = Object.keys(a) as Array<keyof LayoutSettings>;
  return keys.length === Object.keys(b).length && keys.every((k) => Object.is(a[k], b[k]));
}

export function widgetSummary(widgets: readonly Widget[]): WidgetSummary {
  return {
    total: widgets.length,
    loading: widgets.filter((w) => w.loading).length,
    errors: widgets.filter((w) => w.error).length,
    charts: widgets.filter((w) => !w.chartType.includes('table')).length,
    rows: widgets.reduce((n, w) => n + (typeof w.queryResult?.row_count === 'number' ? w.queryResult.row_count : 0), 0),
  };
}

export interface CrossFilter {
  column: string;
  contains: string;
}

/** The widgets in view: failed ones only in "failed" mode, table rows narrowed by the cross-filter. */
export function visibleWidgets(widgets: readonly Widget[], mode: 'all' | 'failed', filter: CrossFilter): Widget[] {
  const kept = mode === 'failed' ? widgets.filter((w) => w.error) : [...widgets];
  const column = filter.column.trim().toLowerCase();
  const needle = filter.contains.trim().toLowerCase();
  if (!column || !needle) return kept;
  return kept.map((w) => {
    const r = w.queryResult;
    if (!r || !Array.isArray(r.columns)) return w;
    const idx = r.columns.findIndex((c) => String(c).toLowerCase() === column);
    if (idx < 0) return w;
    const rows = r.rows.filter((row) => cellText((row as unknown[])[idx]).toLowerCase().includes(needle));
    return { ...w, queryResult: { ...r, rows, row_count: rows.length } };
  });
}

export function gridColumns(layout: LayoutSettings): number {
  return Math.max(1, Math.floor(layout.columns) || 1);
}

export function rowHeight(layout: LayoutSettings): number {
  return layout.headerDensity === 'compact' ? 360 : 430;
}

export function gridMargin(layout: LayoutSettings): number {
  return Math.max(8, layout.headerDensity === 'compact' ? layout.gap - 4 : layout.gap);
}

export interface GridItem extends GridPosition {
  i: string;
  minW: number;
  minH: number;
}

export function gridItems(widgets: readonly Widget[], layout: LayoutSettings): GridItem[] {
  const cols = gridColumns(layout);
  return widgets.map((w, index) => {
    const p = w.gridPosition ?? { x: index % cols, y: Math.floor(index / cols), w: 1, h: 1 };
    return { i: w.id, x: p.x, y: p.y, w: Math.max(1, p.w), h: Math.max(1, p.h), minW: 1, minH: 1 };
  });
}

/** The widgets with the new positions of those that moved; the same list when nothing moved. */
export function applyLayout(widgets: Widget[], items: ReadonlyArray<GridPosition & { i: string }>, layout: LayoutSettings): Widget[] {
  const before = new Map(gridItems(widgets, layout).map((g) => [g.i, g]));
  let changed = false;
  const next = widgets.map((w) => {
    const item = items.find((g) => g.i === w.id);
    const old = before.get(w.id);
    if (!item || !old) return w;
    if (item.x === old.x && item.y === old.y && item.w === old.w && item.h === old.h) return w;
    changed = true;
    return { ...w, gridPosition: { x: item.x, y: item.y, w: item.w, h: item.h } };
  });
  return changed ? next : widgets;
}

export function cardShadow(intensity: number, mode: string): string {
  const i = Math.min(4, Math.max(0, Math.floor(intensity)));
  if (i === 0) return 'none';
  return mode === 'dark'
    ? `0px ${6 + 3 * i}px ${18 + 5 * i}px rgba(0,0,0,${(0.26 + 0.05 * i).toFixed(2)})`
    : `0px ${6 + 3 * i}px ${16 + 4 * i}px rgba(15,23,42,${(0.08 + 0.03 * i).toFixed(2)})`;
}

export function styleHint(widgets: readonly Widget[], mode: string, palette: string): string | null {
  if (widgets.length === 0) return null;
  const tables = widgets.filter((w) => w.chartType.includes('table')).length;
  if (tables > Math.floor(0.6 * widgets.length)) return 'Try style profile: High Contrast Analytics for table-heavy dashboards.';
  if (mode === 'dark' && palette === 'default') return 'Try style profile: Night Ops for stronger dark-mode chart contrast.';
  return null;
}

export const ACCENT_ERROR = 'Use #RRGGBB';
export const isAccentColor = (v: string) => /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(v);

export interface Preset {
  label: string;
  mode: 'dark' | 'light';
  palette: string;
  shadowIntensity: number;
  cardRadius: number;
  headerDensity: 'compact' | 'comfortable';
}

export const PRESETS: readonly Preset[] = [
  { label: 'Night Ops', mode: 'dark', palette: 'dark', shadowIntensity: 3, cardRadius: 14, headerDensity: 'comfortable' },
  { label: 'Clean BI', mode: 'light', palette: 'pastel', shadowIntensity: 1, cardRadius: 12, headerDensity: 'comfortable' },
  { label: 'Neon Korvu', mode: 'dark', palette: 'vibrant', shadowIntensity: 2, cardRadius: 10, headerDensity: 'compact' },
  { label: 'High Contrast', mode: 'dark', palette: 'default', shadowIntensity: 2, cardRadius: 12, headerDensity: 'compact' },
];

export function applyPreset(style: StyleSettings, p: Preset): StyleSettings {
  return {
    ...style,
    themeMode: p.mode,
    palette: p.palette,
    adaptiveMode: 'off',
    layout: { ...style.layout, shadowIntensity: p.shadowIntensity, cardRadius: p.cardRadius, headerDensity: p.headerDensity },
  };
}

/** An advanced layout number as typed: blank or below the minimum counts as the minimum. */
export function layoutNumber(text: string, min: number): number {
  const n = Math.floor(Number(text));
  return text.trim() === '' || !Number.isFinite(n) || n < min ? min : n;
}

export const drillPrompt = (title: string, dimension: string, value: string) =>
  `Drill down into ${title} where ${dimension} is '${value}' and show a detailed trend/breakdown.`;

/** Stored JSON indented for reading; a text that is not JSON is shown as it is. */
export function prettyJsonText(text: string | null | undefined): string {
  if (!text) return '';
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/**
 * The editor's copy once a GeoJSON file chosen for widget `widgetId` has been
 * read: the copy as it stands now (edits made while the file was read are
 * kept, the map name included), or unchanged when the editor has since closed
 * or moved to another widget.
 */
export function withLoadedGeoJson(current: Widget | null, widgetId: string, geoJson: string): Widget | null {
  if (!current || current.id !== widgetId) return current;
  return { ...current, geo: { mapName: current.geo?.mapName ?? 'custom', geoJson } };
}
