// The operator session's pure parts: constraints read from the goal, the
// previews and plan diff of a proposal, what a decision's answer means for
// the run links and the activity stream, and the links' expiry.

export interface FocusedDataset {
  datasetId?: string;
  name?: string;
  layer?: string;
  sinkUri?: string;
}

export interface OperatorSession {
  sessionId: string;
  intentText?: string;
  constraintsJson?: string;
  schemaSignature?: string;
  requireApproval?: number | boolean;
  createdAt?: string;
  updatedAt?: string;
}

export interface OperatorProposal {
  id: number;
  sessionId: string;
  kind: string;
  title: string;
  payloadJson: string;
  evidenceJson: string;
  approvalStatus: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface DecisionAnswer {
  proposalId: number;
  approvalStatus: string;
  runId?: string | null;
  runStatus?: string | null;
  auditLinked?: boolean;
  auditMessage?: string | null;
}

export interface RunLink {
  proposalId: number;
  runId: string;
  runStatus: string;
  expiresAtMs: number;
}

export interface InferredConstraints {
  target: 'Iceberg' | 'Delta' | 'Auto';
  risk: 'Elevated' | 'Low';
  scope: string;
  mode: 'Human-in-the-loop' | 'Auto-apply';
}

/** How long an approval's run stays noted on the page. */
export const RUN_LINK_MS = 30_000;

// Matched anywhere, also inside longer words: "replacement" is as risky as "replace".
const RISKY_WORDS = ['drop', 'delete', 'truncate', 'overwrite', 'replace', 'alter'];

export function inferConstraints(prompt: string, dataset: FocusedDataset | null, requireApproval: boolean): InferredConstraints {
  const p = prompt.toLowerCase();
  return {
    target: p.includes('iceberg') ? 'Iceberg' : p.includes('delta') ? 'Delta' : 'Auto',
    risk: RISKY_WORDS.some((w) => p.includes(w)) ? 'Elevated' : 'Low',
    scope: dataset?.name ? `Catalog:${dataset.name}` : 'Local',
    mode: requireApproval ? 'Human-in-the-loop' : 'Auto-apply',
  };
}

/** The constraints the session is created with, unless the analyst edits them by hand. */
export function constraintsJson(c: InferredConstraints, dataset: FocusedDataset | null): string {
  const catalog = dataset
    ? { dataset_id: dataset.datasetId ?? null, name: dataset.name ?? null, layer: dataset.layer ?? null, sink_uri: dataset.sinkUri ?? null }
    : null;
  return JSON.stringify({ target: c.target, risk: c.risk, scope: c.scope, autonomy: c.mode, catalog }, null, 2);
}

/** The constraints text sent: the advanced text when its field is open (blank reads as "{}"). */
export function sessionConstraints(advancedOpen: boolean, advancedText: string, inferred: string): string {
  if (!advancedOpen) return inferred;
  return advancedText.trim() || '{}';
}

function parsed(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function objectOf(text: string): Record<string, unknown> | null {
  const p = parsed(text);
  return p.ok && p.value && typeof p.value === 'object' && !Array.isArray(p.value) ? (p.value as Record<string, unknown>) : null;
}

/** A payload or evidence text as shown: indented JSON when it parses, else its first 280 characters. */
export function previewText(text: string): string {
  const p = parsed(text);
  if (p.ok) {
    // A payload nested deeper than the stack parses but cannot be written back out.
    try {
      return JSON.stringify(p.value, null, 2);
    } catch {
      /* shown cut, like text that does not parse */
    }
  }
  return text.slice(0, 280);
}

function firstKeys(keys: string[]): string {
  return keys.slice(0, 6).join(', ') + (keys.length > 6 ? ' ...' : '');
}

/** The execution plan diff of a proposal, one line each (bullets are added where shown). */
export function planDiffLines(payloadJson: string, evidenceJson: string): string[] {
  const lines: string[] = [];
  const payload = objectOf(payloadJson);
  if (payload) {
    const keys = Object.keys(payload);
    if (keys.length > 0) lines.push(`Payload fields: ${firstKeys(keys)}`);
    if (typeof payload.sql === 'string') lines.push(`Planned SQL: ${payload.sql.slice(0, 160)}${payload.sql.length > 160 ? ' ...' : ''}`);
    if (typeof payload.api_call === 'string') lines.push(`Planned API call: ${payload.api_call}`);
  }
  const evidence = objectOf(evidenceJson);
  if (evidence && Object.keys(evidence).length > 0) lines.push(`Evidence keys: ${firstKeys(Object.keys(evidence))}`);
  return lines.length > 0 ? lines : ['No structured diff available. Inspect evidence and payload previews.'];
}

export function modifyPrompt(p: Pick<OperatorProposal, 'title' | 'payloadJson'>): string {
  return `Revise proposal "${p.title}" with this context: ${previewText(p.payloadJson).slice(0, 180)}`;
}

/** A new link replaces the proposal's old one. */
export function withRunLink(links: readonly RunLink[], link: RunLink): RunLink[] {
  return [...links.filter((l) => l.proposalId !== link.proposalId), link];
}

/** The links still in their time; the same array when none expired, so a sweep that drops nothing re-renders nothing. */
export function sweepRunLinks(links: RunLink[], nowMs: number): RunLink[] {
  const kept = links.filter((l) => l.expiresAtMs >= nowMs);
  return kept.length === links.length ? links : kept;
}

export function runLinksLine(links: readonly RunLink[]): string {
  return links.map((l) => `proposal ${l.proposalId} -> ${l.runId} (${l.runStatus})`).join(' | ');
}

export type ToastSeverity = 'success' | 'info' | 'warning' | 'error';

export interface DecisionOutcome {
  link: RunLink | null;
  activity: string | null;
  /** Toasts shown before the proposals are read again. */
  toasts: { text: string; severity: ToastSeverity }[];
  /** The toast shown after the proposals are read again, for anything but an approval. */
  closing: { text: string; severity: ToastSeverity } | null;
}

/** What a decision's answer means for the page, at the time it was decided. */
export function decisionOutcome(answer: DecisionAnswer | null, status: 'approved' | 'rejected', nowMs: number): DecisionOutcome {
  const out: DecisionOutcome = { link: null, activity: null, toasts: [], closing: null };
  const runId = answer?.runId ?? '';
  if (runId) {
    const runStatus = answer?.runStatus || 'running';
    const proposalId = answer!.proposalId;
    out.link = { proposalId, runId, runStatus, expiresAtMs: nowMs + RUN_LINK_MS };
    out.activity = `Audit linkage: proposal ${proposalId} -> run ${runId} (${runStatus})`;
    out.toasts.push({ text: `Run started for proposal ${proposalId}`, severity: 'success' });
  } else if (answer?.auditMessage) {
    out.toasts.push({ text: answer.auditMessage, severity: 'info' });
  }
  if (status !== 'approved') out.closing = { text: `Marked ${status}`, severity: 'success' };
  return out;
}

export function pendingCount(proposals: readonly OperatorProposal[]): number {
  return proposals.filter((p) => p.approvalStatus === 'pending').length;
}

export const START_LINES = ['Thinking about intent...', 'Analyzing schema...', 'Inferring constraints...', 'Building proposal queue...'];

export const PLAYBOOKS: { label: string; prompt: string }[] = [
  {
    label: 'DQ incident',
    prompt:
      'Investigate failing quality checks, isolate suspect columns, propose quarantine actions, and produce a remediated mapping spec with evidence links.',
  },
  {
    label: 'Schema drift',
    prompt:
      'Detect schema drift between recent runs, propose compatibility transforms, and queue guarded mapping/dq proposals to restore pipeline health.',
  },
  {
    label: 'Cost spike',
    prompt:
      'Analyze recent run cost increase, identify expensive steps, and propose policy/cost guardrail updates with a rollback-safe execution plan.',
  },
];

/** The core's proposal list as proposals; anything else is an empty list. */
export function proposalRows(answer: unknown): OperatorProposal[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter((p): p is OperatorProposal => !!p && typeof p === 'object' && typeof (p as OperatorProposal).id === 'number');
}

export const SWEEP_EVERY_MS = 1000;

/**
 * Drops expired run links once a second through the given state update; the
 * returned function stops it. The panel runs it only while a link exists.
 */
export function startRunLinkSweep(update: (next: (links: RunLink[]) => RunLink[]) => void, now: () => number = Date.now): () => void {
  const timer = setInterval(() => update((links) => sweepRunLinks(links, now())), SWEEP_EVERY_MS);
  return () => clearInterval(timer);
}
