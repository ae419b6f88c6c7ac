// The pipeline spec as the page reads and rewrites it. The workspace keeps the
// spec as one JSON text; everything that draws or edits it goes through here,
// so that a rewrite always writes the same normalised node and edge lists.
import { parseJsonObject } from '../lib/jsonText';

export const MAX_NODES = 200;
export const MAX_EDGES = 500;

export interface ColumnMapEntry {
  src: string;
  tgt: string;
  expr?: string;
  cast?: string;
  nullable?: boolean;
}

export interface SpecNode {
  id: string;
  kind: string;
  sql?: string;
  python?: string;
  output_kind?: string;
  sink_uri?: string;
  table_format?: string;
  scd_template_id?: string;
  column_map?: ColumnMapEntry[];
  labels?: Record<string, unknown>;
  _rationale?: string;
  dataset_id?: string;
  source_table?: string;
}

export interface SpecEdge {
  from: string;
  to: string;
}

export interface ParsedSpec {
  raw: Record<string, unknown>;
  version: number;
  nodes: SpecNode[];
  edges: SpecEdge[];
  description?: string;
  sourceDatasetIds: string[];
  targetLayer?: string;
  targetDatasetId?: string;
}

export type ParseResult = { ok: true; spec: ParsedSpec } | { ok: false; error: string };
export type EditResult = { ok: true; text: string } | { ok: false; error: string };

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const text = (v: unknown): v is string => typeof v === 'string';
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '';

function columnMap(v: unknown): ColumnMapEntry[] | undefined {
  if (!Array.isArray(v)) return undefined;
  const out: ColumnMapEntry[] = [];
  for (const e of v) {
    if (!isObj(e) || !nonEmpty(e.src) || !nonEmpty(e.tgt)) continue;
    const entry: ColumnMapEntry = { src: e.src.trim(), tgt: e.tgt.trim() };
    if (nonEmpty(e.expr)) entry.expr = e.expr;
    if (nonEmpty(e.cast)) entry.cast = e.cast;
    if (typeof e.nullable === 'boolean') entry.nullable = e.nullable;
    out.push(entry);
  }
  return out.length ? out : undefined;
}

const V1_FIELDS = ['sql', 'python', 'output_kind', 'sink_uri', 'table_format', 'scd_template_id', '_rationale'] as const;

function keptNode(id: string, o: Record<string, unknown>, v1: boolean): SpecNode {
  const node: SpecNode = { id, kind: text(o.kind) ? o.kind : 'sql' };
  for (const f of V1_FIELDS) if (text(o[f])) node[f] = o[f] as string;
  if (v1) return node;
  const map = columnMap(o.column_map);
  if (map) node.column_map = map;
  if (isObj(o.labels)) node.labels = o.labels;
  if (nonEmpty(o.dataset_id)) node.dataset_id = o.dataset_id;
  if (nonEmpty(o.source_table)) node.source_table = o.source_table;
  return node;
}

/** Reads a spec text; the failure texts are the ones the page shows. */
export function parseSpec(specText: string): ParseResult {
  let raw: unknown;
  try {
    raw = JSON.parse(specText);
  } catch (e) {
    return { ok: false, error: `invalid pipeline spec JSON: ${e instanceof Error ? e.message : String(e)}` };
  }
  if (!isObj(raw)) return { ok: false, error: 'pipeline spec must be an object' };
  const version = typeof raw.version === 'number' ? raw.version : 1;
  const common = {
    raw,
    version,
    description: text(raw.description) ? raw.description : undefined,
    sourceDatasetIds: Array.isArray(raw.source_dataset_ids) ? raw.source_dataset_ids.filter(text) : [],
    targetLayer: text(raw.target_layer) ? raw.target_layer : undefined,
    targetDatasetId: text(raw.target_dataset_id) ? raw.target_dataset_id : undefined,
  };
  if (version >= 2 && Array.isArray(raw.nodes)) {
    const nodes: SpecNode[] = [];
    const seen = new Set<string>();
    for (const n of raw.nodes) {
      if (!isObj(n)) return { ok: false, error: 'each node must be an object' };
      if (!nonEmpty(n.id)) return { ok: false, error: 'each node requires a non-empty id' };
      const id = n.id.trim();
      if (seen.has(id)) return { ok: false, error: `duplicate node id: ${id}` };
      seen.add(id);
      nodes.push(keptNode(id, n, false));
    }
    const edges: SpecEdge[] = [];
    for (const e of Array.isArray(raw.edges) ? raw.edges : []) {
      if (!isObj(e)) return { ok: false, error: 'each edge must be an object' };
      const from = nonEmpty(e.from) ? e.from : e.source;
      const to = nonEmpty(e.to) ? e.to : e.target;
      if (!nonEmpty(from) || !nonEmpty(to)) return { ok: false, error: 'each edge requires from/to (or source/target)' };
      edges.push({ from: from.trim(), to: to.trim() });
    }
    if (nodes.length > MAX_NODES) return { ok: false, error: `too many nodes (max ${MAX_NODES})` };
    if (edges.length > MAX_EDGES) return { ok: false, error: `too many edges (max ${MAX_EDGES})` };
    return { ok: true, spec: { ...common, nodes, edges } };
  }
  if (!Array.isArray(raw.steps)) return { ok: false, error: 'spec must include steps[] (v1) or nodes/edges (v2)' };
  if (raw.steps.length > MAX_NODES) return { ok: false, error: `too many steps (max ${MAX_NODES})` };
  const nodes: SpecNode[] = [];
  for (const [i, s] of raw.steps.entries()) {
    if (!isObj(s)) return { ok: false, error: 'each step must be an object' };
    const id = text(s.id) && s.id.trim() ? s.id.trim() : `s${i}`;
    nodes.push(keptNode(id, s, true));
  }
  const edges = nodes.slice(1).map((n, i) => ({ from: nodes[i].id, to: n.id }));
  return { ok: true, spec: { ...common, nodes, edges } };
}

/** The text of a parsed spec with new node and edge lists; unknown top-level keys stay. */
export function writeSpec(spec: ParsedSpec, nodes: SpecNode[], edges: SpecEdge[]): string {
  return JSON.stringify({ ...spec.raw, version: 2, nodes, edges }, null, 2);
}

function edit(specText: string, f: (s: ParsedSpec) => { nodes: SpecNode[]; edges: SpecEdge[] } | string): EditResult {
  const parsed = parseSpec(specText);
  if (!parsed.ok) return parsed;
  const r = f(parsed.spec);
  if (typeof r === 'string') return { ok: false, error: r };
  // The rewrite goes through the parser's rules again, so dropped fields and
  // half-filled mapping rows never reach the stored text.
  const again = parseSpec(writeSpec(parsed.spec, r.nodes, r.edges));
  if (!again.ok) return again;
  return { ok: true, text: writeSpec(again.spec, again.spec.nodes, again.spec.edges) };
}

export function addNode(specText: string, node: SpecNode): EditResult {
  return edit(specText, (s) =>
    s.nodes.some((n) => n.id === node.id) ? `duplicate node id: ${node.id}` : { nodes: [...s.nodes, node], edges: s.edges },
  );
}

export function updateNode(specText: string, node: Partial<SpecNode> & { id: string }): EditResult {
  return edit(specText, (s) => {
    if (!s.nodes.some((n) => n.id === node.id)) return `node not found: ${node.id}`;
    return { nodes: s.nodes.map((n) => (n.id === node.id ? { ...n, ...node } : n)), edges: s.edges };
  });
}

export function deleteNode(specText: string, id: string): EditResult {
  return edit(specText, (s) => ({
    nodes: s.nodes.filter((n) => n.id !== id),
    edges: s.edges.filter((e) => e.from !== id && e.to !== id),
  }));
}

export function addEdge(specText: string, from: string, to: string): EditResult {
  return edit(specText, (s) => ({ nodes: s.nodes, edges: [...s.edges, { from, to }] }));
}

export function replaceEdges(specText: string, edges: SpecEdge[]): EditResult {
  return edit(specText, (s) => ({ nodes: s.nodes, edges }));
}

/** A node id from a hint that no node of the spec has yet. */
export function newNodeId(hint: string, taken: Iterable<string>, now: () => number = Date.now): string {
  const ids = new Set(taken);
  const base = hint.replace(/[^A-Za-z0-9_]+/g, '_').replace(/^_+|_+$/g, '') || 'x';
  if (!ids.has(base)) return base;
  for (let i = 2; i <= 999; i++) if (!ids.has(`${base}_${i}`)) return `${base}_${i}`;
  return `${base}_${now().toString(36)}`;
}

// --- Levels and problems ---------------------------------------------------

export type NodeProblem = 'cyclic' | 'unreachable';

export interface DagLayout {
  level: Map<string, number>;
  position: Map<string, { x: number; y: number }>;
  problems: Map<string, NodeProblem>;
  /** Node ids in drawing order: by level, stable. */
  order: string[];
}

export const LEVEL_DX = 300;
export const ROW_DY = 130;

export function layoutDag(nodes: readonly SpecNode[], edges: readonly SpecEdge[]): DagLayout {
  const ids = nodes.map((n) => n.id);
  const known = new Set(ids);
  const live = edges.filter((e) => known.has(e.from) && known.has(e.to));
  const indeg = new Map(ids.map((id) => [id, 0]));
  const out = new Map<string, string[]>(ids.map((id) => [id, []]));
  for (const e of live) {
    indeg.set(e.to, (indeg.get(e.to) ?? 0) + 1);
    out.get(e.from)!.push(e.to);
  }
  const level = new Map(ids.map((id) => [id, 0]));
  const queue = ids.filter((id) => indeg.get(id) === 0);
  const emitted = new Set<string>();
  while (queue.length) {
    const id = queue.shift()!;
    emitted.add(id);
    for (const to of out.get(id)!) {
      level.set(to, Math.max(level.get(to)!, level.get(id)! + 1));
      indeg.set(to, indeg.get(to)! - 1);
      if (indeg.get(to) === 0) queue.push(to);
    }
  }
  // A node left out of the order sits at the first level, wherever its
  // emitted parents would have put it.
  for (const id of ids) if (!emitted.has(id)) level.set(id, 0);

  const problems = new Map<string, NodeProblem>();
  for (const id of ids) if (!emitted.has(id)) problems.set(id, 'cyclic');
  const reached = new Set<string>();
  const stack = nodes.filter((n) => n.kind.toLowerCase() === 'source').map((n) => n.id);
  while (stack.length) {
    const id = stack.pop()!;
    if (reached.has(id)) continue;
    reached.add(id);
    stack.push(...out.get(id)!);
  }
  for (const n of nodes) {
    if (problems.has(n.id) || n.kind.toLowerCase() === 'source' || reached.has(n.id)) continue;
    problems.set(n.id, 'unreachable');
  }

  const order = [...ids].sort((a, b) => level.get(a)! - level.get(b)!);
  const perLevel = new Map<number, number>();
  const position = new Map<string, { x: number; y: number }>();
  for (const id of order) {
    const l = level.get(id)!;
    const i = perLevel.get(l) ?? 0;
    perLevel.set(l, i + 1);
    position.set(id, { x: l * LEVEL_DX, y: i * ROW_DY });
  }
  return { level, position, problems, order };
}

export const PROBLEM_TEXT: Record<NodeProblem, string> = {
  cyclic: 'In a cycle — pipeline will not compile until the cycle is broken.',
  unreachable: 'Unreachable — no source-kind node leads here. Connect this branch to a source or delete it.',
};

// --- Step kinds and templates ----------------------------------------------

export type KindColour = 'primary' | 'secondary' | 'warning' | 'info' | 'success' | 'default';

export interface StepKind {
  label: string;
  description: string;
  colour: KindColour;
}

const KINDS: Record<string, StepKind> = {
  source: { label: 'Source', description: 'Reads a catalog dataset into the pipeline.', colour: 'secondary' },
  sql: { label: 'SQL', description: 'Runs a SQL statement against the connected engine.', colour: 'primary' },
  dq: { label: 'Data Quality', description: 'Evaluates DQ rules and surfaces failures.', colour: 'warning' },
  scd: { label: 'Slowly Changing Dim', description: 'Applies an SCD merge template.', colour: 'secondary' },
  noop: { label: 'Marker', description: 'Placeholder node — no execution.', colour: 'default' },
  python: { label: 'Python', description: 'Runs a Python script in the configured runtime.', colour: 'info' },
  publish: { label: 'Publish', description: 'Publishes results to the configured sink.', colour: 'success' },
  transform: { label: 'Transform', description: 'Applies a wrangling/transformation step.', colour: 'info' },
};

export function stepKind(kind: string | null | undefined): StepKind {
  if (!kind) return { label: 'Step', description: 'Pipeline step.', colour: 'default' };
  return KINDS[kind.toLowerCase()] ?? { label: kind, description: `${kind} step.`, colour: 'default' };
}

/** The kinds the inspector's "Step type" offers. */
export const EDITABLE_KINDS = ['sql', 'python', 'dq', 'scd', 'noop'] as const;

export interface StepTemplate {
  key: string;
  title: string;
  description: string;
  node: Omit<SpecNode, 'id'>;
}

export const STEP_TEMPLATES: readonly StepTemplate[] = [
  { key: 'sql', title: 'SQL query', description: 'Write a SQL SELECT that reads from upstream steps.', node: { kind: 'sql', sql: 'SELECT *\nFROM <upstream_step>' } },
  { key: 'transform', title: 'Column mapping', description: 'Declarative source→target column mapping (no SQL).', node: { kind: 'transform', column_map: [] } },
  {
    key: 'dq',
    title: 'Data quality check',
    description: 'Assert an expectation over upstream rows; fail the run on violation.',
    node: { kind: 'dq', sql: '-- assertion SQL: returns 0 rows when valid\nSELECT 1 WHERE FALSE' },
  },
  { key: 'scd', title: 'SCD2 merge', description: 'Apply a slowly-changing-dimension template to upstream rows.', node: { kind: 'scd', scd_template_id: 'scd2_standard' } },
  {
    key: 'python',
    title: 'Python (PySpark)',
    description: 'Run a PySpark snippet — Spark RunTargets only (Glue / EMR / Dataproc).',
    node: {
      kind: 'python',
      python: '# upstream step outputs are Spark temp views.\n# assign the final DataFrame to `result`.\nresult = spark.table("<upstream_step>")',
    },
  },
  { key: 'noop', title: 'Marker', description: 'Placeholder node for DAG shaping — no execution.', node: { kind: 'noop' } },
];

/** The node card's hint line. */
export function nodeHint(n: SpecNode): string {
  const first = (t: string | undefined) => {
    const line = (t ?? '').split('\n')[0].trim();
    return line.length > 52 ? `${line.slice(0, 49)}…` : line;
  };
  const kind = n.kind.toLowerCase();
  if (kind === 'source') return n.dataset_id || n.source_table || n.sink_uri || '';
  if (kind === 'python') return first(n.python);
  return n.sink_uri || first(n.sql) || n.output_kind || '';
}

// --- Catalog datasets: palette nodes and templates ----------------------------

export interface CatalogDataset {
  datasetId: string;
  name: string;
  layer?: string | null;
  sinkUri?: string | null;
  openTableFormat?: string | null;
  engineTableBinding?: string | null;
}

const sanitise = (s: string) => s.replace(/[^A-Za-z0-9_]+/g, '_').replace(/^_+|_+$/g, '') || 'x';

function withoutEmpty<T extends Record<string, unknown>>(o: T): T {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined && v !== null && v !== '')) as T;
}

export function sourceNodeFor(d: CatalogDataset): SpecNode {
  return withoutEmpty({
    id: `source_${sanitise(d.datasetId)}`,
    kind: 'source',
    dataset_id: d.datasetId,
    source_table: d.engineTableBinding ?? undefined,
    sink_uri: d.sinkUri ?? undefined,
    table_format: d.openTableFormat ?? undefined,
    _rationale: `Reads from catalog dataset \`${d.name}\`.`,
  });
}

export function publishNodeFor(d: CatalogDataset): { idHint: string; node: Omit<SpecNode, 'id'> } {
  return {
    idHint: `publish_${d.datasetId}`,
    node: withoutEmpty({
      kind: 'publish',
      dataset_id: d.datasetId,
      sink_uri: d.sinkUri ?? undefined,
      table_format: d.openTableFormat ?? undefined,
      _rationale: `Publishes results to \`${d.name}\`.`,
    }),
  };
}

const NEXT_LAYER: Record<string, string> = { raw: 'silver', bronze: 'silver', silver: 'gold', gold: 'reporting', reporting: 'downstream' };
export const nextLayer = (layer: string | null | undefined) => NEXT_LAYER[(layer ?? '').toLowerCase()] ?? 'silver';

const STOP_WORDS = new Set(['raw', 'bronze', 'silver', 'gold', 'reporting', 'stage', 'staging', 'src', 'source']);
const words = (name: string) => name.toLowerCase().split(/[^a-z0-9]+/).filter((w) => w.length >= 3 && !STOP_WORDS.has(w));

export function nameLikeness(a: string, b: string): number {
  const wa = new Set(words(a));
  const wb = new Set(words(b));
  if (!wa.size || !wb.size) return 0;
  let shared = 0;
  for (const w of wa) if (wb.has(w)) shared++;
  return shared / Math.min(wa.size, wb.size);
}

export interface CatalogTemplate {
  id: string;
  name: string;
  description: string;
  spec: Record<string, unknown>;
}

const edgeChain = (...ids: string[]) => ids.slice(1).map((to, i) => ({ from: ids[i], to }));

/** A build that runs with no catalog at all. */
function emptyStarter(): CatalogTemplate {
  return {
    id: 'empty_starter',
    name: 'Empty starter (no catalog yet)',
    description: 'A self-contained pipeline that runs without data. Use this to verify the run loop, then swap the source for a real dataset.',
    spec: {
      version: 2,
      description: 'Self-contained starter — runs against the local engine with no source data.',
      nodes: [
        { id: 'synthetic', kind: 'sql', sql: "SELECT 1 AS id, 'hello' AS message" },
        { id: 'publish', kind: 'sql', sql: 'SELECT * FROM synthetic', output_kind: 'table' },
      ],
      edges: edgeChain('synthetic', 'publish'),
    },
  };
}

/** The dataset of the next layer whose name is most like d's; null when none is at least half alike. */
function promotionTarget(d: CatalogDataset, datasets: readonly CatalogDataset[], next: string): CatalogDataset | null {
  let target: CatalogDataset | null = null;
  let best = 0;
  for (const c of datasets) {
    if (c === d || (c.layer ?? '').toLowerCase() !== next) continue;
    const score = nameLikeness(d.name, c.name);
    if (score > best) {
      best = score;
      target = c;
    }
  }
  if (best < 0.5) target = null;
  return target;
}

function promoteTemplate(d: CatalogDataset, datasets: readonly CatalogDataset[]): CatalogTemplate {
  const next = nextLayer(d.layer);
  const target = promotionTarget(d, datasets, next);
  const layer = d.layer || 'source';
  const publish: Record<string, unknown> = { id: 'publish', kind: 'sql', sql: 'SELECT * FROM clean', output_kind: 'table' };
  if (target) publish.dataset_id = target.datasetId;
  const spec = {
    version: 2,
    description: target ? `Promote ${d.name} → ${target.name} with a DQ gate.` : `Promote ${d.name} from ${layer} to ${next} with a DQ gate.`,
    target_layer: next,
    ...(target ? { target_dataset_id: target.datasetId } : {}),
    nodes: [
      { id: 'src', kind: 'source', dataset_id: d.datasetId },
      { id: 'clean', kind: 'sql', sql: 'SELECT *\nFROM src\n-- Add your filters / cleanups here.' },
      {
        id: 'dq_not_empty',
        kind: 'dq',
        sql: '-- DQ assertion: returns 0 rows when valid.\n-- Replace this with your real expectation.\nSELECT 1 FROM clean WHERE FALSE',
      },
      publish,
    ],
    edges: edgeChain('src', 'clean', 'dq_not_empty', 'publish'),
  };
  return {
    id: `promote_${d.datasetId}`,
    name: target ? `Promote ${d.name} → ${target.name}` : `Promote ${d.name}`,
    description: target
      ? `${layer} ${d.name} → SQL clean → DQ → ${next} ${target.name}. Both ends pre-wired.`
      : `${layer} → SQL clean → DQ check → ${next}. Source pre-wired to ${d.name}; pick a target on save.`,
    spec,
  };
}

/** A join of the first two datasets that share a layer; null when no layer holds two. */
function joinTemplate(datasets: readonly CatalogDataset[]): CatalogTemplate | null {
  const groups = new Map<string, CatalogDataset[]>();
  for (const d of datasets) {
    const key = (d.layer ?? '').toLowerCase();
    groups.set(key, [...(groups.get(key) ?? []), d]);
  }
  const pair = [...groups.entries()].find(([, list]) => list.length >= 2);
  if (pair) {
    const [layer, [l, r]] = pair;
    return {
      id: `join_${l.datasetId}_${r.datasetId}`,
      name: `Join ${l.name} × ${r.name}`,
      description: `Two ${layer} sources → SQL join → publish to ${nextLayer(layer)}. Pre-wired; replace the join key.`,
      spec: {
        version: 2,
        description: `Join ${l.name} and ${r.name} from layer "${layer}".`,
        target_layer: nextLayer(layer),
        nodes: [
          { id: 'left', kind: 'source', dataset_id: l.datasetId },
          { id: 'right', kind: 'source', dataset_id: r.datasetId },
          { id: 'joined', kind: 'sql', sql: 'SELECT l.*, r.*\nFROM left l\nJOIN right r ON l.id = r.id  -- replace with your real join key' },
          { id: 'publish', kind: 'sql', sql: 'SELECT * FROM joined', output_kind: 'table' },
        ],
        edges: [
          { from: 'left', to: 'joined' },
          { from: 'right', to: 'joined' },
          { from: 'joined', to: 'publish' },
        ],
      },
    };
  }
  return null;
}

export function catalogTemplates(datasets: readonly CatalogDataset[]): CatalogTemplate[] {
  if (!datasets.length) return [emptyStarter()];
  const out = datasets.slice(0, 8).map((d) => promoteTemplate(d, datasets));
  const join = joinTemplate(datasets);
  if (join) out.push(join);
  return out;
}

// --- The editor's spec text: starter, schedule and save-time rewrites -----------

export const STARTER_SPEC = JSON.stringify(
  {
    version: 2,
    description: 'Starter build.',
    target_layer: 'curated',
    target_dataset_id: '',
    dag_limits: { max_depth: 32 },
    nodes: [{ id: 'promote', kind: 'sql', sql: 'SELECT * FROM landing.example LIMIT 0', output_kind: 'curated_table', sink_uri: '' }],
    edges: [],
    quarantine: { enabled: false, partition: 'quarantine' },
    dry_run: { allow_writes: false },
    schedule: { cron: '0 6 * * *', timezone: 'UTC', upstream_pipeline_ids: [] },
  },
  null,
  2,
);

export interface ScheduleFields {
  cron: string;
  timezone: string;
  upstream: string;
}

export const DEFAULT_SCHEDULE: ScheduleFields = { cron: '0 6 * * *', timezone: 'UTC', upstream: '' };

const parsedObject = parseJsonObject;

export function scheduleFields(specText: string): ScheduleFields {
  const o = parsedObject(specText);
  const s = o && isObj(o.schedule) ? o.schedule : null;
  if (!s) return DEFAULT_SCHEDULE;
  return {
    cron: text(s.cron) ? s.cron : DEFAULT_SCHEDULE.cron,
    timezone: text(s.timezone) ? s.timezone : DEFAULT_SCHEDULE.timezone,
    upstream: Array.isArray(s.upstream_pipeline_ids) ? s.upstream_pipeline_ids.map(String).join(', ') : '',
  };
}

export const splitUpstream = (upstream: string) =>
  upstream
    .split(',')
    .map((s) => s.trim())
    .filter(Boolean);

/** The text that Save stores: the editor's schedule merged in, the source ids recomputed; unparsable text as typed. */
export function specForSave(specText: string, schedule: ScheduleFields): string {
  const o = parsedObject(specText);
  if (!o) return specText;
  o.schedule = { cron: schedule.cron, timezone: schedule.timezone, upstream_pipeline_ids: splitUpstream(schedule.upstream) };
  const ids: string[] = [];
  for (const n of Array.isArray(o.nodes) ? o.nodes : []) {
    if (!isObj(n) || !text(n.kind) || n.kind.toLowerCase() !== 'source' || !text(n.dataset_id)) continue;
    const id = n.dataset_id.trim();
    if (id && !ids.includes(id)) ids.push(id);
  }
  if (ids.length) o.source_dataset_ids = ids;
  else delete o.source_dataset_ids;
  return JSON.stringify(o, null, 2);
}

// --- Schedule overlays on the canvas ---------------------------------------------

export interface ScheduleOverlay {
  id: string;
  title: string;
  cron: string;
  timezone: string;
  upstream: string[];
}

export interface DataOpsScheduleRow {
  pipelineId: string;
  cron: string;
  timezone: string;
  upstream: string;
}

export function scheduleOverlays(pipelineId: string, editor: ScheduleFields, rows: readonly DataOpsScheduleRow[]): ScheduleOverlay[] {
  const squash = (s: string) => s.replace(/\s+/g, '');
  const out: ScheduleOverlay[] = [
    { id: 'editor', title: 'Current editor schedule', cron: editor.cron, timezone: editor.timezone, upstream: splitUpstream(editor.upstream) },
  ];
  for (const r of rows) {
    if (r.pipelineId !== pipelineId) continue;
    if (r.cron === editor.cron && r.timezone === editor.timezone && squash(r.upstream) === squash(editor.upstream)) continue;
    out.push({ id: `dataops-${r.pipelineId}-${r.cron}`, title: 'Workspace schedule (DataOps)', cron: r.cron, timezone: r.timezone, upstream: splitUpstream(r.upstream) });
  }
  return out;
}

/** The DataOps rows kept in the workspace preference "dataops_scheduler_v1". */
export function dataOpsRows(preferences: unknown): DataOpsScheduleRow[] {
  if (!Array.isArray(preferences)) return [];
  const entry = preferences.find((p) => isObj(p) && p.name === 'dataops_scheduler_v1') as Record<string, unknown> | undefined;
  let payload: unknown = entry?.payload;
  if (typeof payload === 'string') payload = parsedObject(payload);
  const rows = isObj(payload) && Array.isArray(payload.rows) ? payload.rows : [];
  return rows.filter(isObj).map((r) => ({
    pipelineId: String(r.pipelineId ?? ''),
    cron: String(r.cron ?? ''),
    timezone: String(r.timezone ?? 'UTC'),
    upstream: Array.isArray(r.upstream) ? r.upstream.join(', ') : String(r.upstream ?? ''),
  }));
}

export const overlayKey = (s: string) => s.replace(/[^A-Za-z0-9_-]+/g, '_').replace(/^_+|_+$/g, '').slice(0, 48) || 'x';

// --- SQL the workspace writes -----------------------------------------------------

/** The preview statement: one trailing semicolon dropped; a LIMIT of its own runs as written. */
export function previewSql(sql: string): string {
  const body = sql.trim().replace(/;$/, '');
  return /\blimit\s+\d+/i.test(body) ? body : `SELECT * FROM (${body}) AS _preview LIMIT 100`;
}

/** A pipeline id made from the clock, as Clone, templates and "New build" make it. */
export const clockPipelineId = (now: number = Date.now()) => `pl_${now.toString(36)}`;
