// The natural-language draft box: which command drafts each kind, what is
// recorded about a draft, and how the recent drafts read back.

import type { CommandName, CommandRequest } from '../lib/bridge';

export type DraftKind = 'pipeline' | 'dq' | 'mapping' | 'wrangle';

const COMMANDS: Record<DraftKind, { command: CommandName; textKey: 'goal' | 'intent' }> = {
  pipeline: { command: 'draft_pipeline_from_nl', textKey: 'goal' },
  dq: { command: 'draft_dq_rule_from_nl', textKey: 'intent' },
  mapping: { command: 'draft_mapping_from_nl', textKey: 'intent' },
  wrangle: { command: 'draft_wrangle_patch_from_nl', textKey: 'intent' },
};

export const DEFAULT_DRAFT_PLACEHOLDER = "Describe what you want — we'll draft the JSON for you.";

/** The drafting call for a description; the context goes only when the host gives one. */
export function draftCall(kind: DraftKind, text: string, context?: object): CommandRequest {
  const { command, textKey } = COMMANDS[kind];
  const args: Record<string, unknown> = { [textKey]: text.trim() };
  if (context !== undefined) args.context = context;
  // Each drafting command reads its text under the key named beside it above.
  return { command, args } as CommandRequest;
}

/** The arguments that record a fresh draft. */
export function seedArgs(draftId: string, kind: DraftKind, intent: string, json: string, warnings: readonly string[]) {
  return { draftId, kind, intent, generatedJson: json, warningsJson: warnings.length ? JSON.stringify(warnings) : null, model: null };
}

export interface RecentDraft {
  draftId: string;
  intent: string;
  json: string;
  outcome: string;
  createdAt: string;
}

/** The rows of `list_recent_nl_drafts`; anything that is not a row with an id is left out. */
export function recentDrafts(answer: unknown): RecentDraft[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((r) => {
    if (!r || typeof r !== 'object' || typeof (r as Record<string, unknown>).draft_id !== 'string') return [];
    const o = r as Record<string, unknown>;
    const text = (k: string) => (typeof o[k] === 'string' ? (o[k] as string) : '');
    return [{ draftId: o.draft_id as string, intent: text('intent'), json: text('generated_json'), outcome: text('outcome'), createdAt: text('created_at') }];
  });
}

export type OutcomeTone = 'success' | 'warning' | 'error' | 'default';

export function outcomeTone(outcome: string): OutcomeTone {
  return outcome === 'accepted' ? 'success' : outcome === 'edited' ? 'warning' : outcome === 'rejected' ? 'error' : 'default';
}

/** Enter sends; Shift+Enter keeps typing on a new line. */
export const submitsDraft = (key: string, shift: boolean) => key === 'Enter' && !shift;
