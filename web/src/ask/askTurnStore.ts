// One Ask-turn state for the whole page, readable from any screen through
// `useAskTurnState`. Only a turn started while the query view was shown may
// move it: turns sent from the chat window on other views run alongside and
// must not overwrite the Plan section of the turn the analyst is watching.

import { Store, useStore } from '../lib/store';
import * as turn from './askTurn';
import type { AskTurnState } from './askTurn';
import type { AnalysisPlan, OutcomeSpec } from './outcomeSpec';
import type { RecoverAction } from '../lib/queryJob';

/** The operations an Ask turn performs on the state as it goes. */
export interface AskTurnOps {
  beginTurn(text: string): void;
  applyPlanFromAnalysis(plan: AnalysisPlan, text: string): void;
  startGenerateSql(): void;
  completeGenerateSql(): void;
  startExecute(): void;
  completeSuccess(summary: string): void;
  failTurn(message: string, code: string, recoverActions: RecoverAction[], sql?: string | null): void;
  requestCancel(): void;
}

const IGNORED_OPS: AskTurnOps = Object.freeze({
  beginTurn() {},
  applyPlanFromAnalysis() {},
  startGenerateSql() {},
  completeGenerateSql() {},
  startExecute() {},
  completeSuccess() {},
  failTurn() {},
  requestCancel() {},
});

/** The view in which turns may change the state. */
export const ASK_TURN_VIEW = 'query';

export class AskTurnStore implements AskTurnOps {
  private readonly store = new Store<AskTurnState>(turn.initialAskTurnState);

  getState = this.store.getState;
  subscribe = this.store.subscribe;

  /**
   * The operations for a turn started while `viewAtStart` was shown. The view
   * is taken once, at the start: a turn keeps its right to the state when the
   * analyst navigates away while it runs.
   */
  opsForTurn(viewAtStart: string): AskTurnOps {
    return viewAtStart === ASK_TURN_VIEW ? this : IGNORED_OPS;
  }

  beginTurn = (text: string) => this.update((s) => turn.beginTurn(s, text));
  applyPlanFromAnalysis = (plan: AnalysisPlan, text: string) => this.update((s) => turn.applyPlanFromAnalysis(s, plan, text));
  startGenerateSql = () => this.update(turn.startGenerateSql);
  completeGenerateSql = () => this.update(turn.completeGenerateSql);
  startExecute = () => this.update(turn.startExecute);
  completeSuccess = (summary: string) => this.update((s) => turn.completeSuccess(s, summary));
  failTurn = (message: string, code: string, recoverActions: RecoverAction[], sql: string | null = null) =>
    this.update((s) => turn.failTurn(s, message, code, recoverActions, sql));
  requestCancel = () => this.update(turn.requestCancel);
  updateDraftSpec = (fields: Partial<OutcomeSpec>) => this.update((s) => turn.updateDraftSpec(s, fields));
  confirmDraftSpec = () => this.update(turn.confirmDraftSpec);
  resetSession = () => this.update(turn.resetSession);

  private update(next: (state: AskTurnState) => AskTurnState): void {
    this.store.setState(next(this.store.getState()));
  }
}

/** The page's one Ask-turn state. */
export const askTurnStore = new AskTurnStore();

/** Reads the Ask-turn state and re-renders whenever it changes. */
export function useAskTurnState(store: AskTurnStore = askTurnStore): AskTurnState {
  return useStore(store);
}
