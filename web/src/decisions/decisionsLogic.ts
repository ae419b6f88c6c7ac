// The Decisions workspace's pure parts: the roster and tabs, the proposal
// envelopes the page builds, the queue's selection and keys, and decisions.

export interface UnifiedProposal {
  proposalId: number;
  requestId?: string;
  kind: string;
  title: string;
  riskTier?: string;
  priority?: number;
  owner?: string;
  sourceTool?: string;
  sourceRunId?: string | null;
  status: string;
  criticReasonsJson?: string;
  costPreviewJson?: string;
  rejectionCategory?: string | null;
  rejectionReasonText?: string | null;
  decidedBy?: string | null;
  createdAt?: string;
  updatedAt?: string;
}

export interface ProposalRevision {
  proposalId: number;
  revisionIndex: number;
  beforeJson: string;
  proposedJson: string;
  afterPreviewJson: string;
  createdAt?: string;
}

export type RoleId = 'director' | 'sql_analyst' | 'data_profiler' | 'qa_guardian';
export const ROSTER: ReadonlyArray<{ id: RoleId; label: string; blurb: string; live: boolean }> = [
  { id: 'director', label: 'Director', blurb: 'Orchestrates agent workflow', live: true },
  { id: 'sql_analyst', label: 'SQL Analyst', blurb: 'Generates and refines SQL', live: true },
  { id: 'data_profiler', label: 'Data Profiler', blurb: 'Profiles datasets and schemas', live: false },
  { id: 'qa_guardian', label: 'QA Guardian', blurb: 'Validates quality gates', live: false },
];

export type TabId = 'queue' | 'policies' | 'mappings' | 'dq';
export const TABS: ReadonlyArray<{ id: TabId; label: string }> = [
  { id: 'queue', label: 'Queue' },
  { id: 'policies', label: 'Policies' },
  { id: 'mappings', label: 'Memory' },
  { id: 'dq', label: 'Logs' },
];

export type WrangleAction = 'cast' | 'rename' | 'drop' | 'fill_nulls';
export const WRANGLE_ACTIONS: ReadonlyArray<{ value: WrangleAction; label: string }> = [
  { value: 'cast', label: 'Suggest a type' },
  { value: 'rename', label: 'Rename a column' },
  { value: 'drop', label: 'Drop a column' },
  { value: 'fill_nulls', label: 'Fill missing values' },
];

export const MASKING_METHODS = [
  { value: 'hash_sha256', label: 'Hash (SHA-256)' },
  { value: 'truncate', label: 'Truncate' },
  { value: 'redact', label: 'Redact' },
  { value: 'tokenize', label: 'Tokenize' },
] as const;

export interface ProposalEnvelope {
  requestId: string;
  kind: string;
  title: string;
  riskTier: 'low' | 'medium' | 'high';
  priority: number;
  owner: 'ui';
  sourceTool: string;
  beforeJson: string;
  proposedJson: string;
  afterPreviewJson: string;
  criticReasonsJson: '[]';
  costPreviewJson: string;
}

type Cost = [rows: number, bytes: number, usd: number, seconds: number];

function envelope(
  now: number,
  kind: string,
  title: string,
  riskTier: 'medium' | 'high',
  sourceTool: string,
  before: unknown,
  proposed: unknown,
  after: unknown,
  cost: Cost,
): ProposalEnvelope {
  // A payload already written as text (the "{}" of the role panels) goes as it is.
  const text = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v));
  const [rows, bytes, usd_proxy, seconds_estimate] = cost;
  return {
    requestId: `ui:${kind}:${now}`,
    kind,
    title,
    riskTier,
    priority: riskTier === 'high' ? 90 : 70,
    owner: 'ui',
    sourceTool,
    beforeJson: text(before),
    proposedJson: text(proposed),
    afterPreviewJson: text(after),
    criticReasonsJson: '[]',
    costPreviewJson: JSON.stringify({ rows, bytes, usd_proxy, seconds_estimate }),
  };
}

export function wranglePatch(action: WrangleAction, column: string, value: string): Record<string, unknown> {
  switch (action) {
    case 'cast':
      return { casts: [{ column, to_type: value || 'STRING' }] };
    case 'rename':
      return { reshapes: [{ op: 'rename', column, new_name: value }] };
    case 'drop':
      return { reshapes: [{ op: 'drop', column }] };
    case 'fill_nulls':
      return { reshapes: [{ op: 'fill_nulls', column, fill_value: value }] };
  }
}

export const generators = {
  suggestFix: (now: number, datasetId: string, action: WrangleAction, column: string, value: string) =>
    envelope(now, 'sql_patch', `Wrangle: ${action} → ${column}`, 'medium', 'workspace.ui', { datasetId }, { datasetId, patch: wranglePatch(action, column, value) }, { promotedIfApproved: true, visibleDiff: true }, [5000, 1000000, 0.04, 8]),
  proposeMasking: (now: number, datasetId: string, column: string, rule: string) =>
    envelope(now, 'governance_rule', `PII masking: ${column} → ${rule}`, 'high', 'workspace.ui', { datasetId, sampleSensitiveColumns: 8 }, { datasetId, maskingRules: [{ column, rule }] }, { sampleSensitiveColumns: 2, silentApply: false }, [2500, 500000, 0.03, 5]),
  submitTemplate: (now: number, goal: string) =>
    envelope(now, 'execute_compute', `Pipeline template: ${goal.slice(0, 50)}`, 'high', 'workspace.ui', { template: null }, { templateGoal: goal, template: 'scd2', mode: 'proposal_only' }, { materializedIfApproved: true }, [120000, 42000000, 0.27, 65]),
  selfHeal: (now: number) =>
    envelope(now, 'pipeline_node', 'Self-healing proposal (schema mismatch)', 'high', 'workspace.ui', { status: 'failed' }, { recoverActions: ['retry', 'quarantine', 'backfill'], failureClass: 'schema_mismatch' }, { statusIfApproved: 'recovered_if_approved' }, [25000, 9000000, 0.09, 35]),
  sqlGoal: (now: number, goal: string) => {
    const g = goal.trim();
    return envelope(now, 'sql_patch', `SQL goal: ${g.slice(0, 60)}`, 'medium', 'workspace.ui.sql_analyst', '{}', { goal: g, mode: 'proposal_only' }, '{}', [0, 0, 0, 0]);
  },
  profile: (now: number, datasetId: string) =>
    envelope(now, 'execute_compute', `Profile dataset ${datasetId}`, 'medium', 'workspace.ui.profiler', { datasetId }, { datasetId, kind: 'profile', goal: `Profile dataset ${datasetId}: row count, null rates, type distribution, top values` }, '{}', [0, 0, 0, 0]),
  guardianMasking: (now: number, datasetId: string, column: string, rule: string) =>
    envelope(now, 'governance_rule', `PII masking: ${column} → ${rule}`, 'high', 'workspace.ui', { datasetId }, { datasetId, maskingRules: [{ column, rule }] }, { sampleSensitiveColumns: 2, silentApply: false }, [2500, 500000, 0.03, 5]),
};

/** The fix a drafted patch text stands for, or null when the text is not a patch. */
export function draftedFix(text: string): { action: WrangleAction; column: string; value: string } | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const o = v as { casts?: unknown; reshapes?: unknown };
  const str = (x: unknown) => (x === undefined || x === null ? '' : String(x));
  if (Array.isArray(o.casts) && o.casts.length > 0) {
    const c = (o.casts[0] ?? {}) as { column?: unknown; to_type?: unknown };
    return { action: 'cast', column: str(c.column), value: str(c.to_type) };
  }
  if (Array.isArray(o.reshapes) && o.reshapes.length > 0) {
    const r = (o.reshapes[0] ?? {}) as { op?: unknown; column?: unknown; new_name?: unknown; fill_value?: unknown };
    const op = str(r.op) || 'rename';
    const action: WrangleAction = (['cast', 'rename', 'drop', 'fill_nulls'] as const).find((a) => a === op) ?? 'rename';
    return { action, column: str(r.column), value: op === 'rename' ? str(r.new_name) : str(r.fill_value) };
  }
  return null;
}

/** The selected index kept inside a list of `length`; a list that shrank pulls it back to its last. */
export function clampSelection(index: number, length: number): number {
  if (length <= 0) return 0;
  return Math.min(Math.max(index, 0), length - 1);
}

export type QueueKey = 'next' | 'prev' | 'diff' | 'approve' | 'reject';

/**
 * The queue's action for a key press; none while the focus is in a field, in
 * an open option list, whose letters pick an option and must never decide, or
 * in a dialog laid over the queue, which the analyst is reading instead.
 */
export function queueKey(key: string, target: EventTarget | null): QueueKey | null {
  const el = target as { tagName?: string; closest?: (selector: string) => unknown } | null;
  const tag = el?.tagName?.toUpperCase();
  if (tag === 'INPUT' || tag === 'TEXTAREA') return null;
  if (typeof el?.closest === 'function' && el.closest('[role="listbox"], [role="menu"], [role="dialog"]')) return null;
  return ({ j: 'next', k: 'prev', d: 'diff', a: 'approve', r: 'reject' } as Record<string, QueueKey>)[key] ?? null;
}

export function pendingCount(list: ReadonlyArray<UnifiedProposal>): number {
  return list.filter((p) => p.status === 'pending').length;
}

/** A JSON text indented by two spaces; a text that does not parse as it is. */
export function prettyJson(text: string | null | undefined): string {
  if (text === null || text === undefined) return '';
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch {
    return text;
  }
}

/** A decision names the revision that was shown; the core refuses one revised since. */
export function approveInput(p: UnifiedProposal, decidedBy: 'ui' | 'keyboard', revisionIndex?: number) {
  return { input: { proposalId: p.proposalId, status: 'approved', decidedBy, revisionIndex } };
}

export function rejectInput(p: UnifiedProposal, decidedBy: 'ui' | 'keyboard', category: string, reason: string, revisionIndex?: number) {
  const fallback = decidedBy === 'keyboard' ? 'Rejected from keyboard' : 'Rejected';
  return { input: { proposalId: p.proposalId, status: 'rejected', decidedBy, rejectionCategory: category, rejectionReasonText: reason || fallback, revisionIndex } };
}

export function reviseInput(p: UnifiedProposal, latest: ProposalRevision) {
  return {
    input: {
      proposalId: p.proposalId,
      beforeJson: latest.beforeJson,
      proposedJson: latest.proposedJson,
      afterPreviewJson: latest.afterPreviewJson,
      criticReasonsJson: p.criticReasonsJson,
      costPreviewJson: p.costPreviewJson,
    },
  };
}

const SQL_KINDS = new Set(['execute_compute', 'sql_patch']);
const GOVERNANCE_KINDS = new Set(['dq_gate', 'governance_rule']);
export const sqlProposals = (list: ReadonlyArray<UnifiedProposal>) => list.filter((p) => SQL_KINDS.has(p.kind));
export const governanceProposals = (list: ReadonlyArray<UnifiedProposal>) => list.filter((p) => GOVERNANCE_KINDS.has(p.kind));

export function statusColor(status: string): 'success' | 'error' | 'default' {
  return status === 'approved' ? 'success' : status === 'rejected' ? 'error' : 'default';
}
