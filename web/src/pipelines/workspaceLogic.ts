// The workspace's own rules that are not about the spec's shape: the status
// chip, draft ids and outcomes, the drafting context and the undo history.
import { quoteIdent } from '../connect/tablesLogic';
import type { CatalogDataset } from './specModel';

export interface PipelineSpecRow {
  pipeline_id: string;
  name: string;
  spec_json: string;
  owner?: string | null;
  updated_at?: string | null;
  run_target_id?: string | null;
}

export function saveState(pipelineId: string, specText: string, saved: readonly PipelineSpecRow[]): 'Not saved' | 'Unsaved changes' | 'Saved' {
  const row = saved.find((r) => r.pipeline_id === pipelineId);
  if (!row) return 'Not saved';
  return row.spec_json === specText ? 'Saved' : 'Unsaved changes';
}

export function draftId(kind: string, now: number = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += Math.floor(random() * 36).toString(36);
  return `nld_${kind}_${now.toString(36)}_${tail}`;
}

/** "accepted" when what is finally saved is the drafted text itself. */
export const draftOutcome = (saved: string, drafted: string) => (saved === drafted ? 'accepted' : 'edited');

/** The sample-row statement for a table; the name is quoted, so odd names read as names. */
export const sampleRowsSql = (table: string) => `SELECT * FROM ${quoteIdent(table)} LIMIT 3`;

export interface SinkProfile {
  profileId: string;
  name?: string | null;
  isDefault?: boolean;
  landingPrefix?: string | null;
  curatedPrefix?: string | null;
}

export interface RunTargetRow {
  run_target_id: string;
  kind: string;
  name: string;
}

export interface SampleRows {
  table: string;
  columns: string[];
  /** Each row as JSON text: the core takes the rows already rendered. */
  rows: string[];
}

export function draftingContext(input: {
  engineKind: string | null;
  schema: unknown;
  datasets: readonly CatalogDataset[];
  sinks: readonly SinkProfile[];
  samples: readonly SampleRows[];
  targets: readonly RunTargetRow[];
}): Record<string, unknown> {
  return {
    dialect_note: input.engineKind ? `Target engine: ${input.engineKind}.` : '',
    engine_kind: input.engineKind,
    schema_json: input.schema === null || input.schema === undefined ? null : JSON.stringify(input.schema),
    datasets: input.datasets.map((d) => ({
      dataset_id: d.datasetId,
      name: d.name,
      layer: d.layer ?? '',
      sink_uri: d.sinkUri ?? '',
      table_format: d.openTableFormat ?? null,
      engine_table_binding: d.engineTableBinding ?? null,
    })),
    sinks: input.sinks.map((s) => ({
      id: s.profileId,
      kind: s.isDefault ? 'default' : 'alt',
      uri_prefix: s.curatedPrefix || s.landingPrefix || null,
      note: s.name ? `${s.name}${s.isDefault ? ' (default)' : ''}` : null,
    })),
    pinned_tables: [],
    sample_rows: input.samples,
    run_targets: input.targets.filter((t) => t.run_target_id !== 'rt_local_stub').map((t) => ({ id: t.run_target_id, kind: t.kind, name: t.name })),
    available_datasets: input.datasets.map((d) => d.name),
    sink_profiles: input.sinks.map((s) => s.name ?? ''),
  };
}

/** A query result as sample rows, or null for an answer of another shape. */
export function sampleRowsOf(table: string, answer: unknown): SampleRows | null {
  if (!answer || typeof answer !== 'object') return null;
  const a = answer as { columns?: unknown; rows?: unknown };
  if (!Array.isArray(a.columns) || !Array.isArray(a.rows)) return null;
  const columns = a.columns.map((c) => (c && typeof c === 'object' ? String((c as { name?: unknown }).name ?? '') : String(c)));
  return { table, columns, rows: a.rows.map((r) => JSON.stringify(r)) };
}

// --- Undo history -------------------------------------------------------------

export interface History {
  entries: string[];
  cursor: number;
}

export const HISTORY_LIMIT = 50;

export const startHistory = (text: string): History => ({ entries: [text], cursor: 0 });

export function pushHistory(h: History, text: string): History {
  if (h.entries[h.cursor] === text) return h;
  const entries = [...h.entries.slice(0, h.cursor + 1), text];
  const drop = Math.max(0, entries.length - HISTORY_LIMIT);
  return { entries: entries.slice(drop), cursor: entries.length - 1 - drop };
}

export const canUndo = (h: History) => h.cursor > 0;
export const canRedo = (h: History) => h.cursor < h.entries.length - 1;
export const undo = (h: History): History => (canUndo(h) ? { ...h, cursor: h.cursor - 1 } : h);
export const redo = (h: History): History => (canRedo(h) ? { ...h, cursor: h.cursor + 1 } : h);

/** The drafting commands answer a pair: the spec text and its warnings. */
export function draftPair(answer: unknown): { json: string; warnings: string[] } {
  if (Array.isArray(answer)) {
    const [json, warnings] = answer;
    return { json: typeof json === 'string' ? json : JSON.stringify(json, null, 2), warnings: Array.isArray(warnings) ? warnings.map(String) : [] };
  }
  if (answer && typeof answer === 'object') {
    const o = answer as Record<string, unknown>;
    const json = o.spec_json ?? o.json ?? o[0];
    return { json: typeof json === 'string' ? json : JSON.stringify(json ?? {}, null, 2), warnings: Array.isArray(o.warnings) ? o.warnings.map(String) : [] };
  }
  return { json: String(answer ?? ''), warnings: [] };
}

// --- What a draft needs before it can run -----------------------------------

const OBJECT_STORE = /^(s3a?|gs|abfss?):\/\//i;
const filled = (v: unknown) => typeof v === 'string' && v.trim() !== '';

/**
 * What the core would refuse when the draft is saved for a run, in the words of the
 * step inspector, so that Run says what to fill in instead of failing. The same
 * checks as the core's, in its order; an unreadable spec is left to the core.
 */
export function runBlockers(specText: string): string[] {
  let spec: unknown;
  try {
    spec = JSON.parse(specText);
  } catch {
    return [];
  }
  const nodes = spec && typeof spec === 'object' && Array.isArray((spec as { nodes?: unknown }).nodes) ? (spec as { nodes: unknown[] }).nodes : null;
  if (!nodes) return ['add a step from the palette'];
  const out: string[] = [];
  nodes.forEach((raw) => {
    const n = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
    const id = filled(n.id) ? String(n.id) : 'unknown';
    const kind = typeof n.kind === 'string' ? n.kind.toLowerCase() : 'sql';
    const outputKind = typeof n.output_kind === 'string' ? n.output_kind.toLowerCase() : '';
    const format = typeof n.table_format === 'string' ? n.table_format.toLowerCase() : '';
    const sink = typeof n.sink_uri === 'string' ? n.sink_uri : '';
    if (kind === 'sql' && !filled(n.sql)) out.push(`write the SQL of step "${id}"`);
    else if (kind === 'python' && !filled(n.python)) out.push(`write the Python of step "${id}"`);
    if (sink === '' && (outputKind === 'curated_table' || format === 'iceberg')) out.push(`fill in the Output / sink URI of step "${id}"`);
    if (format && !['raw', 'delta', 'native', 'iceberg'].includes(format)) out.push(`choose iceberg, delta, raw or native as the table format of step "${id}"`);
    else if (format === 'iceberg' && sink !== '' && !OBJECT_STORE.test(sink.trim())) out.push(`give step "${id}" an s3://, gs:// or abfs:// Output / sink URI (Iceberg lives in object storage)`);
    if (kind === 'scd' && !filled(n.scd_template_id) && !filled(n.sql)) out.push(`choose an SCD template id or write the SQL of step "${id}"`);
  });
  return out;
}

/** The one line beside Run: the first thing to fill in, and how many more there are. */
export function runBlockerLine(blockers: readonly string[]): string | null {
  if (blockers.length === 0) return null;
  const more = blockers.length - 1;
  return `Before Run: ${blockers[0]}${more > 0 ? ` (and ${more} more)` : ''}.`;
}

/** A run's failure in words: the core's wrapper taken off, a check it names said as the inspector says it. */
export function runFailureText(error: string): string {
  const inner = error.replace(/^failed to persist draft before run:\s*/i, '');
  const m = /^node (\S+) output_kind=curated_table requires sink_uri$/i.exec(inner.trim());
  if (m) return `Run failed: fill in the Output / sink URI of step "${m[1]}".`;
  return `Run failed: ${inner}`;
}
