// The Policies tab's pure parts: how the workspace LLM settings read into the
// form, and the policy document the builder writes from its three settings.

/** The workspace's pinned adapter and accuracy mode, as the core answers them. */
export interface WorkspaceLlmSettings {
  workspaceId?: string;
  adapterId?: string | null;
  accuracyMode?: string | null;
  offline?: number | boolean | null;
  updatedAt?: string | null;
}

/** One stored agent policy: a JSON text kept under its id. */
export interface AgentPolicy {
  policyId: string;
  name: string;
  policyJson: string;
  createdAt?: string;
  updatedAt?: string;
}

export interface LlmSettingsFields {
  adapterId: string;
  accuracyMode: string;
  offline: boolean;
}

export const DEFAULT_POLICY_ID = 'default';
export const DEFAULT_POLICY_NAME = 'Default policy';
export const DEFAULT_MAX_TOOL_CALLS = 12;

/** The form's values for stored settings; the core keeps offline as an integer, and only 0 is off. */
export function settingsFields(s: WorkspaceLlmSettings | null | undefined): LlmSettingsFields {
  const offline = s?.offline;
  return {
    adapterId: s?.adapterId || 'inherit',
    accuracyMode: s?.accuracyMode || 'balanced',
    offline: offline !== undefined && offline !== null && offline !== 0 && offline !== false,
  };
}

/**
 * The typed maximum as a whole number. The field's 1 to 100 range only bounds
 * its arrows: a typed 250 stays 250, while text that does not parse, or 0,
 * falls back to the default.
 */
export function maxToolCalls(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  if (!Number.isFinite(n) || n === 0) return DEFAULT_MAX_TOOL_CALLS;
  return Math.max(1, n);
}

/** The deny-kinds field as a list: split on commas, trimmed, blanks dropped. */
export function denyKindList(text: string): string[] {
  return text
    .split(',')
    .map((k) => k.trim())
    .filter((k) => k !== '');
}

export interface PolicyBuilderSettings {
  requireApprovalWrites: boolean;
  maxToolCallsText: string;
  denyKindsText: string;
}

/** The builder's document, as the JSON text it saves, compiles and simulates. */
export function buildPolicyDocument(b: PolicyBuilderSettings): string {
  const doc: Record<string, unknown> = { maxToolCalls: maxToolCalls(b.maxToolCallsText), requireApprovalWrites: b.requireApprovalWrites };
  const deny = denyKindList(b.denyKindsText);
  // A field of only commas and blanks means no deny list at all, not an empty one.
  if (b.denyKindsText.trim() !== '' && deny.length > 0) doc.denyKinds = deny;
  return JSON.stringify(doc, null, 2);
}

export function policyLabel(p: Pick<AgentPolicy, 'name' | 'policyId'>): string {
  return `${p.name} (${p.policyId})`;
}

/** The core's list answer as policies; anything else is an empty list. */
export function policyRows(answer: unknown): AgentPolicy[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (p): p is AgentPolicy => !!p && typeof p === 'object' && typeof (p as AgentPolicy).policyId === 'string',
  );
}

/** An answer of compile or simulate, shown as JSON indented by two spaces. */
export function runtimeOutput(answer: unknown): string {
  return JSON.stringify(answer ?? null, null, 2);
}
