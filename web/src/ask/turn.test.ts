import { describe, expect, it, vi } from 'vitest';
import { AskTurnStore } from './askTurnStore';
import { LOCAL_RUNTIME_UNAVAILABLE, unavailableLocalRuntime, type LocalLlmRuntime } from './localRuntime';
import { AGENT_HANDOFF, AskTurnRunner, isConversational, isWriteRequest, NO_SQL_FAILURE, READ_ONLY_ANSWER, LOCAL_STILL_LOADING, NO_FORECAST_NOTE, routeGoal, type AskResult, type AskTurnEnv, type TraceInput } from './turn';
import type { ChatMessage } from '../lib/appTypes';

const SCHEMA = {
  engine_kind: 'duckdb',
  tables: [{ name: 'sales', columns: [{ name: 'region' }, { name: 'revenue' }] }],
};
const ROWS = { columns: ['region', 'revenue'], rows: [['north', 10], ['south', 20], ['east', 5]], row_count: 3 };

type Answer = unknown | ((args: Record<string, unknown>, call: number) => unknown);

interface FakeOptions {
  view?: string;
  mode?: string;
  tables?: string[];
  provider?: string;
  answers?: Record<string, Answer>;
  localRuntime?: LocalLlmRuntime;
  input?: string;
}

/**
 * A fake shell and core: commands answer from the script (a function gets the
 * arguments and its call number), anything unscripted fails the way the core
 * fails an unknown command.
 */
function fake(opts: FakeOptions = {}) {
  const calls: Array<{ name: string; args: Record<string, unknown> }> = [];
  const counts = new Map<string, number>();
  const chat: ChatMessage[] = [];
  const toasts: Array<[string, string]> = [];
  const traces: TraceInput[] = [];
  const opened: string[] = [];
  const goals: unknown[] = [];
  const sqlLab: string[] = [];
  const streamed: string[] = [];
  const listeners = new Set<(e: { payload: { requestId: string; chunk: string; done: boolean; error: null } }) => void>();
  let input = opts.input ?? '';
  let clock = 1_700_000_000_000;
  const store = new AskTurnStore();
  const ask: AskResult = { result: null, chartType: 'bar', sql: '', forecast: null };
  const kept: Array<[unknown, string]> = [];
  const answers: Record<string, Answer> = {
    get_schema_info: SCHEMA,
    plan_analysis_execution: { lane: 'sql_bi', primary_reason: 'Aggregate question', reasons: [], recommended_horizon: 12, should_decompose: false },
    get_llm_config: { provider: opts.provider ?? 'openai' },
    retrieve_schema_context: { summary: 'ctx', schema_json: JSON.stringify(SCHEMA) },
    validate_sql_plan: { valid: true },
    submit_query_execution_job: { job_id: 'job_1' },
    get_query_execution_result: { job_id: 'job_1', status: 'completed', result: ROWS },
    cancel_query_execution_job: null,
    ...opts.answers,
  };
  const env: AskTurnEnv = {
    invoke: async <T,>(name: string, args: Record<string, unknown>): Promise<T> => {
      calls.push({ name, args });
      const n = (counts.get(name) ?? 0) + 1;
      counts.set(name, n);
      if (!Object.hasOwn(answers, name)) throw `Command ${name} not found`;
      const a = answers[name];
      return (typeof a === 'function' ? await (a as (x: Record<string, unknown>, c: number) => unknown)(args, n) : a) as T;
    },
    subscribe: async (_event, handler) => {
      listeners.add(handler as never);
      return () => void listeners.delete(handler as never);
    },
    now: () => (clock += 5),
    random: () => 0.5,
    sleep: async (ms) => {
      clock += ms;
    },
    toast: (t, s) => toasts.push([t, s]),
    chat: {
      list: () => [...chat],
      append: (m) => void chat.push(m),
      replace: (update) => {
        const next = update([...chat]);
        chat.splice(0, chat.length, ...next);
      },
    },
    input: { get: () => input, clear: () => void (input = '') },
    askTurn: { getState: store.getState, opsForTurn: (v) => store.opsForTurn(v), requestCancel: store.requestCancel },
    shell: {
      view: () => opts.view ?? 'query',
      screenMode: () => 'explore',
      mountedTables: () => opts.tables ?? ['sales'],
      mountedPath: () => '/data',
      catalogTarget: () => null,
      analysisMode: () => opts.mode ?? 'auto',
      engineKind: () => 'duckdb',
      sessionEpoch: () => 3,
      open: (d, goal) => {
        opened.push(d);
        if (goal) goals.push(goal);
      },
      requestPipelineDryRun: () => void opened.push('dry-run'),
      openSqlLab: (sql) => void sqlLab.push(sql),
      askResult: () => ask,
      setAskResult: (u) => void Object.assign(ask, u),
      keepChartType: (r, t) => void kept.push([r, t]),
      setStreamingText: (t) => void streamed.push(t),
      setLocalEngine: () => undefined,
    },
    telemetry: {
      registerAskTurn: () => undefined,
      pushTrace: (e) => void traces.push(e),
      setReplayTurn: () => undefined,
      openInspector: () => undefined,
    },
    localRuntime: opts.localRuntime ?? unavailableLocalRuntime,
  };
  const runner = new AskTurnRunner(env);
  /** Sends chunks of the newest stream request, as the core would while it works. */
  const emit = (requestId: string, chunks: string[]) => {
    for (const chunk of chunks) for (const l of [...listeners]) l({ payload: { requestId, chunk, done: false, error: null } });
  };
  return {
    env,
    runner,
    store,
    calls,
    chat,
    toasts,
    traces,
    opened,
    goals,
    sqlLab,
    streamed,
    ask,
    kept,
    emit,
    names: () => calls.map((c) => c.name),
    argsOf: (name: string) => calls.filter((c) => c.name === name).map((c) => c.args),
    system: () => chat.filter((m) => m.role === 'system').map((m) => m.text),
    ai: () => chat.filter((m) => m.role === 'ai').map((m) => m.text),
    input: () => input,
  };
}

/** A streaming answer: each call sends the given chunks, then answers with their whole text. */
function streamOf(h: () => ReturnType<typeof fake>, ...answers: Array<string | string[]>) {
  return (args: Record<string, unknown>, call: number) => {
    const a = answers[Math.min(call, answers.length) - 1];
    const chunks = Array.isArray(a) ? a : [a];
    h().emit(String(args.requestId), chunks);
    return chunks.join('');
  };
}

const LLM = new Set([
  'plan_analysis_execution',
  'generate_sql_stream',
  'answer_conversationally_cmd',
  'create_agent_run',
  'decompose_analysis',
  'execute_decomposed_analysis',
  'validate_generated_sql',
]);

describe('routing', () => {
  it.each([
    ['build me a pipeline to promote landing sales data', 'pipeline'],
    ['Set up data pipeline from S3', 'pipeline'],
    ['run the pipeline', 'pipeline'],
    ['Create an executive dashboard', 'dashboard'],
    ['dashboard about churn', 'dashboard'],
    ['show revenue on a dashboard', 'analytics'],
    ['Run the agent to validate my semantic model', 'agent'],
    ['automate this', 'agent'],
    ['revenue by region', 'analytics'],
  ])('%s -> %s', (q, route) => {
    expect(routeGoal(q)).toBe(route);
  });

  it.each([
    ['What tables are there?', true],
    ['what tables are there, show me counts', false],
    ['Describe the schema', true],
    ['tell me about this data and the total revenue', false],
    ['revenue by region', false],
  ])('%s conversational: %s', (q, yes) => {
    expect(isConversational(q)).toBe(yes);
  });

  it.each([
    ['build me a pipeline to promote landing sales data', 'pipelines', 'Opened **Pipelines**. I will check the current draft so you can review it before running.'],
    ['Create an executive dashboard', 'dashboards', 'Dashboards is not available in this build yet.'],
    ['Run the agent to check governance', 'agent', AGENT_HANDOFF],
  ])('%s opens %s without any model call', async (q, view, text) => {
    const f = fake();
    await f.runner.submit(q);
    // The pipeline screen also gets one dry-run request for its current draft.
    expect(f.opened).toEqual(view === 'pipelines' ? [view, 'dry-run'] : [view]);
    expect(f.ai()).toEqual([text]);
    expect(f.names().filter((n) => LLM.has(n))).toEqual([]);
  });

  it('hands an agent goal to the agent workspace, trimmed, with a fresh nonce each time', async () => {
    const f = fake();
    await f.runner.submit('  let the agent tidy the orders table ');
    await f.runner.submit('build me a pipeline to promote landing sales data');
    await f.runner.submit('let the agent tidy the orders table');
    expect(f.goals).toHaveLength(2);
    const [first, second] = f.goals as { text: string; nonce: number }[];
    expect(first.text).toBe('let the agent tidy the orders table');
    expect(second.text).toBe(first.text);
    expect(second.nonce).toBeGreaterThan(first.nonce);
  });

  it('does not route a question the dashboard composer forces', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, 'no sql here') } });
    await f.runner.submit('build me a pipeline to promote landing sales data', { forceDashboard: true });
    expect(f.opened).toEqual([]);
    expect(f.names()).toContain('plan_analysis_execution');
  });
});

describe('start of a turn', () => {
  it('fails at once without a mounted table', async () => {
    const f = fake({ tables: [] });
    await f.runner.submit('revenue by region');
    const s = f.store.getState();
    expect(s.phase).toBe('error');
    expect(s.error).toEqual({ message: 'Mount a data volume in Connect first so the planner can read your schema.', code: 'engine_not_configured', recoverActions: ['open_connect'], sql: null });
    expect(f.system()).toEqual(['Please mount a data volume first so I understand the schema.']);
    expect(f.names()).toEqual([]);
  });

  it('refuses a second query-view turn while one runs, and takes the chat input only when no text is passed', async () => {
    let release!: () => void;
    const f = fake({ input: 'typed question', answers: { plan_analysis_execution: () => new Promise((r) => (release = () => r({ lane: 'conversational' }))) } });
    const first = f.runner.submit();
    await new Promise((r) => setTimeout(r, 0));
    expect(f.input()).toBe('');
    await f.runner.submit('another');
    expect(f.toasts).toContainEqual(['Wait for the current run to finish or cancel it first.', 'warning']);
    release();
    await first;
    const g = fake({ input: 'kept', tables: [] });
    await g.runner.submit('passed');
    expect(g.input()).toBe('kept');
  });

  it('fetches the schema once per mounted path and table list', async () => {
    const f = fake({ answers: { answer_conversationally_cmd: 'prose' } });
    await f.runner.submit('what tables are there?');
    await f.runner.submit('what columns are in sales?');
    expect(f.names().filter((n) => n === 'get_schema_info')).toHaveLength(1);
    f.runner.clearSchemaCache();
    await f.runner.submit('what tables are there?');
    expect(f.names().filter((n) => n === 'get_schema_info')).toHaveLength(2);
  });

  it('fails with the core own text when a command is missing', async () => {
    const g = fake({ answers: { plan_analysis_execution: () => Promise.reject('Command plan_analysis_execution not found') } });
    await g.runner.submit('revenue by region');
    expect(g.store.getState().error?.message).toBe('Command plan_analysis_execution not found');
    expect(g.system()).toContain('❌ Agent Sequence Failed: Command plan_analysis_execution not found');
  });
});

describe('conversational answer', () => {
  it('answers in prose, drops the planning lines and completes', async () => {
    const f = fake({ answers: { answer_conversationally_cmd: 'There is one table, sales.' } });
    await f.runner.submit('What tables are there?');
    expect(f.argsOf('answer_conversationally_cmd')[0]).toEqual({ userQuery: 'What tables are there?', schemaJson: JSON.stringify(SCHEMA, null, 2) });
    expect(f.system()).not.toContain('Planning analysis...');
    expect(f.ai()).toEqual(['There is one table, sales.']);
    const s = f.store.getState();
    expect([s.phase, s.resultSummary, s.planSteps.map((p) => p.title)]).toEqual(['done', 'Answered conversationally', ['Answer (Conversational)']]);
  });

  it('fails as an LLM error without recovery actions', async () => {
    const f = fake({ answers: { answer_conversationally_cmd: () => Promise.reject('provider down') } });
    await f.runner.submit('describe the data');
    expect(f.system()).toContain('Failed to answer: provider down');
    expect(f.store.getState().error).toEqual({ message: 'provider down', code: 'llm_error', recoverActions: [], sql: null });
  });
});

describe('single query', () => {
  it('streams, checks and runs the very SQL it checked, then shows rows, chart and evidence', async () => {
    let f!: ReturnType<typeof fake>;
    const answer = ['Revenue per region.\n```sql\nSELECT region, CAST(SUM(revenue) AS INT64) ', 'AS revenue FROM sales GROUP BY 1\n```\n[CHART_TYPE: pie]'];
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, answer) } });
    await f.runner.submit('revenue by region');

    // Streaming grew through prefixes and was cleared at the end.
    const grown = f.streamed.filter((t) => t);
    expect(grown.length).toBeGreaterThanOrEqual(2);
    expect(grown[1].startsWith(grown[0])).toBe(true);
    expect(f.streamed.at(-1)).toBe('');

    const checked = f.argsOf('validate_sql_plan')[0].sql;
    expect(checked).toBe('SELECT region, CAST(SUM(revenue) AS BIGINT) AS revenue FROM sales GROUP BY 1');
    expect(f.argsOf('submit_query_execution_job')[0]).toEqual({ sql: checked, clientSessionEpoch: 3, readOnly: true });

    const stream = f.argsOf('generate_sql_stream')[0];
    expect(stream.requestId).toMatch(/^sql_stream_\d+_[0-9a-z]{7}$/);
    expect(stream).toMatchObject({ schema: JSON.stringify(SCHEMA, null, 2), decompositionPlan: null, compactSchema: true, analysisMode: 'auto' });
    // Auto mode sends no generation directive; the question closes the messages.
    const messages = stream.messages as Array<{ role: string; content: string }>;
    expect(messages.filter((m) => m.role === 'system').map((m) => m.content.split(':')[0])).toEqual(['Agent catalog grounding', 'ctx\nSchema grounding (engine=duckdb)']);
    expect(messages.at(-1)).toEqual({ role: 'user', content: 'revenue by region' });
    expect(String(f.argsOf('plan_analysis_execution')[0].userQuery)).not.toContain('Planner mode directive');

    expect(f.ask).toMatchObject({ result: ROWS, chartType: 'pie', sql: checked });
    const s = f.store.getState();
    expect([s.phase, s.resultSummary]).toEqual(['done', 'Query executed · 3 row(s)']);
    const cited = f.chat.find((m) => m.citations);
    expect(cited?.text).toBe('Revenue per region.');
    expect(cited?.citations?.[0]).toMatchObject({ label: 'Executed SQL', sql: checked, evidenceId: expect.stringMatching(/^ask_\d+_[0-9a-z]{7}_sql$/) });
    expect(f.traces.at(-1)).toMatchObject({ message: 'Ask query completed', detail: '3 row(s); catalog=n/a', toolOutputPreview: '3 rows', groundedness: 0.82 + (3 / 5000) * 0.18 });
  });

  it('runs the checked text even when the session changes engine in between', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT CAST(x AS STRING) FROM sales\n```') } });
    const kinds = ['bigquery', 'duckdb'];
    f.env.shell.engineKind = () => kinds.shift() ?? 'duckdb';
    await f.runner.submit('show it');
    expect(f.argsOf('validate_sql_plan')[0].sql).toBe('SELECT CAST(x AS STRING) FROM sales');
    expect(f.argsOf('submit_query_execution_job')[0].sql).toBe('SELECT CAST(x AS STRING) FROM sales');
  });

  it('feeds an execution failure back and runs the corrected SQL', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT nope FROM sales\n```', '```sql\nSELECT region FROM sales\n```'),
        get_query_execution_result: (_args: Record<string, unknown>, n: number) =>
          n === 1 ? { job_id: 'job_1', status: 'failed', error: 'Binder Error: column nope not found' } : { job_id: 'job_1', status: 'completed', result: ROWS },
      },
    });
    await f.runner.submit('show regions');
    const second = f.argsOf('generate_sql_stream')[1].messages as Array<{ role: string; content: string }>;
    expect(second.slice(-3)).toEqual([
      { role: 'user', content: 'show regions' },
      { role: 'ai', content: '```sql\nSELECT nope FROM sales\n```' },
      { role: 'user', content: 'Error executing query: Binder Error: column nope not found\nPlease fix the SQL query and try again.' },
    ]);
    expect(f.store.getState().phase).toBe('done');
    expect(f.toasts).toContainEqual(['Query job_1 failed: Binder Error: column nope not found', 'error']);
    // The result knows it is a repair, of which query, and what it answers.
    expect(f.ask.repair).toEqual({ failedSql: 'SELECT nope FROM sales', error: 'Binder Error: column nope not found' });
    expect(f.ask.question).toBe('show regions');
    // The next turn's first query is nobody's repair.
    await f.runner.submit('show regions');
    expect(f.ask.repair).toBeNull();
  });

  it('gives up after four failed executions with the first 200 characters of the error', async () => {
    let f!: ReturnType<typeof fake>;
    const long = 'E'.repeat(300);
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT 1\n```'), get_query_execution_result: { job_id: 'job_1', status: 'failed', error: long } } });
    await f.runner.submit('show it');
    expect(f.argsOf('generate_sql_stream')).toHaveLength(4);
    expect(f.store.getState().error?.message).toBe(`I wasn't able to run a working query after 4 attempts. ${'E'.repeat(200)}`);
  });

  it.each([
    // The model wrote a statement that changes data: the answer says Korvudb only reads.
    ['forget the north rows', "```sql\nDELETE FROM sales WHERE region = 'north'\n```", READ_ONLY_ANSWER],
    ['revenue per region', '```sql\nSELECT region FROM sales, pg_sleep(1)\n```', 'not_read_only: Generated SQL did not pass safety checks'],
  ])('ends the turn at a guardrail refusal of %j without another attempt, offering the SQL for editing', async (q, answer, message) => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, answer), validate_sql_plan: { valid: false, error_code: 'not_read_only' } } });
    await f.runner.submit(q);
    expect(f.argsOf('generate_sql_stream')).toHaveLength(1);
    expect(f.names()).not.toContain('submit_query_execution_job');
    const sql = answer.split('\n')[1];
    expect(f.store.getState().error).toMatchObject({ message, sql });
    expect(f.store.getState().error?.recoverActions).toContain('open_sql_lab');
    // A refused change offers no Retry: it would only write again.
    expect(f.store.getState().error?.recoverActions.includes('retry')).toBe(message !== READ_ONLY_ANSWER);
    expect(f.ask.result).toBeNull();
    f.runner.recover('open_sql_lab');
    expect(f.sqlLab).toEqual([sql]);
  });

  it('answers a question that asks to change data without asking any model', async () => {
    const f = fake();
    await f.runner.submit('delete old orders');
    expect(f.ai()).toEqual([READ_ONLY_ANSWER]);
    expect(f.names().filter((n) => LLM.has(n))).toEqual([]);
    expect(f.store.getState()).toMatchObject({ phase: 'error', error: { message: READ_ONLY_ANSWER, code: 'read_only' } });
  });

  it.each([
    ['delete old orders', true],
    ['Please drop the staging table', true],
    ['purge all records from 2019', true],
    ['which orders were deleted last month', false],
    ['show the latest update per region', false],
    ['revenue by region', false],
  ])('%j asks to change data: %s', (q, yes) => {
    expect(isWriteRequest(q)).toBe(yes);
  });

  it('ends in a failure with the checks reason and the refused SQL when the core falls back', async () => {
    let f!: ReturnType<typeof fake>;
    const coreFallback =
      'I could not produce a fully validated model response after retries, so I am returning a deterministic safe fallback query.\n\n```sql\nSELECT * FROM "sales" LIMIT 200\n```\n[CHART_TYPE: table]' +
      '\n[CHECK_FAILED: "Unknown table: nowhere"]\n[REJECTED_SQL: "SELECT * FROM nowhere"]';
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, coreFallback) } });
    await f.runner.submit('total units by region');
    expect(f.names()).not.toContain('submit_query_execution_job');
    expect(f.names()).not.toContain('validate_sql_plan');
    const s = f.store.getState();
    expect(s.phase).toBe('error');
    expect(s.error).toMatchObject({ message: "The model's SQL did not pass the checks: Unknown table: nowhere", sql: 'SELECT * FROM nowhere' });
    expect(s.error?.recoverActions).toEqual(['retry', 'open_sql_lab']);
    // The stand-in text is never presented as the answer.
    expect(f.ai().some((t) => t.includes('fallback'))).toBe(false);
    expect(f.ask.result).toBeNull();
  });

  it.each([
    ['hello there', 'auto', 'Sure, hello!'],
    ['show revenue', 'auto', null],
    ['show revenue', 'advanced_sql', null],
  ])('an answer without SQL to %j in %s', async (q, mode, reply) => {
    let f!: ReturnType<typeof fake>;
    f = fake({ mode, answers: { generate_sql_stream: streamOf(() => f, 'Sure, hello!') } });
    await f.runner.submit(q);
    expect(f.names()).not.toContain('submit_query_execution_job');
    if (reply) {
      expect(f.store.getState().resultSummary).toBe('Answered conversationally');
      expect(f.ai()[0]).toBe(reply);
    } else {
      // A question that wants rows is asked again, then fails: no stand-in query answers it.
      expect(f.argsOf('generate_sql_stream')).toHaveLength(4);
      expect(f.store.getState().error).toMatchObject({ message: NO_SQL_FAILURE, sql: null });
    }
  });

  it('keeps the lint note beside the SQL, out of the answer and the history', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, 'Here it is.\n```sql\nSELECT region FROM sales\n```\n\n[Note: Prefer explicit columns.]') } });
    await f.runner.submit('regions');
    expect(f.ai()[0]).toBe('Here it is.');
    expect(f.ask.lintNote).toBe('Prefer explicit columns.');
    await f.runner.submit('regions again');
    const history = f.argsOf('generate_sql_stream')[1].messages as Array<{ content: string }>;
    expect(history.some((m) => m.content.includes('[Note:'))).toBe(false);
  });

  // The first answer is asked for while the plan is made; a plan that turns
  // out to want a decomposition costs that one answer, which is then dropped.
  it.each([
    [false, ['plan_analysis_execution', 'generate_sql_stream']],
    [true, ['plan_analysis_execution', 'decompose_analysis', 'generate_sql_stream', 'generate_sql_stream']],
  ])('asks the model only for answers it uses (decomposed: %s)', async (decompose, models) => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        plan_analysis_execution: { lane: 'sql_bi', primary_reason: 'r', reasons: [], recommended_horizon: 12, should_decompose: decompose },
        decompose_analysis: '{"steps":[]}',
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT region FROM sales\n```'),
      },
    });
    await f.runner.submit('total units by region');
    // The early answer runs beside the plan: which of the two reaches the core first is not the point.
    expect(f.names().filter((n) => LLM.has(n)).sort()).toEqual([...models].sort());
    expect(f.argsOf('generate_sql_stream').at(-1)!.decompositionPlan).toBe(decompose ? '{"steps":[]}' : null);
  });

  it('lists the model calls of the turn in the inspector, with model, tokens, cost and time', async () => {
    const calls = [
      { operation: 'agent_director_plan', model: 'gpt-4o-mini', prompt_tokens: 900, completion_tokens: 40, total_cost_usd: 0.00016, latency_ms: 1010, success: true },
      { operation: 'generate_sql', model: 'gpt-4o-mini', prompt_tokens: 1200, completion_tokens: 30, total_cost_usd: 0.0002, latency_ms: 1240, success: false },
    ];
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        list_llm_calls: (args: Record<string, unknown>) => (args.afterId === undefined ? { last_id: 7, calls: [] } : { last_id: 9, calls }),
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT region FROM sales\n```'),
      },
    });
    await f.runner.submit('total units by region');
    expect(f.argsOf('list_llm_calls')).toEqual([{}, { afterId: 7 }]);
    const lines = f.traces.filter((t) => t.spanKind === 'llm').map((t) => [t.level, t.message, t.detail]);
    expect(lines).toEqual([
      ['info', 'Model call: agent_director_plan · gpt-4o-mini', '900 + 40 tokens · $0.0002 · 1010 ms'],
      ['warn', 'Model call: generate_sql · gpt-4o-mini · failed', '1200 + 30 tokens · $0.0002 · 1240 ms'],
    ]);
  });

  it.each([
    ['a type that suits the rows', ROWS, '[CHART_TYPE: pie]', 'pie'],
    ['a time type on categories', ROWS, '[CHART_TYPE: time-series-line]', 'bar'],
    ['no type', ROWS, '', 'bar'],
    ['a time type on weeks', { columns: ['week', 'revenue'], rows: [['2026-01-05', 1], ['2026-01-12', 2], ['2026-01-19', 3]], row_count: 3 }, '[CHART_TYPE: line]', 'line'],
  ])('charts %s by the rows it got', async (_what, rows, tag, chartType) => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        generate_sql_stream: streamOf(() => f, `\`\`\`sql\nSELECT region, revenue FROM sales\n\`\`\`\n${tag}`),
        get_query_execution_result: { job_id: 'job_1', status: 'completed', result: rows },
      },
    });
    await f.runner.submit('revenue by region');
    expect(f.ask.chartType).toBe(chartType);
  });

  it('streams the SQL while the plan is still being made, and drops that text when the plan wants a decomposition', async () => {
    for (const decompose of [false, true]) {
      let f!: ReturnType<typeof fake>;
      let release!: () => void;
      const planned = new Promise<void>((r) => (release = r));
      f = fake({
        answers: {
          plan_analysis_execution: async () => {
            await planned;
            return { lane: 'sql_bi', primary_reason: 'r', reasons: [], recommended_horizon: 12, should_decompose: decompose };
          },
          decompose_analysis: '{"steps":[]}',
          generate_sql_stream: streamOf(() => f, ['```sql\n', 'SELECT region FROM sales\n```']),
        },
      });
      const turn = f.runner.submit('total units by region');
      await vi.waitFor(() => expect(f.streamed).toContain('```sql\nSELECT region FROM sales\n```'));
      expect(f.names()).toContain('plan_analysis_execution');
      release();
      await turn;
      expect(f.store.getState().phase).toBe('done');
      expect(f.streamed.at(-1)).toBe('');
      expect(f.argsOf('generate_sql_stream')).toHaveLength(decompose ? 2 : 1);
    }
  });

  it('says the model cannot be reached, with its settings and Retry, when its server is down', async () => {
    const f = fake({ answers: { generate_sql_stream: () => Promise.reject('Failed to connect to 127.0.0.1 port 11434 after 0 ms: Couldn\'t connect to server') } });
    await f.runner.submit('revenue by region');
    const text = "Could not reach the model at 127.0.0.1:11434: Couldn't connect to server";
    expect(f.store.getState().error).toMatchObject({ message: text, code: 'llm_unreachable', recoverActions: ['open_llm_settings', 'retry'] });
    expect(f.system().at(-1)).toBe(text);
    f.runner.recover('open_llm_settings');
    expect(f.opened).toEqual(['llm_settings']);
  });

  it('sends the model only the newest turns over the current schema, without status lines', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT 1\n```') } });
    f.chat.push({ role: 'user', text: 'old question', schemaKey: '/old::orders' }, { role: 'ai', text: 'orders has 3 columns' });
    f.chat.push({ role: 'user', text: 'recent question', schemaKey: '/data::sales' }, { role: 'system', text: 'Planning analysis...' }, { role: 'ai', text: 'sales by region' });
    await f.runner.submit('and now?');
    const sent = (f.argsOf('generate_sql_stream')[0].messages as Array<{ role: string; content: string }>).filter((m) => m.role !== 'system');
    expect(sent).toEqual([
      { role: 'user', content: 'recent question' },
      { role: 'ai', content: 'sales by region' },
      { role: 'user', content: 'and now?' },
    ]);
  });

  it('turns a forecast lane result over a time axis into the forecast table', async () => {
    let f!: ReturnType<typeof fake>;
    const monthly = { columns: ['month', 'revenue'], rows: [['2023-11', 10], ['2023-12', 20], ['2024-01', 5]], row_count: 3 };
    const points = [
      { period: '2024-01', actual: 1, forecast: 1, lower: 0.5, upper: 1.5 },
      { period: '2024-02', actual: null, forecast: 2, lower: 1, upper: 3 },
    ];
    f = fake({
      answers: {
        plan_analysis_execution: { lane: 'forecast', recommended_horizon: 6 },
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT region, revenue FROM sales\n```'),
        run_advanced_forecast: JSON.stringify({ points, diagnostics: { model: 'ets', mape: 0.05 } }),
        get_query_execution_result: { job_id: 'job_1', status: 'completed', result: monthly },
      },
    });
    await f.runner.submit('forecast revenue');
    expect(f.argsOf('run_advanced_forecast')[0]).toEqual({ request: { query: 'forecast revenue', lane: 'forecast', columns: monthly.columns, rows: monthly.rows, horizon: 6 } });
    expect(f.ask.chartType).toBe('forecast-band');
    expect(f.ask.result?.columns).toEqual(['period', 'actual', 'forecast', 'lower', 'upper']);
    expect(f.ask.forecast).toEqual({ model: 'ets', mape: 0.05 });
    // The count is the query's three rows, not the forecast's points.
    expect(f.store.getState().resultSummary).toBe('Query executed · 3 row(s)');
  });

  // A forecast lane over a result without a time axis, and a lane the page
  // does not know, both end as the plain result: no invented periods.
  it.each([
    ['forecast', `Query executed · 3 row(s) · ${NO_FORECAST_NOTE}`],
    ['analysis', 'Query executed · 3 row(s)'],
  ])('lane %s over categories shows the rows as they came', async (lane, summary) => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        plan_analysis_execution: { lane, recommended_horizon: 6 },
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT region, revenue FROM sales\n```'),
      },
    });
    await f.runner.submit('total revenue by region');
    expect(f.names()).not.toContain('run_advanced_forecast');
    expect(f.ask.result).toEqual(ROWS);
    expect(f.store.getState().resultSummary).toBe(summary);
  });
});

describe('turns sent from other views', () => {
  it('leave the Plan section alone and open the result', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ view: 'home', answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT region FROM sales\n```') } });
    await f.runner.submit('show regions');
    expect(f.store.getState().phase).toBe('idle');
    expect(f.opened).toEqual(['ask_result']);
    expect(f.ask.result).toEqual(ROWS);
    // Without a turn identifier there is no evidence to attach.
    expect(f.chat.some((m) => m.citations)).toBe(false);
  });

  it('get one attempt in basic SQL mode, not an agent run', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      view: 'home',
      mode: 'basic_sql',
      answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT 1\n```'), get_query_execution_result: { job_id: 'job_1', status: 'failed', error: 'boom' } },
    });
    await f.runner.submit('show it');
    expect(f.names()).not.toContain('create_agent_run');
    expect(f.argsOf('generate_sql_stream')).toHaveLength(1);
    expect(f.system().at(-1)).toBe("❌ Agent Sequence Failed: I wasn't able to run a working query after 1 attempts. boom");
  });
});

describe('cancellation', () => {
  it('stops at the check after the stream', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        generate_sql_stream: () => {
          f.runner.requestCancel();
          return '```sql\nSELECT 1\n```';
        },
      },
    });
    await f.runner.submit('show it');
    expect(f.toasts).toContainEqual(['Cancel requested — stopping query job if one is running.', 'info']);
    expect(f.names()).not.toContain('validate_sql_plan');
    const s = f.store.getState();
    expect(s.error).toEqual({ message: 'Run stopped before completion.', code: 'cancelled', recoverActions: ['retry'], sql: null });
    // The first answer streams while the plan is made: the stop lands before any plan was applied.
    expect(s.planSteps).toEqual([]);
    expect(f.system().at(-1)).toBe('Run stopped: query was cancelled.');
  });

  it('ends the turn at once when Stop is pressed while a slow model has not answered', async () => {
    let f!: ReturnType<typeof fake>;
    let answer!: (text: string) => void;
    f = fake({
      answers: {
        plan_analysis_execution: { lane: 'sql_bi', primary_reason: 'r', reasons: [], recommended_horizon: 12, should_decompose: false },
        generate_sql_stream: (args: Record<string, unknown>) => {
          f.emit(String(args.requestId), ['Looking at']);
          return new Promise<string>((r) => (answer = r));
        },
        cancel_sql_generation: true,
      },
    });
    const turn = f.runner.submit('show it');
    await vi.waitFor(() => expect(f.streamed.at(-1)).toBe('Looking at'));
    f.runner.requestCancel();
    await turn;
    expect(f.store.getState().error?.code).toBe('cancelled');
    expect(f.system().at(-1)).toBe('Run stopped: query was cancelled.');
    // The core is told to end that very model call.
    expect(f.argsOf('cancel_sql_generation')).toEqual([{ requestId: f.argsOf('generate_sql_stream')[0].requestId }]);
    // The model's late words show nowhere and start nothing.
    f.emit(String(f.argsOf('generate_sql_stream')[0].requestId), [' the rows']);
    answer('```sql\nSELECT 1\n```');
    await new Promise((r) => setTimeout(r, 0));
    expect(f.streamed.at(-1)).toBe('');
    expect(f.names()).not.toContain('submit_query_execution_job');
  });

  it('a stop during planning ends the turn without waiting for the planner', async () => {
    const f = fake({ answers: { plan_analysis_execution: () => new Promise(() => undefined), generate_sql_stream: () => new Promise(() => undefined) } });
    const turn = f.runner.submit('show it');
    await vi.waitFor(() => expect(f.names()).toContain('plan_analysis_execution'));
    f.runner.requestCancel();
    await turn;
    expect(f.store.getState().phase).toBe('error');
    expect(f.system().at(-1)).toBe('Run stopped: query was cancelled.');
  });

  it('cancels a running job and ends at the next attempt', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT 1\n```'),
        get_query_execution_result: () => {
          f.runner.requestCancel();
          return { job_id: 'job_1', status: 'running' };
        },
      },
    });
    await f.runner.submit('show it');
    expect(f.argsOf('cancel_query_execution_job')).toEqual([{ jobId: 'job_1' }]);
    expect(f.argsOf('generate_sql_stream')).toHaveLength(1);
    expect(f.store.getState().error?.code).toBe('cancelled');
    expect(f.system().at(-1)).toBe('Run stopped: query was cancelled.');
  });

  it('retries the intent text on Retry', async () => {
    const f = fake({ answers: { answer_conversationally_cmd: () => Promise.reject('down') } });
    await f.runner.submit('describe the data');
    f.runner.recover('retry');
    await new Promise((r) => setTimeout(r, 0));
    expect(f.argsOf('answer_conversationally_cmd')).toHaveLength(2);
    f.runner.recover('open_connect');
    expect(f.opened).toEqual(['connect']);
  });
});

describe('dashboard requests', () => {
  const block = (title: string, sql: string, chart: string) => `[TITLE: ${title}]\n\`\`\`sql\n${sql}\n\`\`\`\n[CHART_TYPE: ${chart}]`;

  it('fails in basic SQL mode when one SQL block comes back', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ mode: 'basic_sql', answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT 1\n```') } });
    await f.runner.submit('show revenue on a dashboard');
    expect(f.names()).not.toContain('create_agent_run');
    expect(f.store.getState().error?.message).toBe('Dashboard request did not return enough validated SQL blocks.');
  });

  it('feeds rejected candidates back, then says the dashboard is not in this build', async () => {
    let f!: ReturnType<typeof fake>;
    const first = `${block('Revenue', 'SELECT 1', 'bar')}\n${block('Bad', 'DROP TABLE sales', 'pie')}`;
    const second = `Here you go.\n\n\n${block('Revenue', 'SELECT 1', 'bar')}\n${block('Regions', 'SELECT 2', 'pie')}`;
    f = fake({
      answers: {
        generate_sql_stream: streamOf(() => f, first, second),
        validate_sql_plan: (args: Record<string, unknown>) => (String(args.sql).startsWith('DROP') ? Promise.reject('boom') : { valid: true }),
      },
    });
    await f.runner.submit('show revenue on a dashboard');
    const retry = f.argsOf('generate_sql_stream')[1].messages as Array<{ content: string }>;
    expect(retry.at(-1)?.content).toBe(
      'These dashboard queries failed:\nQuery: DROP TABLE sales\nError: validation_error: Validation failed\nPlease fix them and return the full dashboard layout again.',
    );
    expect(f.ai().at(-1)).toBe('Here you go.');
    expect(f.store.getState().error?.message).toBe('Dashboards is not available in this build yet.');
  });
});

describe('dashboard requests with the canvas attached', () => {
  const block = (title: string, sql: string, chart: string) => `[TITLE: ${title}]\n\`\`\`sql\n${sql}\n\`\`\`\n[CHART_TYPE: ${chart}]`;
  const canvas = (errors: Array<string | null>[]) => {
    const runs: Array<{ titles: string[]; runNumber: number }> = [];
    const opened: string[] = [];
    let n = 0;
    return {
      runs,
      opened,
      hooks: {
        run: async (ws: Array<{ sql: string; chartType: string; title: string }>, runNumber: number) => {
          runs.push({ titles: ws.map((w) => w.title), runNumber });
          const errs = errors[n++] ?? [];
          return { widgets: ws.map((w, i) => ({ sql: w.sql, error: errs[i] ?? null })), firstWidgetMs: 7, executorSummary: 'SUMMARY' };
        },
        openFresh: () => opened.push('fresh'),
      },
    };
  };

  it('opens a fresh canvas for "Create an executive dashboard" without a model call', async () => {
    const f = fake();
    const c = canvas([]);
    f.runner.attachDashboard(c.hooks);
    await f.runner.submit('Create an executive dashboard');
    expect(c.opened).toEqual(['fresh']);
    expect(f.ai()).toEqual(['Opened **Dashboards** with a fresh canvas. Ask for charts or SQL here, or add widgets from Explore / SQL Lab.']);
    expect(f.names().filter((n) => LLM.has(n))).toEqual([]);
  });

  it('runs the widgets on the canvas, feeds failed widgets back, then posts the executor summary', async () => {
    let f!: ReturnType<typeof fake>;
    const answer = `${block('Revenue', 'SELECT 1', 'bar')}\n${block('Regions', 'SELECT 2', 'pie')}`;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, answer, answer), validate_sql_plan: () => ({ valid: true }) } });
    const c = canvas([[null, 'Binder Error: x']]);
    f.runner.attachDashboard(c.hooks);
    await f.runner.submit('show revenue on a dashboard');
    expect(c.runs.map((r) => r.titles)).toEqual([['Revenue', 'Regions'], ['Revenue', 'Regions']]);
    expect(c.runs[1].runNumber).toBe(f.runner.counter);
    const retry = f.argsOf('generate_sql_stream')[1].messages as Array<{ content: string }>;
    expect(retry.at(-1)?.content).toContain('Query: SELECT 2\nError: Binder Error: x');
    expect(f.ai().at(-1)).toBe('SUMMARY');
    expect(f.system().at(-1)).toMatch(/^Perf: schema \d+ms, sql \d+ms, first widget 7ms, dashboard \d+ms\.$/);
    expect(f.store.getState().phase).toBe('done');
  });
});

describe('what goes back to the model, and where an answer leads', () => {
  const block = (title: string, sql: string) => `[TITLE: ${title}]\n\`\`\`sql\n${sql}\n\`\`\`\n[CHART_TYPE: bar]`;

  it('sends the shown Ask turns only: no composer turn, no status line, and the core adds none of its own', async () => {
    let f!: ReturnType<typeof fake>;
    const two = `${block('A', 'SELECT 1')}\n${block('B', 'SELECT 2')}`;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, '```sql\nSELECT region FROM sales\n```', two, '```sql\nSELECT 3\n```') } });
    f.runner.attachDashboard({ run: async (ws) => ({ widgets: ws.map((w) => ({ sql: w.sql, error: null })), firstWidgetMs: 1, executorSummary: 'S' }), openFresh: () => undefined });
    await f.runner.submit('show regions');
    await f.runner.submit('revenue widgets', { forceDashboard: true });
    await f.runner.submit('and the totals');
    const calls = f.argsOf('generate_sql_stream');
    expect(calls.every((c) => c.historyFromPage === true)).toBe(true);
    const sent = (calls[2].messages as Array<{ role: string; content: string }>).filter((m) => m.role !== 'system');
    expect(sent).toEqual([
      { role: 'user', content: 'show regions' },
      // The bubble as it was shown once the rows came: the sentence, not the placeholder.
      { role: 'ai', content: 'south comes first with revenue 20, followed by north (10) and east (5); 3 region values in all.' },
      { role: 'user', content: 'and the totals' },
    ]);
  });

  it('answers a question that asked for no dashboard with the first of several queries and offers the rest', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, `${block('Revenue', 'SELECT region FROM sales')}\n${block('Count', 'SELECT 2')}`) } });
    const runs: string[][] = [];
    f.runner.attachDashboard({
      run: async (ws) => {
        runs.push(ws.map((w) => w.title));
        return { widgets: ws.map((w) => ({ sql: w.sql, error: null })), firstWidgetMs: 1, executorSummary: 'SUMMARY' };
      },
      openFresh: () => undefined,
    });
    await f.runner.submit('compare revenue and counts');
    expect(f.argsOf('submit_query_execution_job').map((a) => a.sql)).toEqual(['SELECT region FROM sales']);
    expect(runs).toEqual([]);
    expect(f.opened).not.toContain('dashboards');
    const offer = f.chat.at(-1)!;
    expect(offer.text).toBe('The answer held 2 queries; the first is shown here. Open all 2 as a dashboard?');
    expect(offer.offer?.widgets.map((w) => w.title)).toEqual(['Revenue', 'Count']);
    // Taken, the offer runs them all on the canvas.
    await f.runner.openOffer(offer.offer!.widgets);
    expect(runs).toEqual([['Revenue', 'Count']]);
    expect(f.ai().at(-1)).toBe('SUMMARY');
  });
});

describe('an answer kept and reused', () => {
  it('restates the placeholder bubble with the sentence, keeps it on the result, and runs the evidence again', async () => {
    let f!: ReturnType<typeof fake>;
    const SQL = 'SELECT region, SUM(revenue) AS revenue FROM sales GROUP BY region ORDER BY revenue DESC';
    const sorted = { columns: ['region', 'revenue'], rows: [['south', 20], ['north', 10], ['east', 5]], row_count: 3 };
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, '```sql\n' + SQL + '\n```\n[CHART_TYPE: bar]'), get_query_execution_result: { job_id: 'job_1', status: 'completed', result: sorted } } });
    await f.runner.submit('revenue by region');
    const sentence = 'south comes first with revenue 20, followed by north (10) and east (5); 3 region values in all, totalling 35.';
    const answer = f.chat.filter((m) => m.role === 'ai').at(-1)!;
    expect(answer.text).toBe(sentence);
    expect(answer.citations?.map((c) => c.sql)).toEqual([SQL]);
    expect(f.ask.sentence).toBe(sentence);

    // Another question replaces the result; the first answer's chip brings its rows back.
    f.env.shell.setAskResult({ result: ROWS, sql: 'SELECT other', question: 'other', sentence: 'other', chartType: 'pie' });
    const jobs = f.argsOf('submit_query_execution_job').length;
    await f.runner.rerun(answer.citations![0].evidenceId);
    expect(f.argsOf('submit_query_execution_job').slice(jobs)).toEqual([{ sql: SQL, clientSessionEpoch: 3, readOnly: true }]);
    expect([f.ask.sql, f.ask.question, f.ask.sentence, f.ask.chartType]).toEqual([SQL, 'revenue by region', sentence, 'bar']);
    expect(f.opened.at(-1)).toBe('ask_result');
  });

  it('says a repair that no longer answers the question is a repair, in the bubble and on the result', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({
      answers: {
        generate_sql_stream: streamOf(() => f, '```sql\nSELECT region, SUM(x) AS revenue FROM orders GROUP BY region\n```', '```sql\nSELECT COUNT(*) AS n FROM orders\n```'),
        get_query_execution_result: (_args: Record<string, unknown>, n: number) =>
          n === 1 ? { job_id: 'job_1', status: 'failed', error: 'Binder Error: x' } : { job_id: 'job_1', status: 'completed', result: { columns: ['n'], rows: [[60000]], row_count: 1 } },
      },
    });
    await f.runner.submit('revenue in each region');
    const said = 'This is a repair, not the answer: the first query failed and the repaired one no longer answers the question. The query returned 1 row: n 60,000.';
    expect(f.ask.sentence).toBe(said);
    expect(f.ai()).toContain(said);
    expect(f.ask.repair?.failedSql).toBe('SELECT region, SUM(x) AS revenue FROM orders GROUP BY region');
  });

  it('keeps a prose reply as the model wrote it', async () => {
    let f!: ReturnType<typeof fake>;
    f = fake({ answers: { generate_sql_stream: streamOf(() => f, 'Here are the regions.\n```sql\nSELECT region FROM sales\n```') } });
    await f.runner.submit('show regions');
    expect(f.ai()).toContain('Here are the regions.');
  });
});

describe('local provider', () => {
  it('shows the runtime refusal and fails without pretending to fetch weights', async () => {
    const f = fake({ provider: 'local_embedded' });
    await f.runner.submit('show revenue');
    expect(f.system()).toContain(`❌ WebGPU Error: ${LOCAL_RUNTIME_UNAVAILABLE}`);
    expect(f.system().some((t) => t.includes('GGUF'))).toBe(false);
    expect(f.store.getState().phase).toBe('error');
    expect(f.names()).not.toContain('generate_sql_stream');
  });

  it('ends a second turn plainly while the first is still loading the engine', async () => {
    let finish!: (e: Error) => void;
    const runtime: LocalLlmRuntime = { create: () => new Promise((_, reject) => (finish = reject)) };
    const f = fake({ provider: 'local_embedded', localRuntime: runtime, view: 'home' });
    const first = f.runner.submit('show revenue');
    await new Promise((r) => setTimeout(r, 0));
    await f.runner.submit('show regions');
    expect(f.system()).toContain(`❌ Agent Sequence Failed: ${LOCAL_STILL_LOADING}`);
    finish(new Error('no weights'));
    await first;
    expect(f.system()).toContain('❌ WebGPU Error: no weights');
  });

  it('checks a local answer and feeds a failed check back', async () => {
    const seen: Array<Array<{ role: string; content: string }>> = [];
    const replies = ['SELECT nope', '```sql\nSELECT region FROM sales\n```'];
    const runtime: LocalLlmRuntime = {
      create: async () => ({
        chat: async (messages) => {
          seen.push(messages);
          return { choices: [{ message: { content: replies[seen.length - 1] } }] };
        },
      }),
    };
    const f = fake({
      provider: 'local_embedded',
      localRuntime: runtime,
      answers: { validate_generated_sql: (a: Record<string, unknown>) => (String(a.responseText).includes('```') ? { valid: true } : { valid: false, error: 'no fenced block' }) },
    });
    f.chat.push({ role: 'user', text: 'regions?', schemaKey: '/data::sales' }, { role: 'ai', text: 'There are three.' });
    await f.runner.submit('show regions');
    expect(seen[0][0].content.startsWith('You are a SQL expert. Schema: ')).toBe(true);
    expect(seen[0].some((m) => m.role === 'assistant' && m.content === 'There are three.')).toBe(true);
    expect(seen[1].at(-1)?.content).toBe(
      'The previous SQL response failed validation: no fenced block. Return a corrected response with at least one fenced sql block that only uses tables/columns present in the provided schema.',
    );
    expect(f.system()).toContain('✅ WebGPU Engine Ready. Running offline.');
    expect(f.store.getState().phase).toBe('done');
  });
});

describe('agent run route (basic SQL on the query view)', () => {
  const completed = (extra: Record<string, unknown> = {}) => ({
    run_id: 'run_1',
    lane: 'sql',
    status: 'completed',
    events: [{ event_type: 'run_created', payload_json: JSON.stringify({ lane: 'timeseries_stats' }) }],
    steps: [
      { tool_name: 'generate_sql', status: 'completed', output_json: JSON.stringify({ sql: '  SELECT region FROM sales ' }) },
      { tool_name: 'execute_query', status: 'completed', output_json: JSON.stringify(ROWS) },
    ],
    ...extra,
  });

  it('steps the run to completion and shows its result', async () => {
    const f = fake({
      mode: 'basic_sql',
      answers: {
        create_agent_run: { run_id: 'run_1', status: 'running' },
        execute_agent_next_step: (_a: Record<string, unknown>, n: number) => (n < 3 ? { run_id: 'run_1', status: 'running' } : completed()),
        list_trace_spans: [{ tool_name: 'execute_query', duration_ms: 2000, payload_json: '{"rows":3}' }],
      },
    });
    await f.runner.submit('revenue by region');
    expect(String((f.argsOf('create_agent_run')[0].request as { goal: string }).goal)).toContain('Planner mode directive: User selected BASIC SQL mode.');
    expect(f.argsOf('execute_agent_next_step')).toHaveLength(3);
    expect(f.ask).toMatchObject({ result: ROWS, sql: 'SELECT region FROM sales' });
    expect(f.ai()).toEqual(['Agent run **run_1** completed (3 steps).']);
    expect(f.system().at(-1)).toBe('Query executed · 3 row(s)');
    expect(f.store.getState().planSteps[0].title).toBe('Route analysis (Time series)');
    expect(f.store.getState().resultSummary).toBe('Agent run · 3 row(s)');
    expect(f.traces.find((t) => t.spanKind === 'tool')).toMatchObject({ level: 'warn', message: 'execute_query · 2000ms' });
  });

  it.each([
    ['waiting_approval', { status: 'waiting_approval' }, 'Agent run run_1 is waiting for approval.'],
    ['never finishing', { status: 'running' }, 'Agent run run_1 did not finish within 24 steps.'],
    ['failed', { status: 'failed', last_error: 'tool exploded' }, 'tool exploded'],
    ['without execute_query', { steps: [] }, 'Agent run completed without execute_query output.'],
    ['without generate_sql', { steps: [{ tool_name: 'execute_query', status: 'completed', output_json: JSON.stringify(ROWS) }] }, 'Could not read SQL from generate_sql step.'],
  ])('a run %s fails the turn', async (_label, extra, message) => {
    const f = fake({ mode: 'basic_sql', answers: { create_agent_run: { run_id: 'run_1', status: 'running' }, execute_agent_next_step: completed(extra) } });
    await f.runner.submit('revenue by region');
    expect(f.store.getState().error?.message).toBe(message);
    expect(f.argsOf('execute_agent_next_step').length).toBeLessThanOrEqual(24);
  });
});
