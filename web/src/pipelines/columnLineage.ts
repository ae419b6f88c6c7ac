// A step's column lineage as the inspector shows it: which recorded edges
// feed the step and which the step feeds.
import { parseJsonObject } from '../lib/jsonText';

export interface ColumnLineageRow {
  dataset_id: string;
  column_name: string;
  upstream_dataset_id?: string | null;
  upstream_column?: string | null;
  transform_kind?: string | null;
  payload_json?: string | null;
}

/** The dataset id the core records a pipeline step's columns under. */
export const stepRef = (pipelineId: string, stepId: string) => `pipe_${pipelineId.replace(/^pipe_/, '')}::step::${stepId}`;

export function splitLineage(rows: readonly ColumnLineageRow[], ref: string) {
  return { upstream: rows.filter((r) => r.dataset_id === ref), downstream: rows.filter((r) => r.upstream_dataset_id === ref) };
}

/** A dataset id as a reader knows it: a pipeline step shows as its step id. */
export function datasetLabel(id: string | null | undefined): string {
  if (!id) return '—';
  const m = /^pipe_.+::step::(.+)$/.exec(id) ?? /^pipeline:.+:step:(.+)$/.exec(id);
  return m ? m[1] : id;
}

const payload = (row: ColumnLineageRow): Record<string, unknown> => parseJsonObject(row.payload_json) ?? {};

export const transformExpr = (row: ColumnLineageRow) => {
  const e = payload(row).transform_expr;
  return typeof e === 'string' ? e : '';
};

/** The payload's confidence as a whole percentage with its tone; null when absent. */
export function confidence(row: ColumnLineageRow): { text: string; tone: 'success' | 'plain' | 'warning' } | null {
  const c = payload(row).confidence;
  if (typeof c !== 'number' || !Number.isFinite(c)) return null;
  const pct = Math.round(c * 100);
  return { text: `${pct}%`, tone: pct >= 90 ? 'success' : pct >= 60 ? 'plain' : 'warning' };
}
