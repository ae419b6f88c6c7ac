// The Catalog view's rules without React: its tabs and zones, the data-plane
// steps, the records the tabs send to the core and the texts they show.
import type { StageId } from '../lib/nav';
import { shortDateTime } from '../lib/dates';

export type CatalogTabId = 'datasets' | 'lineage' | 'snapshots' | 'mappings' | 'dq' | 'glue' | 'semantic';

export const CATALOG_TABS: ReadonlyArray<{ id: CatalogTabId; label: string; blurb: string }> = [
  { id: 'datasets', label: 'Datasets', blurb: 'Registered catalog datasets, assets, lineage, and lifecycle' },
  { id: 'lineage', label: 'Lineage', blurb: 'How tables connect across pipelines' },
  { id: 'snapshots', label: 'Snapshots', blurb: 'Open table snapshots and time-travel diffs' },
  { id: 'mappings', label: 'Mappings', blurb: 'Bronze-to-silver mapping specs and tier promotions' },
  { id: 'dq', label: 'Quality', blurb: 'Data quality scorecard and gate proposals' },
  { id: 'glue', label: 'Glue', blurb: 'Browse the AWS Glue catalog' },
  { id: 'semantic', label: 'Semantic', blurb: 'Bind catalog datasets to engine tables for AI grounding' },
];

export function catalogTab(id: string): (typeof CATALOG_TABS)[number] {
  return CATALOG_TABS.find((t) => t.id === id) ?? CATALOG_TABS[0];
}

// --- Lake zones ------------------------------------------------------------------------

export type LakeZone = 'raw' | 'bronze' | 'silver' | 'gold' | 'reporting';
export type ZoneColor = 'default' | 'warning' | 'info' | 'success' | 'secondary';

export const LAKE_ZONES: ReadonlyArray<{ zone: LakeZone; description: string; color: ZoneColor }> = [
  { zone: 'raw', description: 'File-form landing zone. Not yet query-ready.', color: 'default' },
  { zone: 'bronze', description: 'First query-ready tables. Minimal transform.', color: 'warning' },
  { zone: 'silver', description: 'Cleaned, contract-bound. Business-safe consumption.', color: 'info' },
  { zone: 'gold', description: 'Aggregated, analytics-ready marts.', color: 'success' },
  { zone: 'reporting', description: 'Final reporting / dashboards surface.', color: 'secondary' },
];

/** A zone by its name (trimmed, any case); an unknown name is an error that says what was expected. */
export function parseZone(name: string): { zone: LakeZone; rank: number } | { error: string } {
  const n = name.trim().toLowerCase();
  const rank = LAKE_ZONES.findIndex((z) => z.zone === n);
  if (rank < 0) return { error: `LakeLayer: unknown lake layer '${name}', expected raw|bronze|silver|gold|reporting` };
  return { zone: LAKE_ZONES[rank].zone, rank };
}

export function zoneInfo(name: string | null | undefined) {
  const z = parseZone(name ?? '');
  return 'zone' in z ? LAKE_ZONES[z.rank] : null;
}

// --- The data plane ---------------------------------------------------------------------

export const ONBOARDING_STEPS: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'add_connection', label: 'Connect' },
  { id: 'configure_run_target', label: 'Run target' },
  { id: 'register_bronze_dataset', label: 'Bronze' },
  { id: 'register_silver_or_gold_target', label: 'Silver/Gold' },
  { id: 'author_contract', label: 'Contract' },
  { id: 'draft_pipeline', label: 'Pipeline' },
];

const NEXT_ACTION_STAGE: Record<string, { stage: StageId; button: string }> = {
  add_connection: { stage: 'connect', button: 'Open Sources' },
  configure_run_target: { stage: 'operate', button: 'Open Monitor' },
  register_bronze_dataset: { stage: 'model', button: 'Open Catalog' },
  register_silver_or_gold_target: { stage: 'model', button: 'Open Catalog' },
  author_contract: { stage: 'quality', button: 'Open Govern' },
  draft_pipeline: { stage: 'wrangle', button: 'Open Pipelines' },
};

export type StepState = 'done' | 'current' | 'upcoming';

/** Each onboarding step as done, current or upcoming for the overview's next action. */
export function stepStates(nextAction: string): StepState[] {
  if (nextAction === 'all_set') return ONBOARDING_STEPS.map(() => 'done');
  const at = ONBOARDING_STEPS.findIndex((s) => s.id === nextAction);
  return ONBOARDING_STEPS.map((_, i) => (at < 0 ? 'upcoming' : i < at ? 'done' : i === at ? 'current' : 'upcoming'));
}

export type NextButton = { kind: 'in_page'; label: string } | { kind: 'navigate'; label: string; stage: StageId } | { kind: 'done'; label: string } | null;

/**
 * The one button of the summary: the tab's own action when the next step is
 * this very stage, else the way to the stage that has it.
 */
export function nextActionButton(nextAction: string, hereStage: StageId, inPage: string | null): NextButton {
  if (nextAction === 'all_set') return { kind: 'done', label: 'All set' };
  const target = NEXT_ACTION_STAGE[nextAction];
  if (!target) return null;
  if (target.stage === hereStage && inPage) return { kind: 'in_page', label: inPage };
  if (target.stage === hereStage) return null;
  return { kind: 'navigate', label: target.button, stage: target.stage };
}

export function plural(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? '' : 's'}`;
}

export interface OverviewLayer {
  layer: string;
  count: number;
  sample: Array<{ dataset_id: string; name: string; layer: string; sink_uri: string }>;
}

export interface LakehouseOverview {
  connections: Array<{ profile_id?: string; label?: string; provider?: string }>;
  layers: OverviewLayer[];
  pipelines: unknown[];
  contracts: { total?: number };
  run_target_count: number;
  next_action: string;
  next_action_hint: string;
}

export function readOverview(v: unknown): LakehouseOverview | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  const list = (x: unknown) => (Array.isArray(x) ? x : []);
  return {
    connections: list(o.connections) as LakehouseOverview['connections'],
    layers: list(o.layers).map((l) => {
      const r = (l ?? {}) as Record<string, unknown>;
      return { layer: String(r.layer ?? ''), count: Number(r.count ?? 0) || 0, sample: list(r.sample) as OverviewLayer['sample'] };
    }),
    pipelines: list(o.pipelines),
    contracts: (o.contracts && typeof o.contracts === 'object' ? o.contracts : {}) as { total?: number },
    run_target_count: Number(o.run_target_count ?? 0) || 0,
    next_action: String(o.next_action ?? ''),
    next_action_hint: String(o.next_action_hint ?? ''),
  };
}

/** "Catalog · 3 datasets · 1 pipeline · 0 contracts". */
export function catalogLine(o: LakehouseOverview): string {
  const datasets = o.layers.reduce((n, l) => n + l.count, 0);
  return `Catalog · ${plural(datasets, 'dataset')} · ${plural(o.pipelines.length, 'pipeline')} · ${plural(Number(o.contracts.total ?? 0) || 0, 'contract')}`;
}

// --- Datasets ---------------------------------------------------------------------------

export interface CatalogDatasetRow {
  datasetId: string;
  name: string;
  layer: string;
  sinkUri: string;
  schemaHash?: string | null;
  version?: number | null;
  owner?: string | null;
  tagsJson?: string | null;
  catalogUri?: string | null;
  warehouseUri?: string | null;
  lastSnapshotId?: string | null;
  openTableFormat?: string | null;
  [k: string]: unknown;
}

/** A profile-key style slug: lower case, other runs one underscore, none at the ends. */
export function slug(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

export function datasetIdFor(name: string, now: number): string {
  const s = slug(name);
  return s ? `ds_${s}` : `dataset_${now}`;
}

export interface DatasetForm {
  name: string;
  layer: string;
  sinkUri: string;
  owner: string;
  openTableFormat: string;
}

const orNull = (s: string | null | undefined) => (s == null || s.trim() === '' ? null : s.trim());

/** The `dataset` record of `upsert_catalog_dataset` for a new or an edited dataset. */
export function datasetInput(form: DatasetForm, edited: CatalogDatasetRow | null, now: number) {
  return {
    datasetId: edited?.datasetId ?? datasetIdFor(form.name, now),
    name: edited ? edited.name : form.name.trim(),
    layer: form.layer,
    sinkUri: form.sinkUri.trim(),
    schemaHash: edited?.schemaHash ?? null,
    version: edited?.version ?? 1,
    owner: orNull(form.owner),
    tagsJson: edited?.tagsJson ?? null,
    catalogUri: edited?.catalogUri ?? null,
    warehouseUri: edited?.warehouseUri ?? null,
    lastSnapshotId: edited?.lastSnapshotId ?? null,
    openTableFormat: orNull(form.openTableFormat),
  };
}

export function readDatasets(v: unknown): CatalogDatasetRow[] {
  return Array.isArray(v) ? (v.filter((d) => d && typeof d === 'object') as CatalogDatasetRow[]) : [];
}

/** The tier filter as sent: trimmed, null when empty. */
export function layerFilter(text: string): string | null {
  return orNull(text);
}

export interface BronzeReport {
  registered?: unknown[];
  already_present?: number;
  errors?: unknown[];
}

export function autoDiscoverMessage(r: BronzeReport): { text: string; severity: 'success' | 'warning' } {
  const n = Array.isArray(r.registered) ? r.registered.length : 0;
  const k = Number(r.already_present ?? 0) || 0;
  const e = Array.isArray(r.errors) ? r.errors.length : 0;
  let text = `Registered ${n} new bronze dataset${n === 1 ? '' : 's'}`;
  if (k > 0) text += ` · ${k} already in catalog`;
  if (e > 0) text += ` · ${e} failed`;
  return { text: `${text}.`, severity: e > 0 ? 'warning' : 'success' };
}

export function autoDiscoverLabel(connectionLabel: string | null | undefined): string {
  return connectionLabel ? `Auto-discover from ${connectionLabel}` : 'Auto-discover bronze tables';
}

// --- Gates and mappings -----------------------------------------------------------------

export type GateStatus = 'pass' | 'fail' | 'unknown';

export const DEFAULT_RULE_PACK = 'core_integrity_pack';
export const DEFAULT_EVIDENCE = 'evidence:dq_profile_latest';

/** Comma-separated evidence ids, trimmed, blanks dropped. */
export function splitEvidence(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s !== '');
}

export function finalizeAllowed(status: GateStatus, reason: string): boolean {
  return status === 'pass' || reason.trim() !== '';
}

export interface GateForm {
  promotionId: string;
  status: GateStatus;
  rulePack: string;
  evidence: string;
  reason: string;
}

/** The gate document: the promotion and its data-quality verdict. */
export function gateSpec(f: GateForm) {
  return {
    promotion_id: f.promotionId.trim(),
    dq_gate: {
      status: f.status,
      rule_pack: f.rulePack.trim() || DEFAULT_RULE_PACK,
      evidence_ids: splitEvidence(f.evidence),
      override_reason: f.reason.trim() === '' ? null : f.reason,
    },
  };
}

export interface ProposalInput {
  requestId: string;
  kind: string;
  title: string;
  riskTier: 'low' | 'medium' | 'high';
  priority: number;
  owner: string;
  sourceTool: string;
  beforeJson: string;
  proposedJson: string;
  afterPreviewJson: string;
  criticReasonsJson: string;
  costPreviewJson: string;
}

const cost = (rows: number, bytes: number, usd: number, seconds: number) =>
  JSON.stringify({ rows, bytes, usd_proxy: usd, seconds_estimate: seconds });

/**
 * A gate queued for review. `scorecard` is the Quality tab's: its own request
 * prefix, tool and estimate, and a title that reads "draft" without an id.
 */
export function gateProposal(f: GateForm, now: number, from: 'detail' | 'scorecard'): ProposalInput {
  const spec = gateSpec(f);
  const pass = f.status === 'pass';
  const scorecard = from === 'scorecard';
  return {
    requestId: `${scorecard ? 'catalog:dq:' : 'catalog:dq_gate:'}${now}`,
    kind: 'dq_gate',
    title: `DQ gate: ${scorecard ? spec.promotion_id || 'draft' : spec.promotion_id}`,
    riskTier: pass ? 'medium' : 'high',
    priority: pass ? 70 : 88,
    owner: 'catalog',
    sourceTool: scorecard ? 'catalog.dq_scorecard' : 'catalog.dq_gate',
    beforeJson: JSON.stringify(scorecard ? { dq_gate: { status: 'unknown' } } : { promotion_id: spec.promotion_id, dq_gate: { status: 'unknown' } }),
    proposedJson: JSON.stringify(spec),
    afterPreviewJson: JSON.stringify({ finalize_allowed: finalizeAllowed(f.status, f.reason), evidence_linked: true }),
    criticReasonsJson: '[]',
    costPreviewJson: cost(0, 0, 0, scorecard ? 1 : 2),
  };
}

export interface MappingForm {
  mappingId: string;
  sourceId: string;
  targetId: string;
  targetLayer: string;
  mergeStrategy: string;
  ruleId: string;
  quarantineUri: string;
}

export function mappingId(f: MappingForm): string {
  return f.mappingId.trim() || `map_${f.sourceId.trim()}_to_${f.targetId.trim()}`;
}

/**
 * The bronze-to-silver mapping document. The detail's editor also names the
 * reason column of quarantined rows and the lineage the plan depends on.
 */
export function mappingSpec(f: MappingForm, from: 'detail' | 'studio') {
  const quarantineUri = f.quarantineUri.trim();
  const quarantine: Record<string, unknown> = quarantineUri ? { mode: 'reject_row', sink_uri: quarantineUri } : { mode: 'off', sink_uri: null };
  if (from === 'detail') quarantine.reason_code_column = 'dq_reason';
  const spec: Record<string, unknown> = {
    mapping_id: mappingId(f),
    version: 1,
    source: { dataset_id: f.sourceId.trim(), layer: 'bronze' },
    target: { dataset_id: f.targetId.trim(), layer: f.targetLayer.trim() || 'silver' },
    transforms: [
      { op: 'cast', column: 'updated_at', to_type: 'TIMESTAMP', mode: 'strict' },
      { op: 'fill_nulls', column: 'country', value: 'unknown' },
    ],
    validation: { rules: [{ rule_id: f.ruleId.trim() || 'not_null_primary_key', type: 'not_null', severity: 'error' }] },
    quarantine,
    merge: { strategy: f.mergeStrategy.trim() || 'upsert', keys: ['id'], watermark_column: 'updated_at', delete_mode: 'soft_delete' },
  };
  if (from === 'detail') {
    spec.lineage = { depends_on: [f.sourceId.trim()], evidence_ids: ['evidence:catalog_schema_profile', 'evidence:column_lineage_events'] };
  }
  return spec;
}

export function mappingProposal(f: MappingForm, now: number, from: 'detail' | 'studio'): ProposalInput {
  const spec = mappingSpec(f, from);
  const id = mappingId(f);
  const studio = from === 'studio';
  return {
    requestId: `catalog:mapping:${now}`,
    kind: 'mapping_spec',
    title: studio ? `Mapping spec: ${f.mappingId.trim() || 'draft'}`.slice(0, 80) : `Mapping spec: ${id}`,
    riskTier: 'high',
    priority: 85,
    owner: 'catalog',
    sourceTool: studio ? 'catalog.mapping_studio' : 'catalog.mapping_editor',
    beforeJson: JSON.stringify(
      studio ? { status: 'draft' } : { mapping_id: id, source: { dataset_id: f.sourceId.trim() }, target: { dataset_id: f.targetId.trim() }, status: 'draft' },
    ),
    proposedJson: JSON.stringify(spec),
    afterPreviewJson: JSON.stringify(studio ? { status_if_approved: 'active' } : { mapping_id: id, status_if_approved: 'active', promotion_gate: 'requires_dq_pass' }),
    criticReasonsJson: '[]',
    costPreviewJson: cost(15000, 3000000, 0.08, 18),
  };
}

// --- Promotions and provisioning --------------------------------------------------------

export interface PromotionForm {
  promotionId: string;
  fromZone: string;
  toZone: string;
  fromAssetId: string;
  toAssetId: string;
  note: string;
}

export function promotionInput(datasetId: string, f: PromotionForm) {
  return {
    promotionId: f.promotionId.trim(),
    datasetId,
    fromZone: f.fromZone.trim(),
    toZone: f.toZone.trim(),
    fromAssetId: orNull(f.fromAssetId),
    toAssetId: orNull(f.toAssetId),
    note: orNull(f.note),
  };
}

export function finalizeInput(requestId: string, promotionId: string, toAssetId: string) {
  return { requestId: requestId.trim(), promotionId: promotionId.trim(), toAssetId: orNull(toAssetId) };
}

export function provisionInput(requestId: string, baseUri: string, datasetPrefix: string) {
  return { requestId: requestId.trim(), baseUri: baseUri.trim(), datasetPrefix: datasetPrefix.trim(), zones: [] as string[] };
}

/** The small promotion graph: source zones on the left, targets on the right, one row each. */
export function promotionGraph(promotions: ReadonlyArray<{ fromZone?: string; toZone?: string }>) {
  const nodes: Array<{ id: string; position: { x: number; y: number }; data: { label: string } }> = [];
  const edges: Array<{ id: string; source: string; target: string; label: string }> = [];
  promotions.forEach((p, i) => {
    nodes.push({ id: `from_${i}`, position: { x: 0, y: 110 * i }, data: { label: p.fromZone ?? '' } });
    nodes.push({ id: `to_${i}`, position: { x: 260, y: 110 * i }, data: { label: p.toZone ?? '' } });
    edges.push({ id: `edge_${i}`, source: `from_${i}`, target: `to_${i}`, label: 'promote' });
  });
  return { nodes, edges };
}

// --- Lineage ----------------------------------------------------------------------------

export interface LineageEvent {
  id?: number;
  eventId?: string;
  datasetId?: string;
  columnName?: string;
  edgeKind?: string;
  upstreamDatasetId?: string | null;
  upstreamColumn?: string | null;
  transformKind?: string | null;
  runId?: string | null;
  payloadJson?: string | null;
  createdAt?: string;
}

export function payloadPreview(text: string | null | undefined): string {
  const t = text ?? '';
  return t.length > 180 ? `${t.slice(0, 180)}…` : t;
}

/** Events whose column, edge kind or payload holds the search text (any case); at most 60. */
export function searchLineage(events: readonly LineageEvent[], query: string): LineageEvent[] {
  const q = query.trim().toLowerCase();
  const hit = (s: string | null | undefined) => (s ?? '').toLowerCase().includes(q);
  return events.filter((e) => q === '' || hit(e.columnName) || hit(e.edgeKind) || hit(e.payloadJson)).slice(0, 60);
}

export function edgeKinds(events: readonly LineageEvent[]): string[] {
  return [...new Set(events.map((e) => e.edgeKind ?? '').filter((k) => k !== ''))].slice(0, 24);
}

/**
 * The argument object of `upsert_workspace_memory_fact`: the topic is the
 * fact's scope, the source reference says who decided it, the context is its
 * evidence; facts from the page never expire by themselves.
 */
export function memoryFactArgs(workspaceId: string | null, topic: string, key: string, valueText: string, source: string, context: unknown) {
  return {
    workspaceId,
    input: { scope: topic, key, valueText, decidedBy: source, evidenceJson: JSON.stringify(context), expiresAt: null },
  };
}

// --- Snapshots, Glue, semantic ----------------------------------------------------------

export interface EngineSnapshot {
  snapshot_id: string;
  committed_at_ms?: number | null;
  parent_snapshot_id?: string | null;
}

/** A snapshot as a person reads it: its number and the local time it was committed. */
export function snapshotText(id: string | number, committedAtMs: number | null | undefined): string {
  const at = typeof committedAtMs === 'number' && Number.isFinite(committedAtMs) ? `committed ${shortDateTime(committedAtMs)}` : 'commit time unknown';
  return `Snapshot ${id} · ${at}`;
}

export function snapshotLine(s: EngineSnapshot): string {
  let line = snapshotText(s.snapshot_id, s.committed_at_ms);
  if (s.parent_snapshot_id) line += ` · after snapshot ${s.parent_snapshot_id}`;
  return line;
}

export function diffCounts(diff: unknown): { added: number; removed: number } {
  const d = (diff ?? {}) as { added_files?: unknown; removed_files?: unknown };
  const n = (x: unknown) => (Array.isArray(x) ? x.length : Number(x ?? 0) || 0);
  return { added: n(d.added_files), removed: n(d.removed_files) };
}

/** The peek's row limit: an empty, non-numeric or zero entry reads 200. */
export function peekRowLimit(text: string): number {
  const n = Math.floor(Number(text.trim()));
  return text.trim() === '' || !Number.isFinite(n) || n <= 0 ? 200 : n;
}

export interface GlueForm {
  region: string;
  accessKeyId: string;
  secretAccessKey: string;
  sessionToken: string;
  endpoint: string;
  catalogId: string;
}

export function glueConfig(f: GlueForm) {
  return {
    region: f.region.trim() || 'us-east-1',
    access_key_id: f.accessKeyId.trim(),
    secret_access_key: f.secretAccessKey,
    session_token: orNull(f.sessionToken),
    endpoint: orNull(f.endpoint),
    catalog_id: orNull(f.catalogId),
  };
}

/** The secret is taken as typed: blanks are a secret too; a blank region or key id is not. */
export function glueLoadReady(f: GlueForm, busy: boolean, disabled: boolean): boolean {
  return f.region.trim() !== '' && f.accessKeyId.trim() !== '' && f.secretAccessKey !== '' && !busy && !disabled;
}

/** The dataset ids a semantic model text binds; anything else binds none. */
export function boundDatasetIds(modelText: string | null | undefined): string[] {
  if (!modelText) return [];
  try {
    const v = JSON.parse(modelText) as unknown;
    if (!v || typeof v !== 'object' || Array.isArray(v)) return [];
    const ids = (v as Record<string, unknown>).catalog_dataset_ids;
    return Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

// --- The ambient Ask bar ----------------------------------------------------------------

export function askChips(tabLabel: string, datasets: number): Array<{ label: string }> {
  return datasets > 0 ? [{ label: tabLabel }, { label: plural(datasets, 'dataset') }] : [{ label: tabLabel }];
}

export function askPrompt(tabLabel: string, datasets: number, question: string): string {
  return `[${tabLabel}${datasets > 0 ? ` · ${datasets} datasets` : ''}] ${question}`;
}
