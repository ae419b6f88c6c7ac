// The dashboard document: the form in which a dashboard is saved, queued for
// approval and loaded, its widget records, the SQL of question-spec widgets
// and the texts the run posts to the chat. Pure: the clock and randomness
// come in as arguments.

import type { QueryResult } from '../charts/profile';
import { canonicalType } from '../charts/registry';
import type { StyleOverrides } from '../charts/palettes';
import { textHashString } from '../lib/textHash';

export interface LayoutSettings {
  columns: number;
  gap: number;
  cardRadius: number;
  shadowIntensity: number;
  headerDensity: 'comfortable' | 'compact';
}

export interface StyleSettings {
  themeMode: string;
  palette: string;
  adaptiveMode: string;
  layout: LayoutSettings;
}

export interface GridPosition {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface QuestionMeasure {
  fn: string;
  column?: string | null;
}

export interface QuestionSpec {
  table: string;
  mode?: string;
  browseColumns?: string[];
  browseLimit?: number;
  groupBy?: string[];
  measures?: QuestionMeasure[];
  summarizeLimit?: number;
  dialect?: string;
}

export interface WidgetStory {
  whatItRepresents: string;
  axes: string;
  soWhat: string;
  caveats: string[];
}

export interface Widget {
  id: string;
  sql: string;
  chartType: string;
  title: string;
  lineageId?: string;
  parentLineageId?: string;
  sourceTable?: string;
  sqlTemplateId?: string;
  siblingLinks?: string[];
  queryResult?: QueryResult | null;
  loading: boolean;
  error: string | null;
  styleOverrides: StyleOverrides;
  geo?: { mapName: string; geoJson: string };
  saved_sql_lab_id?: number;
  question_spec?: QuestionSpec;
  axisSpec?: { x: string | null; y: string[] };
  story?: WidgetStory;
  gridPosition?: GridPosition;
  stale_sql_link?: boolean;
}

export interface DashboardDocument {
  version: number;
  meta: { createdAt: string; name?: string; description: string | null };
  ui: StyleSettings;
  widgets: Widget[];
}

export const DEFAULT_LAYOUT: LayoutSettings = { columns: 2, gap: 16, cardRadius: 12, shadowIntensity: 2, headerDensity: 'comfortable' };

export function defaultStyle(themeMode = 'dark', palette = 'dark'): StyleSettings {
  return { themeMode, palette, adaptiveMode: 'off', layout: { ...DEFAULT_LAYOUT } };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

/** "w_{Unix ms}_{6 base-36 characters}". */
export function newWidgetId(now: number, random: () => number): string {
  let code = '';
  while (code.length < 6) code += Math.floor(random() * 36).toString(36);
  return `w_${now}_${code}`;
}

/** Style settings merged over the defaults, the layout over the default layout. */
export function mergeStyle(raw: unknown, themeMode: string, palette: string): StyleSettings {
  const base = defaultStyle(themeMode, palette);
  if (!isObject(raw)) return base;
  const layout = isObject(raw.layout) ? { ...base.layout, ...(raw.layout as Partial<LayoutSettings>) } : base.layout;
  return { ...base, ...(raw as Partial<StyleSettings>), layout };
}

export function normaliseWidget(raw: unknown, index: number, now: number, random: () => number): Widget {
  const w = isObject(raw) ? raw : {};
  const out: Record<string, unknown> = { ...w };
  out.id = typeof w.id === 'string' ? w.id : newWidgetId(now, random);
  out.sql = text(w.sql) ?? '';
  out.chartType = canonicalType(text(w.chartType) || 'bar');
  out.title = text(w.title) || `Chart ${index + 1}`;
  out.loading = w.loading === true;
  out.error = typeof w.error === 'string' ? w.error : null;
  out.styleOverrides = isObject(w.styleOverrides) ? w.styleOverrides : {};
  if (isObject(w.geo)) out.geo = { mapName: text(w.geo.mapName) || 'custom', geoJson: text(w.geo.geoJson) ?? '' };
  else delete out.geo;
  if (!(typeof w.saved_sql_lab_id === 'number' && w.saved_sql_lab_id > 0)) delete out.saved_sql_lab_id;
  if (!isObject(w.question_spec)) delete out.question_spec;
  return out as unknown as Widget;
}

/** A loaded document (or bare widget list) in the record form, whatever it held. */
export function normaliseDocument(raw: unknown, themeMode: string, palette: string, now: number, random: () => number): DashboardDocument {
  const createdAt = new Date(now).toISOString();
  const widgets = (list: unknown[]) => list.map((w, i) => normaliseWidget(w, i, now, random));
  if (Array.isArray(raw)) return { version: 2, meta: { createdAt, description: null }, ui: defaultStyle(themeMode, palette), widgets: widgets(raw) };
  if (isObject(raw) && Array.isArray(raw.widgets)) {
    const meta = isObject(raw.meta) ? raw.meta : {};
    return {
      version: typeof raw.version === 'number' ? raw.version : 2,
      meta: {
        createdAt: text(meta.createdAt) ?? createdAt,
        ...(typeof meta.name === 'string' ? { name: meta.name } : {}),
        description: text(meta.description) ?? null,
      },
      ui: mergeStyle(raw.ui, themeMode, palette),
      widgets: widgets(raw.widgets),
    };
  }
  return { version: 2, meta: { createdAt, description: null }, ui: defaultStyle(themeMode, palette), widgets: [] };
}

export function currentDocument(ui: StyleSettings, widgets: Widget[], now: number, name?: string, description?: string | null): DashboardDocument {
  return {
    version: 2,
    meta: { createdAt: new Date(now).toISOString(), ...(name !== undefined ? { name } : {}), description: description ?? null },
    ui,
    widgets,
  };
}

/** What a proposal or a saved row keeps: no results, no run state. */
export function storedForm(doc: DashboardDocument): DashboardDocument {
  return {
    ...doc,
    widgets: doc.widgets.map((w) => {
      const { queryResult: _r, loading: _l, error: _e, ...rest } = w;
      return rest as Widget;
    }),
  };
}

// ---------------------------------------------------------------------------
// Question-spec SQL.

export type Dialect = 'bigquery_backtick' | 'ansi_double';

export function dialectFor(schemaText: string): Dialect {
  try {
    const parsed = JSON.parse(schemaText) as unknown;
    if (isObject(parsed) && typeof parsed.engine_kind === 'string' && /bigquery/i.test(parsed.engine_kind)) return 'bigquery_backtick';
  } catch {
    // a schema text that is not JSON names no engine
  }
  return 'ansi_double';
}

export function quoteIdent(name: string, dialect: Dialect): string {
  if (!name) return '""';
  return dialect === 'bigquery_backtick' ? `\`${name.replace(/`/g, '')}\`` : `"${name.replace(/"/g, '""')}"`;
}

const clampLimit = (n: unknown, fallback: number) => Math.min(50_000, Math.max(1, Math.floor(typeof n === 'number' && Number.isFinite(n) ? n : fallback)));
const aliasPart = (column: string) => column.replace(/\W+/g, '_').replace(/^_+|_+$/g, '') || 'col';

const MEASURES: Record<string, (col: string) => string> = {
  count: (c) => `COUNT(${c})`,
  count_distinct: (c) => `COUNT(DISTINCT ${c})`,
  sum: (c) => `SUM(${c})`,
  avg: (c) => `AVG(${c})`,
  min: (c) => `MIN(${c})`,
  max: (c) => `MAX(${c})`,
};
const ALIAS_PREFIX: Record<string, string> = { count: 'count', count_distinct: 'distinct', sum: 'sum', avg: 'avg', min: 'min', max: 'max' };

export function questionSpecSql(spec: QuestionSpec): string {
  const dialect: Dialect = spec.dialect === 'bigquery_backtick' ? 'bigquery_backtick' : 'ansi_double';
  const q = (n: string) => quoteIdent(n, dialect);
  const table = q(spec.table ?? '');
  if (spec.mode === 'browse') {
    const cols = (spec.browseColumns ?? []).map(q).join(', ') || '*';
    return `SELECT ${cols} FROM ${table} LIMIT ${clampLimit(spec.browseLimit, 100)}`;
  }
  const groups = (spec.groupBy ?? []).map(q);
  const measures = (spec.measures ?? []).filter((m) => m.fn === 'count_star' || !!m.column);
  const list = measures.length > 0 ? measures : [{ fn: 'count_star' }];
  const suffix = list.length > 1 || groups.length > 0;
  const parts: string[] = [];
  const aliases: string[] = [];
  list.forEach((m, k) => {
    const column = m.column ?? '';
    const expr = m.fn !== 'count_star' && MEASURES[m.fn] ? MEASURES[m.fn](q(column)) : 'COUNT(*)';
    const base = m.fn !== 'count_star' && MEASURES[m.fn] ? `${ALIAS_PREFIX[m.fn]}_${aliasPart(column)}` : 'row_count';
    const alias = q(suffix ? `${base}_${k}` : base);
    aliases.push(alias);
    parts.push(`${expr} AS ${alias}`);
  });
  let sql = `SELECT ${[...groups, ...parts].join(', ')} FROM ${table}`;
  if (groups.length > 0) sql += ` GROUP BY ${groups.join(', ')}`;
  sql += dialect === 'bigquery_backtick' ? ` ORDER BY ${aliases[0]} DESC` : ` ORDER BY ${aliases[0]} DESC NULLS LAST`;
  return `${sql} LIMIT ${clampLimit(spec.summarizeLimit, 100)}`;
}

// ---------------------------------------------------------------------------
// Chat texts of a run.

/** SQL compared for staleness: runs of white space as one blank, no trailing semicolons or blanks. */
export const comparableSql = (sql: string) => sql.replace(/\s+/g, ' ').replace(/[;\s]+$/, '').trim();

const MISSING_SAVED = /saved sql\s*#\d+\s*not found/i;

export function missingQueriesNote(widgets: readonly Widget[]): string | null {
  const ids = [...new Set(widgets.filter((w) => w.error && MISSING_SAVED.test(w.error) && w.saved_sql_lab_id).map((w) => `#${w.saved_sql_lab_id}`))].slice(0, 8);
  if (ids.length === 0) return null;
  return `Some dashboard widgets reference missing SQL Lab queries (${ids.join(', ')}). Those widgets were skipped; edit widgets to relink or remove stale references.`;
}

export function staleLinksNote(widgets: readonly Widget[]): string | null {
  const entries = [...new Set(widgets.filter((w) => w.stale_sql_link).map((w) => `#${w.saved_sql_lab_id} (${w.title.trim() || 'Untitled widget'})`))].slice(0, 8);
  if (entries.length === 0) return null;
  return `Some SQL Lab-linked dashboard widgets changed since they were added (${entries.join(', ')}). Refresh used the latest saved SQL text.`;
}

type FailureKind = 'resolve' | 'guardrail' | 'execution';

export function failureKind(error: string): FailureKind {
  const e = error.toLowerCase();
  if (e.includes('resolve failed')) return 'resolve';
  if (e.includes('invalid_sql') || e.includes('safety checks') || e.includes('guardrail')) return 'guardrail';
  return 'execution';
}

export function failureSummary(widgets: readonly Widget[]): string | null {
  const failed = widgets.filter((w) => w.error);
  if (failed.length === 0) return null;
  const kinds: FailureKind[] = ['resolve', 'guardrail', 'execution'];
  const by = new Map<FailureKind, Widget[]>(kinds.map((k) => [k, []]));
  for (const w of failed) by.get(failureKind(w.error!))!.push(w);
  const parts = kinds.filter((k) => by.get(k)!.length > 0).map((k) => `${k} ${by.get(k)!.length}`);
  const n = failed.length;
  let message = `Dashboard refresh completed with ${n} failed widget${n === 1 ? '' : 's'} (${parts.join(', ')}). Check widget errors for details.`;
  const groups = kinds
    .filter((k) => by.get(k)!.length > 0)
    .map((k) => `${k}: ${by.get(k)!.slice(0, 2).map((w) => w.title.trim() || 'Untitled widget').join(', ')}`);
  if (groups.length > 0) message += ` Examples -> ${groups.join(' | ')}.`;
  return message;
}

const rowsOf = (w: Widget) => {
  const r = w.queryResult;
  if (typeof r?.row_count === 'number') return r.row_count;
  return Array.isArray(r?.rows) ? r!.rows.length : 0;
};

export function executorSummary(widgets: readonly Widget[]): string {
  if (widgets.length === 0) return '[Executor] Dashboard execution finished with no widgets.';
  const failed = widgets.filter((w) => w.error).length;
  const lines = ['[Executor] Dashboard execution complete', `Success: ${widgets.length - failed}/${widgets.length}${failed > 0 ? ` | Failed: ${failed}` : ''}`];
  widgets.slice(0, 10).forEach((w, i) => {
    const title = w.title || `Widget ${i + 1}`;
    lines.push(w.error ? `ERR ${i + 1}. ${title} | ${w.error}` : `OK ${i + 1}. ${title} | rows: ${rowsOf(w)}`);
  });
  return lines.join('\n');
}

export function tableOf(w: Widget): string {
  if (w.sourceTable) return w.sourceTable.toLowerCase();
  const m = /\bfrom\s+([^\s,;()]+)/i.exec(w.sql ?? '');
  return m ? m[1].toLowerCase() : '';
}

/** For each widget, the titles of the widgets that read the same table or share its x column. */
export function siblingLinks(widgets: readonly Widget[]): string[][] {
  const links = widgets.map(() => [] as string[]);
  if (widgets.length < 2) return links;
  const add = (i: number, title: string) => {
    const t = title.trim();
    if (t && !links[i].includes(t)) links[i].push(t);
  };
  const groups = new Map<string, number[]>();
  widgets.forEach((w, i) => {
    const t = tableOf(w);
    if (!t) return;
    groups.set(t, [...(groups.get(t) ?? []), i]);
  });
  for (const members of groups.values()) {
    if (members.length < 2) continue;
    for (const i of members) for (const j of members) if (i !== j) add(i, widgets[j].title);
  }
  for (let i = 0; i < widgets.length; i++) {
    for (let j = i + 1; j < widgets.length; j++) {
      const a = widgets[i].axisSpec?.x;
      const b = widgets[j].axisSpec?.x;
      if (a && b && a.toLowerCase() === b.toLowerCase()) {
        add(i, widgets[j].title);
        add(j, widgets[i].title);
      }
    }
  }
  return links;
}

/** The proposal's request id: stable for the same layout, whatever the clock says. */
export function queueRequestId(stored: DashboardDocument): string {
  const { createdAt: _c, ...meta } = stored.meta;
  return `dashboard-spec:${textHashString(JSON.stringify({ ...stored, meta }))}`;
}

export function queueInput(doc: DashboardDocument): Record<string, unknown> {
  const stored = storedForm(doc);
  const name = doc.meta.name?.trim() || 'Dashboard layout';
  return {
    requestId: queueRequestId(stored),
    kind: 'dashboard_spec',
    title: `Publish dashboard: ${name}`,
    riskTier: 'medium',
    priority: 75,
    owner: 'dashboard.ui',
    sourceTool: 'dashboard.queue_for_approval',
    beforeJson: JSON.stringify({ version: 0, hint: 'cockpit_enqueue' }),
    proposedJson: JSON.stringify(stored),
    afterPreviewJson: JSON.stringify({ widgetCount: doc.widgets.length, themeMode: doc.ui.themeMode, palette: doc.ui.palette }),
    criticReasonsJson: '[]',
    costPreviewJson: JSON.stringify({
      estimatedArtifacts: { dashboards: 1, layoutSnapshots: 1 },
      notes: 'Approval persists a saved dashboard plus an immutable layout snapshot.',
    }),
  };
}

/** The number of charts a saved configuration holds; 0 when it does not parse. */
export function configurationChartCount(configuration: string): number {
  try {
    const v = JSON.parse(configuration) as unknown;
    if (Array.isArray(v)) return v.length;
    if (isObject(v) && Array.isArray(v.widgets)) return v.widgets.length;
  } catch {
    // counted as none
  }
  return 0;
}
