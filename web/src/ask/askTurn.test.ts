import { describe, expect, it } from 'vitest';
import {
  applyPlanFromAnalysis,
  beginTurn,
  completeGenerateSql,
  completeSuccess,
  confirmDraftSpec,
  failTurn,
  initialAskTurnState,
  isAskTurnBusy,
  requestCancel,
  resetSession,
  startExecute,
  startGenerateSql,
  updateDraftSpec,
  type AskTurnPhase,
  type AskTurnState,
} from './askTurn';
import type { PlanStep } from './outcomeSpec';

const QUESTION = '  revenue by "region" on a dashboard ';
const SQL_PLAN = { lane: 'sql_bi', primary_reason: 'Aggregation over sales', reasons: [], recommended_horizon: 12, should_decompose: false };
const CHAT_PLAN = { ...SQL_PLAN, lane: 'conversational' };

const planned = (plan = SQL_PLAN) => applyPlanFromAnalysis(beginTurn(initialAskTurnState, QUESTION), plan, QUESTION);
const statuses = (steps: PlanStep[]) => Object.fromEntries(steps.map((s) => [s.id, s.status]));
const withStatuses = (state: AskTurnState, map: Record<string, PlanStep['status']>): AskTurnState => ({
  ...state,
  planSteps: state.planSteps.map((s) => ({ ...s, status: map[s.id] ?? s.status })),
});

describe('beginTurn', () => {
  it('starts a clean parsing turn whatever came before', () => {
    const dirty: AskTurnState = {
      ...withStatuses(planned(), { execute: 'error' }),
      phase: 'error',
      resultSummary: 'old',
      error: { message: 'x', code: 'unknown', recoverActions: ['retry'] },
      cancelRequested: true,
    };
    const s = beginTurn(dirty, QUESTION);
    expect(s).toMatchObject({
      phase: 'parsing',
      intentText: 'revenue by "region" on a dashboard',
      planSteps: [],
      resultSummary: null,
      error: null,
      cancelRequested: false,
    });
    expect(s.outcomeSpec).toMatchObject({ kind: 'dashboard_tile', dimensions: ['region'], plannerLane: null });
    expect(s.draftSpec).toEqual(s.outcomeSpec);
    expect(s.draftSpec).not.toBe(s.outcomeSpec);
  });
});

describe('applyPlanFromAnalysis', () => {
  it('plans the turn with the lane and clears the last result and error', () => {
    const before: AskTurnState = {
      ...beginTurn(initialAskTurnState, QUESTION),
      resultSummary: 'old',
      error: { message: 'x', code: 'unknown', recoverActions: [] },
      cancelRequested: true,
    };
    const s = applyPlanFromAnalysis(before, SQL_PLAN, QUESTION);
    expect(s.phase).toBe('planned');
    expect(s.intentText).toBe('revenue by "region" on a dashboard');
    expect(s.outcomeSpec?.plannerLane).toBe('sql_bi');
    expect(s.draftSpec?.plannerLane).toBe('sql_bi');
    expect(statuses(s.planSteps)).toEqual({ route: 'done', generate_sql: 'pending', execute: 'pending' });
    expect(s.planSteps[0].costHint).toBe('Aggregation over sales');
    expect(s.error).toBeNull();
    expect(s.resultSummary).toBeNull();
    // Only Cancel, success and failure touch the cancel request.
    expect(s.cancelRequested).toBe(true);
  });
});

describe('step operations', () => {
  type Case = [string, (s: AskTurnState) => AskTurnState, Record<string, PlanStep['status']>, AskTurnPhase, Record<string, string>];
  it.each<Case>([
    ['startGenerateSql', (s) => startGenerateSql(s), {}, 'generating_sql', { route: 'done', generate_sql: 'running', execute: 'pending' }],
    ['completeGenerateSql keeps the phase', (s) => completeGenerateSql(s), { generate_sql: 'running' }, 'planned', { route: 'done', generate_sql: 'done', execute: 'pending' }],
    ['startExecute', (s) => startExecute(s), { generate_sql: 'running' }, 'executing', { route: 'done', generate_sql: 'done', execute: 'running' }],
    ['completeSuccess', (s) => completeSuccess(s, 'Query executed · 3 row(s)'), { execute: 'running' }, 'done', { route: 'done', generate_sql: 'done', execute: 'done' }],
    ['failTurn with an error code', (s) => failTurn(s, 'boom', 'unknown', ['retry']), { generate_sql: 'done', execute: 'running' }, 'error', { route: 'done', generate_sql: 'done', execute: 'error' }],
    ['failTurn keeps pending steps pending', (s) => failTurn(s, 'boom', 'validation_failed', ['retry']), { generate_sql: 'running' }, 'error', { route: 'done', generate_sql: 'error', execute: 'pending' }],
    ['failTurn "cancelled"', (s) => failTurn(s, 'stop', 'cancelled', ['retry']), { generate_sql: 'running' }, 'error', { route: 'done', generate_sql: 'cancelled', execute: 'cancelled' }],
    ['failTurn "query_cancelled"', (s) => failTurn(s, 'stop', 'query_cancelled', ['retry']), { generate_sql: 'done', execute: 'running' }, 'error', { route: 'done', generate_sql: 'done', execute: 'cancelled' }],
  ])('%s', (_name, op, from, phase, steps) => {
    const s = op(withStatuses(planned(), from));
    expect(s.phase).toBe(phase);
    expect(statuses(s.planSteps)).toEqual(steps);
  });

  it.each<[string, (s: AskTurnState) => AskTurnState, AskTurnPhase]>([
    ['startGenerateSql', startGenerateSql, 'generating_sql'],
    ['startExecute', startExecute, 'executing'],
    ['completeSuccess', (s) => completeSuccess(s, 'ok'), 'done'],
    ['failTurn', (s) => failTurn(s, 'Mount a data volume in Connect first', 'engine_not_configured', ['open_connect']), 'error'],
  ])('without plan steps %s moves the phase and adds no steps', (_name, op, phase) => {
    const s = op(beginTurn(initialAskTurnState, 'total sales'));
    expect(s.phase).toBe(phase);
    expect(s.planSteps).toEqual([]);
  });

  it('a conversational plan has only its finished answer step to show', () => {
    const s = completeSuccess(planned(CHAT_PLAN), 'Answered conversationally');
    expect(s.planSteps).toEqual([{ id: 'route', title: 'Answer (Conversational)', status: 'done', costHint: 'Aggregation over sales' }]);
    expect(s.resultSummary).toBe('Answered conversationally');
  });

  it('success and failure both clear the cancel request; success clears the error', () => {
    const asked = requestCancel(startExecute(planned()));
    expect(asked.cancelRequested).toBe(true);
    const failed = failTurn(asked, 'Run stopped before completion.', 'cancelled', ['retry']);
    expect(failed).toMatchObject({
      cancelRequested: false,
      error: { message: 'Run stopped before completion.', code: 'cancelled', recoverActions: ['retry'] },
    });
    const done = completeSuccess(requestCancel(failed), 'Query executed · 0 row(s)');
    expect(done).toMatchObject({ cancelRequested: false, error: null, phase: 'done', resultSummary: 'Query executed · 0 row(s)' });
  });
});

describe('draft spec', () => {
  it('edits merge into the draft only, and apply copies the draft into the applied outcome', () => {
    const s = updateDraftSpec(planned(), { dimensions: ['region', 'month'], measures: ['revenue'], timeGrain: undefined });
    expect(s.draftSpec).toMatchObject({ dimensions: ['region', 'month'], measures: ['revenue'], timeGrain: null, kind: 'dashboard_tile' });
    expect(s.outcomeSpec).toMatchObject({ dimensions: ['region'], measures: [] });
    const applied = confirmDraftSpec(s);
    expect(applied.outcomeSpec).toEqual(applied.draftSpec);
    expect(applied.outcomeSpec?.dimensions).not.toBe(applied.draftSpec?.dimensions);
    const edited = updateDraftSpec(applied, { intentSummary: 'changed' });
    expect(edited.outcomeSpec?.intentSummary).toBe('revenue by "region" on a dashboard');
  });

  it.each([
    ['updateDraftSpec', (s: AskTurnState) => updateDraftSpec(s, { measures: ['m'] })],
    ['confirmDraftSpec', (s: AskTurnState) => confirmDraftSpec(s)],
  ])('%s without a draft changes nothing', (_n, op) => {
    expect(op(initialAskTurnState)).toBe(initialAskTurnState);
  });
});

describe('lifecycle', () => {
  it('runs idle → parsing → planned → generating_sql → executing → done, and reset returns to idle', () => {
    const phases: AskTurnPhase[] = [];
    let s = initialAskTurnState;
    const steps: Array<(s: AskTurnState) => AskTurnState> = [
      (x) => beginTurn(x, QUESTION),
      (x) => applyPlanFromAnalysis(x, SQL_PLAN, QUESTION),
      startGenerateSql,
      completeGenerateSql,
      startExecute,
      (x) => completeSuccess(x, 'Query executed · 1 row(s)'),
    ];
    for (const step of steps) {
      s = step(s);
      phases.push(s.phase);
    }
    expect(phases).toEqual(['parsing', 'planned', 'generating_sql', 'generating_sql', 'executing', 'done']);
    expect(resetSession(s)).toEqual(initialAskTurnState);
  });

  it.each<[AskTurnPhase, boolean]>([
    ['idle', false],
    ['parsing', true],
    ['planned', true],
    ['generating_sql', true],
    ['executing', true],
    ['done', false],
    ['error', false],
  ])('phase %s holds the query view: %s', (phase, busy) => {
    expect(isAskTurnBusy(phase)).toBe(busy);
  });
});
