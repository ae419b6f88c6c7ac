import { describe, expect, it } from 'vitest';
import type { QueryResult } from '../charts/profile';
import { KorvuQueryCancelledError } from '../lib/queryJob';
import type { Widget } from './document';
import { finishWidget, runDashboard, RUN_CANCELLED, type RunDeps } from './run';

const SCHEMA = JSON.stringify({ engine_kind: 'duckdb', tables: [] });
const one = (n: number): QueryResult => ({ columns: ['n'], rows: [[n]], row_count: 1 });

// A scripted core and canvas. Query jobs are promises the test releases, so
// concurrency is counted without a clock.
function harness(opts: { counter?: { value: number }; cache?: Map<string, string>; saved?: Record<number, string>; invalid?: string[] } = {}) {
  const counter = opts.counter ?? { value: 0 };
  const calls: Array<[string, Record<string, unknown>]> = [];
  const chat: string[] = [];
  const canvas: { shown: Widget[] | null; updates: Widget[] } = { shown: null, updates: [] };
  let running = 0;
  let peak = 0;
  let signature: string | null = null;
  const cache = opts.cache ?? new Map<string, string>();
  const deps: RunDeps = {
    now: () => 1_000,
    random: () => 0.25,
    schemaText: async () => SCHEMA,
    counter: () => counter.value,
    bumpCounter: () => ++counter.value,
    lastSignature: { get: () => signature, set: (s) => (signature = s) },
    appendSystem: (t) => chat.push(t),
    canvas: { show: (ws) => (canvas.shown = ws), update: (w) => canvas.updates.push(w), open: () => undefined },
    log: () => undefined,
    runQuery: async (sql) => {
      running++;
      peak = Math.max(peak, running);
      await new Promise((r) => setTimeout(r, 0));
      running--;
      if (sql.includes('bad')) throw new Error('Binder Error: no column bad');
      return one(sql.length);
    },
    invoke: async <T,>(name: string, args: Record<string, unknown>): Promise<T> => {
      calls.push([name, args]);
      if (name === 'validate_sql_plan') {
        const bad = (opts.invalid ?? []).some((s) => String(args.sql).includes(s));
        return (bad ? { valid: false, error_code: 'invalid_sql', user_hint: 'Only SELECT' } : { valid: true }) as T;
      }
      if (name === 'sql_lab_get_saved_query') return ((opts.saved ?? {})[args.id as number] ? { sql_text: opts.saved![args.id as number] } : null) as T;
      const key = `${args.widgetId}|${args.sqlHash}|${args.schemaSignature}`;
      if (name === 'get_dashboard_widget_result_cache') return (cache.has(key) ? { result_json: cache.get(key) } : null) as T;
      if (name === 'upsert_dashboard_widget_result_cache') cache.set(key, args.resultJson as string);
      return null as T;
    },
  };
  return { deps, calls, chat, canvas, peak: () => peak, names: () => calls.map(([n]) => n), cache };
}

const widget = (id: string, sql: string, over: Partial<Widget> = {}) => ({ id, sql, title: id, chartType: 'bar', ...over });

describe('dashboard run', () => {
  it('runs 20 widgets with never more than 8 query jobs at once, in order', async () => {
    const h = harness();
    const ws = Array.from({ length: 20 }, (_, i) => widget(`w${i}`, `SELECT ${'x'.repeat(i)}`));
    const summary = await runDashboard(ws, h.deps);
    expect(h.peak()).toBe(8);
    expect(summary.widgets.every((w) => !w.loading && w.error === null && w.queryResult)).toBe(true);
    expect(summary.widgets.map((w) => w.id)).toEqual(ws.map((w) => w.id));
    expect(h.names().filter((n) => n === 'record_lineage_event')).toHaveLength(21);
  });

  it('reads the cache on a second run, keyed by widget, SQL and schema', async () => {
    const h = harness();
    const ws = [widget('a', 'SELECT 1'), widget('b', 'select 1')];
    expect((await runDashboard(ws, h.deps)).cacheHits).toBe(0);
    const second = await runDashboard(ws, h.deps);
    expect(second.cacheHits).toBe(2);
    // same SQL in another case: one hash, two entries
    expect(new Set([...h.cache.keys()].map((k) => k.split('|')[1])).size).toBe(1);
    expect(h.cache.size).toBe(2);
  });

  it.each([
    ['not JSON', '{"columns":'],
    ['null', 'null'],
    ['a number', '42'],
    ['an object without rows', '{"columns":["n"]}'],
  ])('runs the query again when the cached entry is %s', async (_, stored) => {
    const h = harness();
    const ws = [widget('a', 'SELECT 1')];
    await runDashboard(ws, h.deps);
    const [key] = [...h.cache.keys()];
    h.cache.set(key, stored);
    const again = await runDashboard(ws, h.deps);
    expect(again.cacheHits).toBe(0);
    expect(again.widgets[0]).toMatchObject({ error: null, loading: false, queryResult: one('SELECT 1'.length) });
  });

  it('keeps failures on their widgets and summarises them; other widgets run', async () => {
    const h = harness({ saved: { 5: 'SELECT  fresh ;' }, invalid: ['DROP'] });
    const ws = [
      widget('gone', 'SELECT old', { saved_sql_lab_id: 4 }),
      widget('linked', 'SELECT old', { saved_sql_lab_id: 5 }),
      widget('guard', 'DROP TABLE t'),
      widget('exec', 'SELECT bad'),
      widget('empty', '  '),
      widget('ok', 'SELECT 2'),
    ];
    const { widgets } = await runDashboard(ws, h.deps);
    const byId = Object.fromEntries(widgets.map((w) => [w.id, w]));
    expect(byId.gone.error).toBe('Resolve failed: Saved SQL #4 not found');
    expect(byId.linked.stale_sql_link).toBe(true);
    expect(byId.linked.sql).toBe('SELECT  fresh ;');
    expect(byId.guard.error).toBe('invalid_sql: Only SELECT');
    expect(byId.exec.error).toBe('Binder Error: no column bad');
    expect(byId.empty.error).toBe('Empty SQL after resolve');
    expect(byId.ok.error).toBeNull();
    expect(h.chat).toEqual([
      'Some dashboard widgets reference missing SQL Lab queries (#4). Those widgets were skipped; edit widgets to relink or remove stale references.',
      'Some SQL Lab-linked dashboard widgets changed since they were added (#5 (linked)). Refresh used the latest saved SQL text.',
      'Dashboard refresh completed with 4 failed widgets (resolve 1, guardrail 1, execution 2). Check widget errors for details. Examples -> resolve: gone | guardrail: guard | execution: exec, empty.',
    ]);
    const failed = h.calls.filter(([n, a]) => n === 'record_lineage_event' && a.stage === 'query_failed').map(([, a]) => a.artifactId);
    expect(failed.sort()).toEqual(['empty', 'exec', 'guard']);
  });

  it('never answers from the cache for SQL that fails the plan check', async () => {
    const h = harness({ invalid: ['DROP'] });
    await runDashboard([widget('guard', 'SELECT 1')], h.deps);
    // A cache that answers every look-up with a stored result.
    const result = [...h.cache.values()][0];
    h.deps.invoke = ((orig) => (async (name: string, args: Record<string, unknown>) =>
      name === 'get_dashboard_widget_result_cache' ? { result_json: result } : orig(name as never, args as never)) as RunDeps['invoke'])(h.deps.invoke);
    const { widgets, cacheHits } = await runDashboard([widget('guard', 'DROP TABLE t')], h.deps);
    expect(widgets[0].error).toBe('invalid_sql: Only SELECT');
    expect(widgets[0].queryResult ?? null).toBeNull();
    expect(cacheHits).toBe(0);
  });

  it('opens the canvas without waiting for the run-started record, and ends only once it is written', async () => {
    const h = harness();
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    const invoke = h.deps.invoke;
    const sent: string[] = [];
    h.deps.invoke = (async (name: string, args: Record<string, unknown>) => {
      sent.push(String(args.stage ?? name));
      if (name === 'record_lineage_event' && args.stage === 'dashboard_run_started') await held;
      return invoke(name as never, args as never);
    }) as RunDeps['invoke'];
    let ended = false;
    const run = runDashboard([widget('a', 'SELECT 1')], h.deps).then(() => (ended = true));
    await new Promise((r) => setTimeout(r, 5));
    expect(h.canvas.shown?.map((w) => w.id)).toEqual(['a']);
    expect(h.canvas.updates.map((w) => w.id)).toEqual(['a']);
    expect(ended).toBe(false);
    release();
    await run;
    // Still the run's first record, sent before any widget's calls.
    expect(sent[0]).toBe('dashboard_run_started');
  });

  it('leaves the canvas to a newer run', async () => {
    const counter = { value: 0 };
    const h = harness({ counter });
    const first = runDashboard([widget('a', 'SELECT 1')], h.deps);
    counter.value++; // a newer run or turn started
    await first;
    expect(h.canvas.updates).toEqual([]);
    await runDashboard([widget('b', 'SELECT 1')], h.deps);
    expect(h.canvas.updates.map((w) => w.id)).toEqual(['b']);
  });

  it('clears the previous signature cache when the schema changed', async () => {
    const h = harness();
    await runDashboard([], h.deps);
    let schema = 'other';
    h.deps.schemaText = async () => schema;
    await runDashboard([], h.deps);
    schema = 'other';
    await runDashboard([], h.deps);
    expect(h.calls.filter(([n]) => n === 'clear_dashboard_widget_result_cache')).toHaveLength(1);
  });

  it('rejects the whole run on cancellation', async () => {
    const h = harness();
    await expect(runDashboard([widget('a', 'SELECT 1')], h.deps, undefined, () => true)).rejects.toEqual(new KorvuQueryCancelledError(RUN_CANCELLED));
  });
});

describe('finishing a widget', () => {
  it.each<[string, QueryResult, string, string[]]>([
    ['one cell', { columns: ['total'], rows: [[42]], row_count: 1 }, 'Current total is 42.', []],
    ['no rows', { columns: ['a'], rows: [], row_count: 0 }, '', ['No rows returned; story is based on schema/profile fallback.']],
  ])('%s', (_n, result, soWhat, caveats) => {
    const w = finishWidget({ id: 'x', sql: 's', chartType: 'bar', title: 'T', loading: true, error: 'old', styleOverrides: {} }, result);
    expect(w.story?.soWhat).toBe(soWhat);
    expect(w.story?.caveats).toEqual(caveats);
    expect(w.loading).toBe(false);
    expect(w.error).toBeNull();
  });
});
