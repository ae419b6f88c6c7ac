import type { ReactNode } from 'react';
import type { Severity } from '../../lib/toastQueue';

export type Tab = 'build' | 'code' | 'settings' | 'runs' | 'govern';

export interface DqRuleRow {
  rule_id: string;
  name: string;
  rule_json: string;
  severity: string;
  updated_at?: string | null;
}

/**
 * A spec handed to the workspace from elsewhere, opened unsaved; or, with
 * `runNow`, a saved build to open and start a full run of.
 */
export type OpenSpecRequest = { pipelineId: string; name: string; specJson: string; nonce: number; runNow?: undefined } | { pipelineId: string; runNow: true; nonce: number };

export interface PipelineWorkspaceProps {
  toast(text: string, severity?: Severity): void;
  /** The shell's dry-run requests; a request raised before this screen opened is still answered once. */
  dryRunCounter: number;
  /** The shell's counter value last answered, kept by the shell across openings of the screen. */
  dryRunHandled?: number;
  onDryRunHandled?(value: number): void;
  /** Requests of the hosting view itself (the wrangle header's "Dry-run"). */
  localDryRuns?: number;
  draftCounter: number;
  draftGoal?: string;
  openRequest?: OpenSpecRequest | null;
  headerActions?: ReactNode;
}

export type Toast = PipelineWorkspaceProps['toast'];

export const LIST_ARGS = { specs: { limit: 200 }, rules: { limit: 200 }, targets: { limit: 50 } };
