// Gate reports of one run and the rule suggestions' grouping and figures.
import type { GateReport } from './ruleLogic';

export interface PipelineRun {
  run_id: string;
  pipeline_id: string;
  mode?: string;
  status?: string;
  summary_json?: string;
  created_at: string;
}

export interface RuleSuggestion {
  id: string;
  dataset_id: string;
  table_name: string;
  column_name?: string | null;
  expectation: string;
  draft_json: string;
  confidence: number;
  rationale?: string | null;
  status?: string;
}

export const isPass = (r: GateReport) => r.passed === 1;

export function runTally(reports: readonly GateReport[] | undefined): { failing: number; passing: number; tone: 'error' | 'success' | 'neutral' } {
  const failing = (reports ?? []).filter((r) => !isPass(r)).length;
  const passing = (reports ?? []).length - failing;
  return { failing, passing, tone: failing > 0 ? 'error' : passing > 0 ? 'success' : 'neutral' };
}

/** Failing reports first, each group in the order the core returned them. */
export function failingFirst(reports: readonly GateReport[]): GateReport[] {
  return [...reports.filter((r) => !isPass(r)), ...reports.filter(isPass)];
}

const cut = (s: string) => s.slice(0, 120);

/** One line out of a report's details; null when there are none. */
export function detailSummary(details: string | null | undefined): string | null {
  if (!details) return null;
  let v: unknown;
  try {
    v = JSON.parse(details);
  } catch {
    return cut(details);
  }
  if (v !== null && typeof v === 'object') {
    const o = v as Record<string, unknown>;
    const key = ['summary', 'message', 'error'].find((k) => k in o);
    const picked = key === undefined ? '' : o[key];
    const text = typeof picked === 'string' ? picked : picked === null || picked === undefined ? '' : JSON.stringify(picked);
    return text !== '' ? text : cut(JSON.stringify(v));
  }
  return cut(String(v));
}

/** Details as shown expanded: indented JSON, or the raw text when it is not JSON. */
export function detailBody(details: string): string {
  try {
    return JSON.stringify(JSON.parse(details), null, 2);
  } catch {
    return details;
  }
}

export function selectedRun(runs: readonly PipelineRun[], selectedId: string | null): PipelineRun | null {
  return runs.find((r) => r.run_id === selectedId) ?? runs[0] ?? null;
}

export function suggestionName(s: RuleSuggestion): string {
  try {
    const d = JSON.parse(s.draft_json) as Record<string, unknown> | null;
    if (d && typeof d === 'object' && typeof d.suggested_name === 'string' && d.suggested_name) return d.suggested_name;
  } catch {
    // a draft that does not parse is named by its id
  }
  return s.id;
}

export function confidenceChip(confidence: number): { text: string; strong: boolean } {
  return { text: `${Math.round(confidence * 100)}% confidence`, strong: confidence > 0.85 };
}

/** Suggestions under "<dataset> · <table>" captions, groups in the order of their first member. */
export function groupSuggestions(list: readonly RuleSuggestion[]): Array<{ caption: string; items: RuleSuggestion[] }> {
  const groups = new Map<string, RuleSuggestion[]>();
  for (const s of list) {
    const caption = `${s.dataset_id} · ${s.table_name}`;
    groups.set(caption, [...(groups.get(caption) ?? []), s]);
  }
  return [...groups].map(([caption, items]) => ({ caption, items }));
}

export const GENERATE_NEEDS_BOTH = 'Provide a DatasetId and a table name to generate suggestions.';

/** The generate call's arguments, or null when an input is blank. */
export function generateArgs(datasetId: string, tableName: string): { datasetId: string; tableName: string; schemaSignature: null } | null {
  const d = datasetId.trim();
  const t = tableName.trim();
  return d && t ? { datasetId: d, tableName: t, schemaSignature: null } : null;
}
