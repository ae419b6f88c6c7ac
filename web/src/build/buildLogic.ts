// What the Build view works out from the core's rows: gallery cards, asset
// cards, snapshot timelines, the publish request and the layout diff.
import { parseUtc } from '../lib/dates';
import { shortDateTime } from '../lib/dates';
import { parseJsonObject } from '../lib/jsonText';
import { dayKey } from './cron';

export interface DashboardRow {
  id: number;
  name: string;
  description?: string | null;
  configuration: string;
  created_at: string;
}

export interface PublishedAsset {
  asset_id: string;
  dataset_id: string;
  name: string;
  sink_uri: string;
  schema_hash?: string | null;
  version: number;
  table_format?: string | null;
  metadata_pointer?: string | null;
  partition_spec_json?: string | null;
  created_at?: string;
  updated_at?: string;
}

export interface AssetSnapshot {
  id: number;
  assetId: string;
  snapshotId: string;
  committedAtMs?: number | null;
  parentSnapshotId?: string | null;
  summaryJson: string;
  createdAt?: string;
}

export interface PipelineRun {
  run_id: string;
  pipeline_id: string;
  status: string;
  created_at: string;
}

export type ThumbnailKind = 'bar' | 'line' | 'pie' | 'table' | 'number' | 'other';

export interface DashboardThumbnail {
  /** Charts in the saved configuration (a widget list, or a document's `widgets`). */
  count: number;
  /** The first charts, in order, as the card draws them. */
  tiles: Array<{ kind: ThumbnailKind; title: string }>;
  /** Charts beyond the drawn tiles. */
  more: number;
}

export const THUMBNAIL_TILES = 6;

function thumbnailKind(chartType: string): ThumbnailKind {
  const t = chartType.toLowerCase();
  if (/pie|donut|doughnut|sunburst/.test(t)) return 'pie';
  if (/line|area|time|forecast|trend|spark/.test(t)) return 'line';
  if (/table|pivot|grid/.test(t)) return 'table';
  if (/kpi|metric|number|gauge|stat|scorecard/.test(t)) return 'number';
  if (/bar|column|histogram|waterfall|funnel|stack/.test(t)) return 'bar';
  return 'other';
}

/**
 * A gallery card's picture of the dashboard: one tile per chart it holds
 * (its kind and title), so two dashboards look alike only when their charts
 * do; a configuration that does not parse counts as no charts.
 */
export function dashboardThumbnail(configuration: string): DashboardThumbnail {
  let widgets: unknown[] = [];
  try {
    const v = JSON.parse(configuration) as unknown;
    if (Array.isArray(v)) widgets = v;
    else if (v && typeof v === 'object' && Array.isArray((v as { widgets?: unknown }).widgets)) widgets = (v as { widgets: unknown[] }).widgets;
  } catch {
    widgets = [];
  }
  const tiles = widgets.slice(0, THUMBNAIL_TILES).map((w) => {
    const o = w && typeof w === 'object' ? (w as { chartType?: unknown; title?: unknown }) : {};
    const chartType = typeof o.chartType === 'string' ? o.chartType : '';
    return { kind: chartType ? thumbnailKind(chartType) : 'other', title: typeof o.title === 'string' ? o.title : '' };
  });
  return { count: widgets.length, tiles, more: Math.max(0, widgets.length - THUMBNAIL_TILES) };
}

/** A card's age: "just now", then minutes, hours, days and weeks. */
export function dashboardAge(createdAt: string | null | undefined, now: number): string {
  const t = parseUtc(createdAt);
  if (t === null) return '—';
  const m = Math.floor(Math.max(0, now - t) / 60_000);
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return `${Math.floor(d / 7)}w ago`;
}

export function newestFirst(rows: DashboardRow[]): DashboardRow[] {
  return [...rows].sort((a, b) => (parseUtc(b.created_at) ?? 0) - (parseUtc(a.created_at) ?? 0));
}

/** "Could not open …" when the configuration does not parse, "Failed to open …" when the shell refuses it. */
export function openFailureText(kind: 'parse' | 'open', name: string, error: string): string {
  return `${kind === 'parse' ? 'Could not open' : 'Failed to open'} "${name}": ${error}`;
}

export function assetFormat(a: PublishedAsset): string {
  return (a.table_format || 'parquet').toLowerCase();
}

export function isOpenTable(a: PublishedAsset): boolean {
  const f = assetFormat(a);
  return f === 'iceberg' || f === 'delta';
}

export function assetTitle(a: PublishedAsset): string {
  return a.name || a.asset_id;
}

/** The sink URI without its scheme, cut to its last 46 characters when longer than 48. */
export function shortSink(uri: string): string {
  const bare = uri.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
  return bare.length > 48 ? `…${bare.slice(-46)}` : bare;
}

export function formatFilters(assets: PublishedAsset[]): string[] {
  return [...new Set(assets.map(assetFormat))].sort();
}

/** Whether an asset passes the format chip (null: all formats) and the search text. */
export function assetMatches(a: PublishedAsset, format: string | null, search: string): boolean {
  if (format && assetFormat(a) !== format) return false;
  const q = search.trim().toLowerCase();
  return !q || `${a.name} ${a.asset_id} ${a.dataset_id} ${a.sink_uri}`.toLowerCase().includes(q);
}

interface PeekAnswer {
  rows?: unknown[];
  row_count?: number;
}

export function peekToast(name: string, answer: unknown): string {
  const a = (answer ?? {}) as PeekAnswer;
  const n = Array.isArray(a.rows) ? a.rows.length : typeof a.row_count === 'number' ? a.row_count : 'ok';
  return `Peeked ${name} — ${n} rows`;
}

/** A snapshot's commit time: its commit milliseconds, else its row time, else the raw text. */
export function snapshotTime(s: AssetSnapshot): string {
  if (typeof s.committedAtMs === 'number' && Number.isFinite(s.committedAtMs)) return shortDateTime(s.committedAtMs);
  if (!s.createdAt) return '—';
  const t = parseUtc(s.createdAt);
  return t === null ? s.createdAt : shortDateTime(t);
}

export function snapshotSummary(summaryJson: string): string {
  const o = parseJsonObject(summaryJson);
  if (!o) return summaryJson.slice(0, 80);
  const num = (k: string) => {
    const v = Number(o[k]);
    return Number.isFinite(v) ? v : null;
  };
  const parts: string[] = [];
  const added = num('added_data_files');
  const deleted = num('deleted_data_files');
  const total = num('total_records');
  if (added !== null && added > 0) parts.push(`+${added} files`);
  if (deleted !== null && deleted > 0) parts.push(`-${deleted} files`);
  if (total !== null) parts.push(`${total.toLocaleString('en-US')} rows`);
  return parts.join(' · ');
}

/** At most two snapshots are compared: a third choice keeps the later of the two. */
export function toggleSnapshot(selected: string[], id: string): string[] {
  if (selected.includes(id)) return selected.filter((s) => s !== id);
  return selected.length < 2 ? [...selected, id] : [selected[1], id];
}

/** How many of the recent runs were created on each local day. */
export function runsPerDay(runs: PipelineRun[]): Map<string, number> {
  const out = new Map<string, number>();
  for (const r of runs) {
    const t = parseUtc(r.created_at);
    if (t === null) continue;
    const k = dayKey(new Date(t));
    out.set(k, (out.get(k) ?? 0) + 1);
  }
  return out;
}

export function tickToast(started: unknown): { text: string; severity: 'success' | 'info' } {
  const n = Array.isArray(started) ? started.length : 0;
  if (n === 0) return { text: 'Scheduler tick: no pipelines due.', severity: 'info' };
  return { text: `Scheduler triggered ${n} pipeline ${n === 1 ? 'run' : 'runs'}.`, severity: 'success' };
}

export type LakeFormat = 'iceberg' | 'delta' | 'parquet';

export interface PublishForm {
  configName: string;
  catalog: string;
  database: string;
  table: string;
  format: LakeFormat;
  pointer: string;
}

export function initialPublishForm(a: PublishedAsset): PublishForm {
  const f = assetFormat(a);
  return {
    configName: '',
    catalog: '',
    database: '',
    table: a.name,
    format: f === 'delta' || f === 'parquet' ? f : 'iceberg',
    pointer: a.metadata_pointer ?? '',
  };
}

export function canPublish(f: PublishForm): boolean {
  return !!f.configName && !!f.database.trim() && !!f.table.trim() && (f.format !== 'iceberg' || !!f.pointer.trim());
}

export function storageUri(sink: string): string {
  return sink.trim().replace(/\/+$/, '');
}

/** The pointer sent: the typed one, else the format's own convention. */
export function metadataPointer(f: PublishForm, storage: string): string {
  const typed = f.pointer.trim();
  if (typed) return typed;
  if (f.format === 'delta') return `${storage}/_delta_log`;
  return f.format === 'parquet' ? storage : '';
}

export function publishRequest(f: PublishForm, a: PublishedAsset, workspaceId: string) {
  const storage = storageUri(a.sink_uri);
  return {
    workspace_id: workspaceId,
    catalog_config_name: f.configName,
    spec: {
      id: { catalog: f.catalog.trim(), database: f.database.trim(), table: f.table.trim() },
      format: f.format,
      storage_uri: storage,
      metadata_pointer: metadataPointer(f, storage),
      columns: [],
      parameters: {},
    },
  };
}

/** The registration line: the catalog's own answer where it gives one, else what was sent. */
export function publishedText(f: PublishForm, a: PublishedAsset, answer: unknown): string {
  const sent = publishRequest(f, a, '').spec;
  const got = (answer ?? {}) as { id?: Partial<typeof sent.id>; metadata_pointer?: unknown; version_token?: unknown };
  const id = { ...sent.id, ...(got.id ?? {}) };
  const pointer = typeof got.metadata_pointer === 'string' ? got.metadata_pointer : sent.metadata_pointer;
  const version = typeof got.version_token === 'string' && got.version_token ? ` (version ${got.version_token})` : '';
  return `Registered ${id.catalog}.${id.database}.${id.table} → ${pointer}${version}`;
}

function indented(text: string): string[] {
  return JSON.stringify(JSON.parse(text), null, 2).split('\n');
}

/**
 * A line-by-line comparison at equal positions of two configurations written
 * out with two-space indentation: unchanged lines start with a blank, a
 * differing pair shows as "-before" then "+after".
 */
export function diffLines(before: string, after: string): string[] {
  const a = indented(before);
  const b = indented(after);
  const out: string[] = [];
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? '';
    const y = b[i] ?? '';
    if (x === y) out.push(` ${x}`);
    else out.push(`-${x}`, `+${y}`);
  }
  return out;
}

export function ambientPrompt(section: string, assetCount: number, question: string): string {
  return `[${section}${assetCount > 0 ? ` · ${assetCount} assets` : ''}] ${question}`;
}
