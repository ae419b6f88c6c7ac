// The lens's reading of the core's graph answers, evidence packs and pins,
// and the texts it shows for them.
import { parsePinned, PINNED_PREFERENCE } from '../profile/profileLogic';
import { parseUtc } from '../lib/dates';
import { shortDateTime } from '../lib/dates';
import { columnTypeText } from '../lib/sqlType';

export interface GraphNodeRef {
  kind: string;
  id: string;
}

export interface Reason {
  kind: string;
  score?: number;
  from?: string;
  hops?: number;
  via_column?: string;
}

export interface LensNode {
  ref: GraphNodeRef;
  key: string;
  label: string;
  attributes: Record<string, unknown>;
  reasons: Reason[];
}

export interface LensEdge {
  from: string;
  to: string;
  kind: string;
}

export interface LensGraph {
  nodes: LensNode[];
  edges: LensEdge[];
  summary: string | null;
}

export type LensMode = 'evidence' | 'schema' | 'freshness' | 'quality' | 'catalog';
export type GraphSource = 'evidence' | 'schema' | 'catalog';

/** The mode tabs in their order; Freshness and Quality draw their partner's graph. */
export const LENS_MODES: ReadonlyArray<{ mode: LensMode; label: string; source: GraphSource }> = [
  { mode: 'evidence', label: 'Lineage', source: 'evidence' },
  { mode: 'schema', label: 'Schema', source: 'schema' },
  { mode: 'freshness', label: 'Freshness', source: 'schema' },
  { mode: 'quality', label: 'Quality', source: 'evidence' },
  { mode: 'catalog', label: 'Impact', source: 'catalog' },
];

export function modeSource(mode: LensMode): GraphSource {
  return LENS_MODES.find((m) => m.mode === mode)?.source ?? 'evidence';
}

/** Kind label and theme colour (a palette path). */
export const NODE_KINDS: Record<string, { label: string; color: string }> = {
  table: { label: 'Table', color: 'primary.main' },
  column: { label: 'Column', color: 'grey.500' },
  catalog_dataset: { label: 'Dataset', color: 'secondary.main' },
  pipeline: { label: 'Pipeline', color: 'warning.main' },
  pipeline_run: { label: 'Run', color: 'info.main' },
  dq_rule: { label: 'DQ Rule', color: 'error.main' },
  run_target: { label: 'Run target', color: 'success.main' },
  sink_profile: { label: 'Sink', color: 'grey.600' },
};

export function kindInfo(kind: string): { label: string; color: string } {
  return NODE_KINDS[kind] ?? { label: kind, color: 'grey.500' };
}

export interface EdgeStyle {
  stroke: string;
  strokeWidth?: number;
  strokeDasharray?: string;
}

const EDGE_STYLES: Record<string, EdgeStyle> = {
  soft_fk: { stroke: '#64748b', strokeDasharray: '4 3' },
  has_column: { stroke: '#cbd5e1', strokeWidth: 1 },
  declared_fk: { stroke: '#0ea5e9', strokeWidth: 2 },
  pipeline_consumes: { stroke: '#6366f1', strokeWidth: 1.5, strokeDasharray: '5 3' },
  pipeline_produces: { stroke: '#f59e0b', strokeWidth: 1.5 },
  run_of_pipeline: { stroke: '#0369a1' },
};

export function edgeStyle(kind: string): EdgeStyle {
  return EDGE_STYLES[kind] ?? { stroke: '#94a3b8' };
}

export function nodeKey(ref: GraphNodeRef): string {
  return `${ref.kind}:${ref.id}`;
}

const percent = (score: unknown) => `${Math.round((typeof score === 'number' && Number.isFinite(score) ? score : 0) * 100)}%`;

export function reasonLabel(r: Reason): string {
  switch (r.kind) {
    case 'pinned':
      return 'Pinned';
    case 'lexical_match':
      return `Lexical · ${percent(r.score)}`;
    case 'embedding_match':
      return `Embedding · ${percent(r.score)}`;
    case 'lineage_hop':
      return `Lineage from ${r.from ?? ''} (${r.hops ?? 0}h)`;
    case 'catalog_registered':
      return 'Catalog';
    case 'inferred_fk_neighbor':
      return `FK via ${r.via_column ?? ''}`;
    case 'fallback':
      return 'Fallback';
    default:
      return r.kind;
  }
}

const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const text = (v: unknown): string => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));

function readRef(v: unknown): GraphNodeRef | null {
  const o = obj(v);
  if (!o || typeof o.kind !== 'string' || o.id === undefined || o.id === null) return null;
  return { kind: o.kind, id: text(o.id) };
}

function readNode(labelled: unknown, reasons: unknown): LensNode | null {
  const o = obj(labelled);
  const ref = readRef(o?.node);
  if (!o || !ref) return null;
  const rs = Array.isArray(reasons) ? reasons.map(obj).filter((r): r is Record<string, unknown> => !!r && typeof r.kind === 'string') : [];
  return { ref, key: nodeKey(ref), label: text(o.label) || ref.id, attributes: obj(o.attributes) ?? {}, reasons: rs as unknown as Reason[] };
}

function readEdges(list: unknown): LensEdge[] {
  if (!Array.isArray(list)) return [];
  const out: LensEdge[] = [];
  for (const e of list) {
    const o = obj(e);
    const a = readRef(o?.from);
    const b = readRef(o?.to);
    if (o && a && b) out.push({ from: nodeKey(a), to: nodeKey(b), kind: text(o.kind) });
  }
  return out;
}

/** A schema or catalog graph answer; anything unreadable reads as empty. */
export function parseGraphAnswer(answer: unknown): LensGraph {
  const o = obj(answer);
  const nodes = Array.isArray(o?.nodes) ? o!.nodes.map((n) => readNode(n, [])).filter((n): n is LensNode => !!n) : [];
  return { nodes, edges: readEdges(o?.edges), summary: typeof o?.summary === 'string' ? o.summary : null };
}

export interface EvidenceSnapshot {
  snapshot_id: string;
  surface: string;
  query: string;
  pack_json: string;
  created_at: string;
}

export function parseSnapshots(answer: unknown): EvidenceSnapshot[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .map(obj)
    .filter((s): s is Record<string, unknown> => !!s)
    .map((s) => ({ snapshot_id: text(s.snapshot_id), surface: text(s.surface), query: text(s.query), pack_json: text(s.pack_json), created_at: text(s.created_at) }));
}

export function snapshotLabel(s: EvidenceSnapshot): string {
  // The core's zone-less times are UTC; the picker shows them in local time like the other screens.
  const at = parseUtc(s.created_at);
  return `${s.query || '(no query)'} · ${s.surface} · ${at === null ? s.created_at : shortDateTime(at)}`;
}

export type PackResult = { ok: true; graph: LensGraph; dropped: string[] } | { ok: false; error: string };

/** A stored pack's nodes with their reasons, its edges and the tables it dropped. */
export function parsePack(packJson: string): PackResult {
  let v: unknown;
  try {
    v = JSON.parse(packJson);
  } catch (e) {
    return { ok: false, error: `Failed to parse snapshot pack_json: ${e instanceof Error ? e.message : String(e)}` };
  }
  const o = obj(v);
  const nodes = Array.isArray(o?.nodes)
    ? o!.nodes.map((n) => readNode(obj(n)?.node, obj(n)?.reasons)).filter((n): n is LensNode => !!n)
    : [];
  const dropped = Array.isArray(o?.dropped_tables) ? o!.dropped_tables.map(text) : [];
  return { ok: true, graph: { nodes, edges: readEdges(o?.edges), summary: null }, dropped };
}

/** The hint line of a node card, by the graph it is drawn in. */
export function nodeHint(node: LensNode, source: GraphSource): string | null {
  const a = node.attributes;
  if (source === 'schema') {
    if (node.ref.kind === 'table' && typeof a.column_count === 'number') return `${a.column_count} columns`;
    // The schema carries the engine's Arrow names; a card reads as SQL like the Profile view and SQL Lab.
    if (node.ref.kind === 'column' && a.data_type !== undefined && a.data_type !== null) return columnTypeText(a) || text(a.data_type);
  }
  if (source === 'catalog') {
    if (node.ref.kind === 'catalog_dataset' && a.layer !== undefined && a.layer !== null) return text(a.layer);
    if (node.ref.kind === 'pipeline_run' && a.status !== undefined && a.status !== null) return text(a.status);
  }
  return null;
}

/** Which nodes stand out: evidence nodes chosen by pin or embedding; schema tables that are pinned. */
export function emphasized(node: LensNode, source: GraphSource, pinned: ReadonlySet<string>): boolean {
  if (source === 'evidence') return node.reasons.some((r) => r.kind === 'pinned' || r.kind === 'embedding_match');
  if (source === 'schema') return node.ref.kind === 'table' && pinned.has(node.ref.id.toLowerCase());
  return false;
}

export const PINNED_TABLES_PREFERENCE = PINNED_PREFERENCE;

/** The pinned tables as the lens compares them: lower-cased. */
export function lensPinned(preferences: unknown): Set<string> {
  return new Set([...parsePinned(preferences)].map((t) => t.toLowerCase()));
}

export function togglePinned(pinned: ReadonlySet<string>, table: string): Set<string> {
  const next = new Set(pinned);
  const name = table.toLowerCase();
  if (next.has(name)) next.delete(name);
  else next.add(name);
  return next;
}

export function pinnedPayload(pinned: ReadonlySet<string>): string {
  return JSON.stringify({ tables: [...pinned] });
}

/** Attribute rows of the inspector: null values left out, objects as indented JSON. */
export function attributeRows(attributes: Record<string, unknown>): Array<[string, string]> {
  return Object.entries(attributes)
    .filter(([, v]) => v !== null && v !== undefined)
    .map(([k, v]) => [k, typeof v === 'object' ? JSON.stringify(v, null, 2) : String(v)]);
}

export const GLANCE_DISMISSED_PREFERENCE = 'schema_reveal_dismissed';

/** Whether the stored dismissed flag is set; anything unreadable is not. */
export function glanceDismissed(preferences: unknown): boolean {
  if (!Array.isArray(preferences)) return false;
  const entry = preferences.map(obj).find((p) => p?.name === GLANCE_DISMISSED_PREFERENCE);
  if (!entry) return false;
  try {
    const v = typeof entry.payload === 'string' ? JSON.parse(entry.payload) : entry.payload;
    return obj(v)?.dismissed === true;
  } catch {
    return false;
  }
}

export function glanceDismissedPayload(now: Date): string {
  return JSON.stringify({ dismissed: true, dismissed_at: now.toISOString() });
}

/** The line that reports a bronze registration, and how it is shown. */
export function registrationText(report: unknown): { text: string; severity: 'success' | 'warning' } {
  const o = obj(report) ?? {};
  const n = Array.isArray(o.registered) ? o.registered.length : 0;
  const k = typeof o.already_present === 'number' ? o.already_present : 0;
  const e = Array.isArray(o.errors) ? o.errors.length : 0;
  let line = `Registered ${n} new bronze dataset${n === 1 ? '' : 's'}`;
  if (k > 0) line += ` · ${k} already in catalog`;
  if (e > 0) line += ` · ${e} failed (see console)`;
  return { text: `${line}.`, severity: e > 0 ? 'warning' : 'success' };
}

/** The overlay's "from" part: the stage with a capital first letter, none on the home stage. */
export function lensStageLabel(stage: string | null | undefined): string | null {
  if (!stage || stage === 'home') return null;
  return stage.charAt(0).toUpperCase() + stage.slice(1);
}
