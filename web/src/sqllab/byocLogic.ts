// Pure helpers of the BYOC workspace: compute targets and their stored form,
// notebook cells, the customer-executor address, CSV export and the checks
// of the registration draft.

export type ComputeKind =
  | 'local'
  | 'glue'
  | 'emr'
  | 'dataproc'
  | 'customer_python'
  | 'customer_pyspark'
  | 'customer_kubernetes'
  | 'customer_hdfs'
  | 'customer_sql_warehouse';

export const COMPUTE_KINDS: ReadonlyArray<{ kind: ComputeKind; label: string }> = [
  { kind: 'local', label: 'Local Python' },
  { kind: 'glue', label: 'AWS Glue' },
  { kind: 'emr', label: 'AWS EMR Serverless' },
  { kind: 'dataproc', label: 'GCP Dataproc' },
  { kind: 'customer_python', label: 'Customer Python' },
  { kind: 'customer_pyspark', label: 'Customer PySpark' },
  { kind: 'customer_kubernetes', label: 'Customer Kubernetes' },
  { kind: 'customer_hdfs', label: 'Customer HDFS (read-only)' },
];

export const REMOTE_KINDS: ReadonlySet<string> = new Set(['glue', 'emr', 'dataproc']);
export const CUSTOMER_KINDS: ReadonlySet<string> = new Set([
  'customer_python',
  'customer_pyspark',
  'customer_kubernetes',
  'customer_hdfs',
  'customer_sql_warehouse',
]);

export const COMPUTE_STORAGE_KEY = 'korvu_compute_target';

export type ComputeConfig = Record<string, string>;

export interface ComputeTarget {
  kind: ComputeKind;
  label: string;
  config: ComputeConfig;
}

/**
 * Configuration members that are secrets. They live only in the page's memory
 * for the session and never reach web storage.
 */
export const SECRET_CONFIG_KEYS: ReadonlySet<string> = new Set(['saKeyJson', 'bearerToken', 'gcpAccessToken']);

export const LOCAL_TARGET: ComputeTarget = { kind: 'local', label: 'Local Python', config: {} };

export function withoutSecrets(config: ComputeConfig): ComputeConfig {
  const out: ComputeConfig = {};
  for (const [k, v] of Object.entries(config)) if (!SECRET_CONFIG_KEYS.has(k)) out[k] = v;
  return out;
}

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The stored target, or Local Python when there is none, it cannot be read or its kind is not offered. */
export function readComputeTarget(storage: KeyValueStorage | null | undefined): ComputeTarget {
  try {
    const raw = storage?.getItem(COMPUTE_STORAGE_KEY);
    if (!raw) return LOCAL_TARGET;
    const parsed = JSON.parse(raw) as { kind?: unknown; config?: unknown };
    const entry = COMPUTE_KINDS.find((k) => k.kind === parsed?.kind);
    if (!entry) return LOCAL_TARGET;
    const config: ComputeConfig = {};
    if (parsed.config && typeof parsed.config === 'object') {
      for (const [k, v] of Object.entries(parsed.config as Record<string, unknown>)) if (typeof v === 'string') config[k] = v;
    }
    return { kind: entry.kind, label: entry.label, config: withoutSecrets(config) };
  } catch {
    return LOCAL_TARGET;
  }
}

/** Stores the target's kind, label and non-secret configuration; failures are ignored. */
export function writeComputeTarget(storage: KeyValueStorage | null | undefined, target: ComputeTarget): void {
  try {
    storage?.setItem(COMPUTE_STORAGE_KEY, JSON.stringify({ kind: target.kind, label: target.label, config: withoutSecrets(target.config) }));
  } catch {
    /* storage is a convenience */
  }
}

export const DEFAULT_REGIONS: Partial<Record<ComputeKind, string>> = { glue: 'us-east-1', emr: 'us-east-1', dataproc: 'us-central1' };

// ---------------------------------------------------------------------------
// Notebook cells

export interface PythonTable {
  name?: string | null;
  columns: string[];
  rows: unknown[][];
  row_count?: number;
}

export interface PythonArtifact {
  name?: string | null;
  mime_type?: string | null;
  data_base64?: string;
}

export interface PythonRunResult {
  stdout: string;
  stderr: string;
  artifacts: PythonArtifact[];
  tables: PythonTable[];
  timed_out?: boolean;
  truncated?: boolean;
  warnings: string[];
}

export interface NotebookCell {
  id: string;
  type: 'code' | 'markdown';
  code: string;
  result?: PythonRunResult | null;
  error?: string | null;
  running?: boolean;
  collapsed: boolean;
  editing: boolean;
  tags: string[];
  previousResult?: PythonRunResult | null;
}

export const DEFAULT_CELL_CODE =
  '# input_rows and input_columns are injected from the last SQL result.\n' +
  '# If pandas is installed, df is also available.\n' +
  '\n' +
  'print("Rows:", len(input_rows))\n';

/** At most this many rows of the last SQL result go to the runner as `input_rows`. */
export const BINDING_ROW_LIMIT = 1000;

export interface PythonBindings {
  columns: string[];
  rows: unknown[][];
}

/** The last SQL result as the runner's `bindings`, cut to BINDING_ROW_LIMIT rows; null without a result. */
export function resultBindings(result: { columns?: unknown; rows?: unknown } | null | undefined, limit = BINDING_ROW_LIMIT): PythonBindings | null {
  if (!result || !Array.isArray(result.columns) || !Array.isArray(result.rows)) return null;
  return {
    columns: result.columns.map(String),
    rows: result.rows.filter((r): r is unknown[] => Array.isArray(r)).slice(0, limit),
  };
}

/** The request of one local Python run: the code, the tables it may read and the rows it is given. */
export function pythonRunRequest(
  code: string,
  opts: { timeoutMs: number; pythonExecutable: string | null; datasetRefs: string[]; bindings: PythonBindings | null },
): Record<string, unknown> {
  return {
    code,
    timeout_ms: opts.timeoutMs,
    python_executable: opts.pythonExecutable,
    dataset_refs: opts.datasetRefs,
    bindings: opts.bindings,
    trusted_mode: false,
    table_sample_limit: 1000,
  };
}

let cellCounter = 0;

/** "cell-{base-36 ms}-{counter}": the counter keeps cells made in the same millisecond apart. */
export function newCellId(now: number = Date.now()): string {
  cellCounter += 1;
  return `cell-${now.toString(36)}-${cellCounter}`;
}

export function newCell(type: 'code' | 'markdown', code = ''): NotebookCell {
  return { id: newCellId(), type, code, collapsed: false, editing: type === 'code', tags: [] };
}

export const defaultCell = (): NotebookCell => newCell('code', DEFAULT_CELL_CODE);

/** The stored form of the cells: what the notebook store keeps, without results. */
export function cellsToJson(cells: readonly NotebookCell[]): string {
  return JSON.stringify(cells.map((c) => ({ id: c.id, type: c.type, code: c.code, collapsed: c.collapsed, editing: c.editing, tags: c.tags })));
}

/** Cells of a stored notebook; an empty or unreadable list gives one default cell. */
export function cellsFromJson(text: unknown, random: () => number = Math.random): NotebookCell[] {
  let list: unknown;
  try {
    list = typeof text === 'string' ? JSON.parse(text) : text;
  } catch {
    list = null;
  }
  const cells: NotebookCell[] = [];
  if (Array.isArray(list)) {
    for (const raw of list) {
      if (!raw || typeof raw !== 'object') continue;
      const c = raw as Record<string, unknown>;
      const type = c.type === 'markdown' ? 'markdown' : 'code';
      const id = typeof c.id === 'string' && c.id ? c.id : `cell-restored-${random().toString(36).slice(2, 10)}`;
      cells.push({
        id,
        type,
        code: typeof c.code === 'string' ? c.code : '',
        collapsed: c.collapsed === true,
        editing: type === 'code',
        tags: Array.isArray(c.tags) ? c.tags.filter((t): t is string => typeof t === 'string') : [],
      });
    }
  }
  return cells.length ? cells : [defaultCell()];
}

/** The focused cell after the cells changed: when it went away (delete, restart, new, open) the first cell takes the focus. */
export function focusAfterChange(cells: readonly NotebookCell[], focused: string | null): string | null {
  if (focused === null || cells.some((c) => c.id === focused)) return focused;
  return cells[0]?.id ?? null;
}

export function filterCells(cells: readonly NotebookCell[], filter: string): NotebookCell[] {
  const f = filter.trim().toLowerCase();
  if (!f) return [...cells];
  return cells.filter((c) => c.code.toLowerCase().includes(f) || c.tags.some((t) => t.toLowerCase().includes(f)));
}

/** "▲ n rows vs last run" / "▼ n rows vs last run" when the first table's row count changed. */
export function rowDeltaChip(result: PythonRunResult | null | undefined, previous: PythonRunResult | null | undefined): string | null {
  const now = tableRowCount(result?.tables?.[0]);
  const before = tableRowCount(previous?.tables?.[0]);
  if (now === null || before === null || now === before) return null;
  return `${now > before ? '▲' : '▼'} ${Math.abs(now - before)} rows vs last run`;
}

function tableRowCount(t: PythonTable | undefined): number | null {
  if (!t) return null;
  if (typeof t.row_count === 'number') return t.row_count;
  return Array.isArray(t.rows) ? t.rows.length : null;
}

/** A code cell as it starts a run: its result moves to `previousResult`, output cleared. */
export function startCellRun(cell: NotebookCell): NotebookCell {
  return { ...cell, running: true, previousResult: cell.result ?? null, result: null, error: null };
}

export function moveCell(cells: readonly NotebookCell[], id: string, delta: -1 | 1): NotebookCell[] {
  const i = cells.findIndex((c) => c.id === id);
  const j = i + delta;
  if (i < 0 || j < 0 || j >= cells.length) return [...cells];
  const out = [...cells];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export function deleteCell(cells: readonly NotebookCell[], id: string): NotebookCell[] {
  const out = cells.filter((c) => c.id !== id);
  return out.length ? out : [defaultCell()];
}

/** Switches a cell's type; a cell that becomes markdown drops its output. */
export function convertCell(cell: NotebookCell): NotebookCell {
  if (cell.type === 'code') return { ...cell, type: 'markdown', result: null, error: null, previousResult: null, editing: false };
  return { ...cell, type: 'code', editing: true };
}

// ---------------------------------------------------------------------------
// Remote compute jobs

// Besides success and failure the services end jobs as stopped, cancelled or
// timed out; polling those for ever would leave Run disabled for good.
const REMOTE_END_STATES: ReadonlySet<string> = new Set(['SUCCEEDED', 'FAILED', 'STOPPED', 'CANCELLED', 'CANCELED', 'TIMEOUT', 'ERROR']);

/** Whether a polled remote job state is final, so polling stops and the run ends. */
export function remoteJobEnded(state: string): boolean {
  return REMOTE_END_STATES.has(state.trim().toUpperCase());
}

// ---------------------------------------------------------------------------
// Customer executors

/** Base and submit addresses of a customer executor endpoint ("https://" assumed when no scheme is written). */
export function executorUrls(endpoint: string): { baseUrl: string; submitUrl: string | null } {
  const text = endpoint.trim();
  const withScheme = /^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`;
  try {
    const url = new URL(withScheme);
    // Schemes the URL standard does not know (hdfs://, thrift://) have an opaque
    // origin that reads "null"; their scheme and authority are the base then.
    const baseUrl = url.origin !== 'null' ? url.origin : `${url.protocol}//${url.host}`;
    const bare = url.pathname === '/' || url.pathname === '';
    return { baseUrl, submitUrl: bare ? null : url.href };
  } catch {
    return { baseUrl: text, submitUrl: null };
  }
}

/** Members every customer executor configuration carries, trimmed; `readOnly` is "true" only for HDFS. */
export function customerConfig(kind: string, values: Readonly<Record<string, string | undefined>>): ComputeConfig {
  const text = (k: string) => (values[k] ?? '').trim();
  return {
    endpoint: text('endpoint'),
    namespace: text('namespace'),
    authRef: text('authRef'),
    notes: text('notes'),
    readOnly: kind === 'customer_hdfs' ? 'true' : '',
  };
}

export function shadowPrefix(kind: string, endpoint: string, remoteUri: string | null): string {
  let out = `[shadow:${kind}] Customer executor not connected — validating locally.\nEndpoint: ${endpoint || 'unset'}\n`;
  if (kind === 'customer_hdfs') out += ' Contract: read-only on customer HDFS for production.\n';
  if (remoteUri) out += ` Script URI (preview only): ${remoteUri}\n`;
  return `${out}\n`;
}

export const SHADOW_WARNING = 'Customer executor HTTP submit failed or was skipped; stdout prefixes shadow diagnostics.';

// ---------------------------------------------------------------------------
// Results

// The result grid's CSV form: one rule for every export of a result.
export { toCsv } from '../grid/gridLogic';

export const OPEN_CONNECT_PATTERN = /engine_not_configured|no engine configured|configure a directory first|mount a data volume/i;

// ---------------------------------------------------------------------------
// Registration draft

export interface RegistrationDraft {
  entrypoint: string;
  inputSchemaJson: string;
  outputSchemaJson: string;
  dagNodeId: string;
  notes: string;
}

export const EMPTY_DRAFT: RegistrationDraft = { entrypoint: '', inputSchemaJson: '{}', outputSchemaJson: '{}', dagNodeId: '', notes: '' };

/** The schemas in compact form, or the first complaint. */
export function checkSchemas(d: RegistrationDraft): { ok: true; input: string; output: string } | { ok: false; error: string } {
  let input: string;
  let output: string;
  try {
    input = JSON.stringify(JSON.parse(d.inputSchemaJson));
  } catch {
    return { ok: false, error: 'Input schema must be valid JSON.' };
  }
  try {
    output = JSON.stringify(JSON.parse(d.outputSchemaJson));
  } catch {
    return { ok: false, error: 'Output schema must be valid JSON.' };
  }
  return { ok: true, input, output };
}

/** Fields of a stored draft value; only text members are taken. */
export function draftFromValue(valueText: unknown): Partial<RegistrationDraft> {
  try {
    const v = JSON.parse(String(valueText)) as Record<string, unknown>;
    const out: Partial<RegistrationDraft> = {};
    for (const k of ['entrypoint', 'inputSchemaJson', 'outputSchemaJson', 'dagNodeId', 'notes'] as const) {
      if (typeof v?.[k] === 'string') out[k] = v[k] as string;
    }
    return out;
  } catch {
    return {};
  }
}
