// Semantic contracts as the Contracts workspace handles them: the starting
// text, the live summary of the edited document, picking two for a diff and
// the list the search shows.

export interface SemanticContract {
  id: string;
  dataset_id: string;
  version: string;
  status: string;
  name: string;
  odcs_json: string;
  created_by?: string | null;
  created_at?: string;
  updated_at?: string;
}

export interface ContractDiff {
  a_version: string;
  b_version: string;
  has_breaking: boolean;
  entries: Array<{ severity: string; path: string; detail?: string | null; kind: string }>;
}

export const NEW_CONTRACT_TEMPLATE = {
  apiVersion: 'v3.0.0',
  kind: 'DataContract',
  id: 'contracts.my_dataset',
  name: 'contracts.my_dataset',
  version: '1.0.0',
  status: 'draft',
  customProperties: [{ property: 'korvudb_dataset_uri', value: 'bq://project.dataset.table' }],
  schema: [],
};

export const templateText = () => JSON.stringify(NEW_CONTRACT_TEMPLATE, null, 2);

/** The editor's first text: the stored document re-indented, or the template when there is none or it does not parse. */
export function editorStartText(contract: SemanticContract | null): string {
  if (!contract) return templateText();
  try {
    return JSON.stringify(JSON.parse(contract.odcs_json), null, 2);
  } catch {
    return templateText();
  }
}

/** The header line under the editor's title; null when the text does not parse. */
export function contractSummary(text: string): string | null {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  const o = doc && typeof doc === 'object' && !Array.isArray(doc) ? (doc as Record<string, unknown>) : {};
  const str = (v: unknown) => (v === undefined || v === null ? '' : typeof v === 'string' ? v : JSON.stringify(v));
  const props = Array.isArray(o.customProperties) ? o.customProperties : [];
  const entry = props.find((p) => p && typeof p === 'object' && (p as Record<string, unknown>).property === 'korvudb_dataset_uri') as
    | Record<string, unknown>
    | undefined;
  const uri = typeof entry?.value === 'string' ? entry.value : '';
  return `${str(o.id)} • v${str(o.version)} • ${str(o.status)} • ${uri || 'no dataset URI'}`;
}

/** Picking keeps at most two, in picking order; a third replaces the older. */
export function togglePick(picked: readonly string[], id: string): string[] {
  if (picked.includes(id)) return picked.filter((p) => p !== id);
  return picked.length >= 2 ? [picked[1], id] : [...picked, id];
}

export function diffLabel(picked: readonly string[]): string {
  return picked.length > 0 ? `Diff (${picked.length}/2)` : 'Diff';
}

export function shownContracts(contracts: readonly SemanticContract[], resultIds: readonly string[] | null): SemanticContract[] {
  if (!resultIds || resultIds.length === 0) return [...contracts];
  const byId = new Map(contracts.map((c) => [c.id, c]));
  return resultIds.flatMap((id) => byId.get(id) ?? []);
}

export function changeCount(n: number): string {
  return `${n} ${n === 1 ? 'change' : 'changes'}`;
}
