// The page's record of the current Ask turn and the moves between its phases.
// Every operation is a pure function from one state to the next; the store in
// askTurnStore.ts holds the one state of the page.

import { deriveOutcomeSpec, planStepsFromPlan, type AnalysisPlan, type OutcomeSpec, type PlanStep, type PlanStepStatus } from './outcomeSpec';
import type { ClassifiedFailure, RecoverAction } from '../lib/queryJob';

export type AskTurnPhase = 'idle' | 'parsing' | 'planned' | 'generating_sql' | 'executing' | 'done' | 'error';

export interface AskTurnError extends ClassifiedFailure {
  /** The last candidate SQL of a failed turn, for editing in SQL Lab. */
  sql?: string | null;
}

export interface AskTurnState {
  phase: AskTurnPhase;
  /** The trimmed question of the turn. */
  intentText: string;
  /** The outcome the analyst applied; no later step of the turn reads it. */
  outcomeSpec: OutcomeSpec | null;
  /** The editable copy the Plan section shows. */
  draftSpec: OutcomeSpec | null;
  planSteps: PlanStep[];
  resultSummary: string | null;
  error: AskTurnError | null;
  cancelRequested: boolean;
}

export const initialAskTurnState: AskTurnState = Object.freeze({
  phase: 'idle',
  intentText: '',
  outcomeSpec: null,
  draftSpec: null,
  planSteps: [],
  resultSummary: null,
  error: null,
  cancelRequested: false,
}) as AskTurnState;

const BUSY_PHASES: ReadonlySet<AskTurnPhase> = new Set(['parsing', 'planned', 'generating_sql', 'executing']);

/** A turn in one of these phases holds the query view: new turns there are refused until it ends. */
export function isAskTurnBusy(phase: AskTurnPhase): boolean {
  return BUSY_PHASES.has(phase);
}

const CANCEL_CODES = new Set(['cancelled', 'query_cancelled']);

// Steps only move once a plan has given them; before that (a turn that fails
// while parsing, for one) there is nothing to mark.
function mapSteps(state: AskTurnState, change: (step: PlanStep) => PlanStepStatus): PlanStep[] {
  if (state.planSteps.length === 0) return state.planSteps;
  return state.planSteps.map((step) => {
    const status = change(step);
    return status === step.status ? step : { ...step, status };
  });
}

function setStep(state: AskTurnState, statuses: Partial<Record<string, PlanStepStatus>>): PlanStep[] {
  return mapSteps(state, (step) => (Object.hasOwn(statuses, step.id) ? statuses[step.id]! : step.status));
}

export function beginTurn(_state: AskTurnState, text: string): AskTurnState {
  const spec = deriveOutcomeSpec(text);
  return {
    ...initialAskTurnState,
    phase: 'parsing',
    intentText: text.trim(),
    outcomeSpec: spec,
    draftSpec: copySpec(spec),
    planSteps: [],
    cancelRequested: false,
  };
}

export function applyPlanFromAnalysis(state: AskTurnState, plan: AnalysisPlan, text: string): AskTurnState {
  const spec = deriveOutcomeSpec(text, plan.lane ?? null);
  return {
    ...state,
    phase: 'planned',
    intentText: text.trim(),
    outcomeSpec: spec,
    draftSpec: copySpec(spec),
    planSteps: planStepsFromPlan(plan),
    error: null,
    resultSummary: null,
  };
}

export function startGenerateSql(state: AskTurnState): AskTurnState {
  return { ...state, phase: 'generating_sql', planSteps: setStep(state, { generate_sql: 'running' }) };
}

export function completeGenerateSql(state: AskTurnState): AskTurnState {
  return { ...state, planSteps: setStep(state, { generate_sql: 'done' }) };
}

export function startExecute(state: AskTurnState): AskTurnState {
  return { ...state, phase: 'executing', planSteps: setStep(state, { generate_sql: 'done', execute: 'running' }) };
}

export function completeSuccess(state: AskTurnState, summary: string): AskTurnState {
  return {
    ...state,
    phase: 'done',
    resultSummary: summary,
    planSteps: setStep(state, { generate_sql: 'done', execute: 'done' }),
    error: null,
    cancelRequested: false,
  };
}

export function failTurn(state: AskTurnState, message: string, code: string, recoverActions: RecoverAction[], sql: string | null = null): AskTurnState {
  const cancelled = CANCEL_CODES.has(code);
  const planSteps = mapSteps(state, (step) => {
    if (cancelled) return step.status === 'running' || step.status === 'pending' ? 'cancelled' : step.status;
    return step.status === 'running' ? 'error' : step.status;
  });
  return {
    ...state,
    phase: 'error',
    error: { message, code, recoverActions: [...recoverActions], sql },
    planSteps,
    cancelRequested: false,
  };
}

/** Merges the given fields into the draft; without a draft there is nothing to edit. */
export function updateDraftSpec(state: AskTurnState, fields: Partial<OutcomeSpec>): AskTurnState {
  if (!state.draftSpec) return state;
  const defined = Object.fromEntries(Object.entries(fields).filter(([, v]) => v !== undefined)) as Partial<OutcomeSpec>;
  return { ...state, draftSpec: { ...state.draftSpec, ...defined } };
}

export function confirmDraftSpec(state: AskTurnState): AskTurnState {
  // Without a draft there is no applied spec either; never blank one out.
  if (!state.draftSpec) return state;
  return { ...state, outcomeSpec: copySpec(state.draftSpec) };
}

export function resetSession(_state: AskTurnState): AskTurnState {
  return initialAskTurnState;
}

export function requestCancel(state: AskTurnState): AskTurnState {
  return state.cancelRequested ? state : { ...state, cancelRequested: true };
}

// The applied spec and the draft never share lists, so editing one can never
// change the other behind the Plan section's back.
function copySpec(spec: OutcomeSpec): OutcomeSpec {
  return {
    ...spec,
    dimensions: [...spec.dimensions],
    measures: [...spec.measures],
    filters: [...spec.filters],
    alerts: spec.alerts ? [...spec.alerts] : null,
  };
}

const PHASE_LABELS: Record<string, string> = {
  parsing: 'Parsing intent…',
  planned: 'Planner ready',
  generating_sql: 'Generating SQL…',
  executing: 'Executing…',
  done: 'Done',
  error: 'Error',
};

/** The words for where a turn stands, as the Plan section and the chat's thinking bubble say it. */
export function phaseLabel(phase: string): string {
  return PHASE_LABELS[phase] ?? '';
}
