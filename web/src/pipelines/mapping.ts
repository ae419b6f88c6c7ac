// Rows of a transform step's column mapping as the editor holds them, and
// where its source columns come from.
import { parseSpec, type ColumnMapEntry } from './specModel';

/** A row as it is being typed: either column may still be empty. */
export type MappingRow = { src: string; tgt: string; expr?: string; cast?: string; nullable?: boolean };

/** The rows that can go into the spec: both columns given. */
export const completeRows = (rows: readonly MappingRow[]): ColumnMapEntry[] => rows.filter((r) => r.src.trim() && r.tgt.trim());

const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** The suggestions that name both columns, with the expression, cast and nullability they carry. */
export function suggestedRows(answer: unknown): MappingRow[] {
  if (!Array.isArray(answer)) return [];
  const rows: MappingRow[] = [];
  for (const s of answer) {
    if (!s || typeof s !== 'object') continue;
    const e = s as Record<string, unknown>;
    const src = str(e.src).trim();
    const tgt = str(e.tgt).trim();
    if (!src || !tgt) continue;
    const row: MappingRow = { src, tgt };
    if (str(e.expr).trim()) row.expr = str(e.expr);
    if (str(e.cast).trim()) row.cast = str(e.cast);
    if (typeof e.nullable === 'boolean') row.nullable = e.nullable;
    rows.push(row);
  }
  return rows;
}

/**
 * The columns a step can map from: those of the tables its upstream source
 * steps read (their own table, else their dataset's), as far as the sampled
 * tables show them; empty when unknown.
 */
export function upstreamColumns(
  specText: string,
  stepId: string,
  tables: readonly { table: string; columns: readonly string[] }[],
  datasets: readonly { datasetId: string; engineTableBinding?: string | null }[] = [],
): string[] {
  const parsed = parseSpec(specText);
  if (!parsed.ok) return [];
  const { nodes, edges } = parsed.spec;
  const out: string[] = [];
  for (const e of edges) {
    if (e.to !== stepId) continue;
    const up = nodes.find((n) => n.id === e.from);
    const bound = datasets.find((d) => d.datasetId === up?.dataset_id)?.engineTableBinding;
    const table = (up?.source_table || bound || '').trim();
    const known = table ? tables.find((t) => t.table === table) : undefined;
    for (const c of known?.columns ?? []) if (!out.includes(c)) out.push(c);
  }
  return out;
}
