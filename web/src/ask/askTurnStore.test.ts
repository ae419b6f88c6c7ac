import { createElement } from 'react';
import { renderToString } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { AskTurnStore, useAskTurnState } from './askTurnStore';

const PLAN = { lane: 'sql_bi', primary_reason: 'why', reasons: [], recommended_horizon: 12, should_decompose: false };

describe('AskTurnStore', () => {
  it('only turns started in the query view change the state, for the whole turn', () => {
    const store = new AskTurnStore();
    const elsewhere = store.opsForTurn('dashboards');
    const here = store.opsForTurn('query');
    here.beginTurn('total sales');
    here.applyPlanFromAnalysis(PLAN, 'total sales');
    const watched = store.getState();

    elsewhere.beginTurn('show me orders');
    elsewhere.applyPlanFromAnalysis({ ...PLAN, lane: 'forecast' }, 'show me orders');
    elsewhere.startExecute();
    elsewhere.failTurn('boom', 'unknown', ['retry']);
    elsewhere.requestCancel();
    expect(store.getState()).toBe(watched);

    // The analyst navigated away meanwhile; the query-view turn still finishes its record.
    here.startGenerateSql();
    here.startExecute();
    here.completeSuccess('Query executed · 2 row(s)');
    expect(store.getState()).toMatchObject({ phase: 'done', intentText: 'total sales', resultSummary: 'Query executed · 2 row(s)' });
  });

  it('tells subscribers about changes only, and stops after unsubscribe', () => {
    const store = new AskTurnStore();
    let calls = 0;
    const off = store.subscribe(() => calls++);
    store.updateDraftSpec({ measures: ['m'] }); // no draft yet: nothing changes
    store.confirmDraftSpec();
    expect(calls).toBe(0);
    store.beginTurn('q');
    store.requestCancel();
    store.requestCancel(); // already requested
    expect(calls).toBe(2);
    off();
    store.resetSession();
    expect(calls).toBe(2);
    expect(store.getState().phase).toBe('idle');
  });

  it('a listener that unsubscribes another during a change does not break the round', () => {
    const store = new AskTurnStore();
    const seen: string[] = [];
    let offB = () => {};
    store.subscribe(() => {
      seen.push('a');
      offB();
    });
    offB = store.subscribe(() => seen.push('b'));
    store.beginTurn('q');
    store.requestCancel();
    expect(seen).toEqual(['a', 'b', 'a']);
  });

  it('the hook reads the current state', () => {
    const store = new AskTurnStore();
    store.beginTurn('revenue per "region"');
    const Probe = () => {
      const s = useAskTurnState(store);
      return createElement('span', null, `${s.phase}:${s.draftSpec?.dimensions.join(',')}`);
    };
    expect(renderToString(createElement(Probe))).toBe('<span>parsing:region</span>');
  });
});
