import { describe, expect, it } from 'vitest';
import {
  classifyFailure,
  KorvuQueryCancelledError,
  normaliseTypeAliases,
  QUERY_JOB_TIMEOUT_MS,
  runQueryJob,
  type QueryExecutionJob,
  type QueryJobDeps,
} from './queryJob';
import { createJobNotices } from './bridge/events';

const RESULT = { columns: ['n'], rows: [[1]], row_count: 1 };

// A fake core whose clock only moves when the runner sleeps, so the 60 s cap
// is reached without waiting.
function fakeCore(statuses: Array<Partial<QueryExecutionJob> | null>, opts: { submit?: unknown; cancelFails?: boolean } = {}) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const toasts: Array<[string, string]> = [];
  let clock = 1_000;
  let poll = 0;
  const deps: QueryJobDeps = {
    engineKind: 'duckdb',
    sessionEpoch: 7,
    now: () => clock,
    sleep: async (ms) => {
      clock += ms;
    },
    toast: (m, s) => toasts.push([m, s]),
    invoke: async <T,>(name: string, args: Record<string, unknown>): Promise<T> => {
      calls.push([name, args]);
      if (name === 'submit_query_execution_job') return (opts.submit === undefined ? { job_id: 'j1' } : opts.submit) as T;
      if (name === 'cancel_query_execution_job') {
        if (opts.cancelFails) throw new Error('cancel broke');
        return null as T;
      }
      const s = statuses[Math.min(poll++, statuses.length - 1)];
      return (s === null ? null : { job_id: 'j1', ...s }) as T;
    },
  };
  return { deps, calls, toasts, names: () => calls.map(([n]) => n), elapsed: () => clock - 1_000 };
}

describe('runQueryJob', () => {
  it('submits with the session epoch, polls through running states and returns the result', async () => {
    const core = fakeCore([{ status: 'queued' }, { status: 'running' }, { status: 'completed', result: RESULT }]);
    await expect(runQueryJob('select 1', core.deps)).resolves.toEqual(RESULT);
    expect(core.calls[0]).toEqual(['submit_query_execution_job', { sql: 'select 1', clientSessionEpoch: 7 }]);
    expect(core.calls.slice(1)).toEqual(Array(3).fill(['get_query_execution_result', { jobId: 'j1' }]));
    expect(core.elapsed()).toBe(300);
    expect(core.toasts).toEqual([]);
  });

  it('asks for a read-only run only when the caller says the SQL is a model\'s', async () => {
    const core = fakeCore([{ status: 'completed', result: RESULT }]);
    await runQueryJob('select 1', { ...core.deps, readOnly: true });
    await runQueryJob('select 1', { ...core.deps, readOnly: false });
    const submits = core.calls.filter(([n]) => n === 'submit_query_execution_job').map(([, a]) => a);
    expect(submits).toEqual([
      { sql: 'select 1', clientSessionEpoch: 7, readOnly: true },
      { sql: 'select 1', clientSessionEpoch: 7 },
    ]);
  });

  it.each([
    ['on the result', { result: { ...RESULT, truncated: true, truncation_reason: 'cap 1' } }, { ...RESULT, truncated: true, truncation_reason: 'cap 1' }],
    ['beside the result', { result: RESULT, result_truncated: true, truncation_reason: 'cap 1' }, { ...RESULT, truncated: true, truncation_reason: 'cap 1' }],
    ['the result says not cut', { result: { ...RESULT, truncated: false }, result_truncated: true }, { ...RESULT, truncated: false }],
    ['not cut', { result: RESULT, result_truncated: false }, RESULT],
  ])('a cut result is told (%s)', async (_n, job, expected) => {
    const core = fakeCore([{ status: 'completed', ...job }]);
    await expect(runQueryJob('select 1', core.deps)).resolves.toEqual(expected);
  });

  it.each([
    ['error_info wins, without its code', { status: 'failed', error: 'plain', error_info: { code: 'query_execution_failed', message: 'bad column' } }, 'bad column'],
    ['error text next', { status: 'failed', error: 'plain failure' }, 'plain failure'],
    ['error_info without a code', { status: 'failed', error: 'plain', error_info: { code: null, message: 'bad column' } }, 'bad column'],
    ['error_info without a message', { status: 'failed', error: 'plain', error_info: { code: 'E42', message: '' } }, 'plain'],
    ['fallback text', { status: 'failed' }, 'Query job failed'],
  ])('a failed job rejects with its message (%s)', async (_n, job, message) => {
    const core = fakeCore([job]);
    await expect(runQueryJob('select 1', core.deps)).rejects.toThrow(message);
    expect(core.toasts).toEqual([[`Query j1 failed: ${message}`, 'error']]);
  });

  it('a job the core cancelled rejects with the cancellation error', async () => {
    const core = fakeCore([{ status: 'running' }, { status: 'canceled' }]);
    const err = await runQueryJob('select 1', core.deps).catch((e) => e);
    expect(err).toBeInstanceOf(KorvuQueryCancelledError);
    expect(err.message).toBe('Query job was canceled');
    expect(classifyFailure(err).code).toBe('query_cancelled');
    expect(core.toasts).toEqual([['Query j1 canceled', 'warning']]);
  });

  it('a should-cancel test that turns true sends one cancel and rejects as cancelled', async () => {
    const core = fakeCore([{ status: 'running' }]);
    let polls = 0;
    const err = await runQueryJob('select 1', core.deps, () => polls++ >= 2).catch((e) => e);
    expect(err).toBeInstanceOf(KorvuQueryCancelledError);
    expect(err.message).toBe('Query was cancelled');
    expect(core.names().filter((n) => n === 'cancel_query_execution_job')).toHaveLength(1);
    expect(core.names().at(-1)).toBe('cancel_query_execution_job');
    expect(classifyFailure(err)).toEqual({ message: 'Query was cancelled', code: 'query_cancelled', recoverActions: ['retry'] });
  });

  it.each([false, true])('an unknown status is polled until the cap, then cancelled (cancel fails: %s)', async (cancelFails) => {
    const core = fakeCore([{ status: 'failed_stale_session' }], { cancelFails });
    await expect(runQueryJob('select 1', core.deps)).rejects.toThrow('Query job timed out');
    expect(core.elapsed()).toBe(QUERY_JOB_TIMEOUT_MS);
    expect(core.names().at(-1)).toBe('cancel_query_execution_job');
    expect(core.toasts).toEqual([['Query j1 timed out and was canceled', 'warning']]);
  });

  it.each([
    ['no answer', null],
    ['no job id', { status: 'queued' }],
  ])('a submit with %s fails', async (_n, submit) => {
    const core = fakeCore([], { submit });
    await expect(runQueryJob('select 1', core.deps)).rejects.toThrow('Failed to submit query execution job');
  });

  it('a job that vanishes fails', async () => {
    const core = fakeCore([{ status: 'running' }, null]);
    await expect(runQueryJob('select 1', core.deps)).rejects.toThrow('Query job disappeared before completion');
  });

  it('sends the SQL with type aliases rewritten for the local engine', async () => {
    const core = fakeCore([{ status: 'completed', result: RESULT }]);
    await runQueryJob('select cast(x as int64) from t', core.deps);
    expect(core.calls[0][1].sql).toBe('select cast(x as BIGINT) from t');
  });
});

// A core that also sends job-finished notices, at submit (before the runner
// has read the job id) or right after a given poll's answer (while the runner
// waits). Each wait is a real 20 ms timer; a wait a notice cut short is one
// the runner left before its timer fired.
function noticingCore(
  statuses: Array<Partial<QueryExecutionJob>>,
  notices: Array<{ jobId: string; at: 'submit' | number }>,
) {
  const book = createJobNotices();
  const calls: string[] = [];
  const toasts: Array<[string, string]> = [];
  let polls = 0;
  let waitsCompleted = 0;
  const send = (at: 'submit' | number) => {
    for (const n of notices) if (n.at === at) setTimeout(() => book.deliver({ jobId: n.jobId, status: 'completed' }), 0);
  };
  const deps: QueryJobDeps = {
    notices: book.notices,
    sleep: () => {
      const pollsBefore = polls;
      return new Promise<void>((resolve) => setTimeout(() => {
        // Only a wait the runner was still in counts (not one a notice cut short).
        if (polls === pollsBefore) waitsCompleted++;
        resolve();
      }, 20));
    },
    toast: (m, sev) => toasts.push([m, sev]),
    invoke: async <T,>(name: string, _args: Record<string, unknown>): Promise<T> => {
      calls.push(name);
      if (name === 'submit_query_execution_job') {
        send('submit');
        // The notice lands before the submit's answer is read.
        await new Promise((r) => setTimeout(r, 5));
        return { job_id: 'j1' } as T;
      }
      const s = statuses[Math.min(polls++, statuses.length - 1)];
      send(polls);
      return { job_id: 'j1', ...s } as T;
    },
  };
  return { deps, toasts, polls: () => polls, waitsCompleted: () => waitsCompleted, book };
}

describe('runQueryJob with job-finished notices', () => {
  const running = { status: 'running' };
  const done = { status: 'completed', result: RESULT };
  it.each([
    ['a notice before the first poll', [running, done], [{ jobId: 'j1', at: 'submit' as const }], 2, 0],
    ['a notice while the runner waits', [running, done], [{ jobId: 'j1', at: 1 }], 2, 0],
    ['a notice for another job', [running, running, done], [{ jobId: 'j2', at: 'submit' as const }], 3, 2],
    ['no notice at all', [running, running, done], [], 3, 2],
    // A notice wakes one read only: a job still running then waits its period.
    ['a notice and the job still running', [running, running, done], [{ jobId: 'j1', at: 'submit' as const }], 3, 1],
  ])('%s', async (_n, statuses, notices, polls, waits) => {
    const core = noticingCore(statuses, notices);
    await expect(runQueryJob('select 1', core.deps)).resolves.toEqual(RESULT);
    expect(core.polls()).toBe(polls);
    expect(core.waitsCompleted()).toBe(waits);
    expect(core.toasts).toEqual([]);
  });

  it.each([
    ['failed', { status: 'failed', error: 'bad column' }, 'bad column', [['Query j1 failed: bad column', 'error']]],
    ['canceled', { status: 'canceled' }, 'Query job was canceled', [['Query j1 canceled', 'warning']]],
  ])('a %s job woken by its notice ends with the same error and toast', async (_n, end, message, toasts) => {
    const core = noticingCore([running, end], [{ jobId: 'j1', at: 1 }]);
    await expect(runQueryJob('select 1', core.deps)).rejects.toThrow(message);
    expect(core.waitsCompleted()).toBe(0);
    expect(core.toasts).toEqual(toasts);
  });

  it('stops watching once the run ends', async () => {
    const core = noticingCore([done], []);
    await runQueryJob('select 1', core.deps);
    // A late notice for the ended job is only kept, not delivered to a dead wait.
    core.book.deliver({ jobId: 'j1', status: 'completed' });
    const again = core.book.notices.watch('j1');
    await expect(Promise.race([again.finished.then(() => 'kept'), new Promise((r) => setTimeout(() => r('lost'), 10))])).resolves.toBe('kept');
  });
});

describe('createJobNotices', () => {
  const state = (p: Promise<void>) => Promise.race([p.then(() => 'heard'), new Promise((r) => setTimeout(() => r('waiting'), 5))]);
  it.each([
    ['no payload', null],
    ['no job id', { status: 'completed' }],
    ['a job id that is no text', { jobId: 7, status: 'completed' }],
    ['another job', { jobId: 'j2', status: 'completed' }],
  ])('%s wakes nobody', async (_n, payload) => {
    const book = createJobNotices();
    const watch = book.notices.watch('j1');
    book.deliver(payload);
    await expect(state(watch.finished)).resolves.toBe('waiting');
  });

  it('keeps the newest unclaimed notices only', async () => {
    const book = createJobNotices();
    for (let i = 0; i <= 256; i++) book.deliver({ jobId: `j${i}`, status: 'completed' });
    await expect(state(book.notices.watch('j0').finished)).resolves.toBe('waiting');
    await expect(state(book.notices.watch('j256').finished)).resolves.toBe('heard');
    // A notice is claimed once.
    await expect(state(book.notices.watch('j256').finished)).resolves.toBe('waiting');
  });
});

describe('normaliseTypeAliases', () => {
  const sql = 'SELECT CAST(a AS FLOAT64), CAST(b AS int64), CAST(c AS Bool), CAST(d AS STRING), my_string_col, int64_id FROM t';
  it.each([
    ['duckdb', 'SELECT CAST(a AS DOUBLE), CAST(b AS BIGINT), CAST(c AS BOOLEAN), CAST(d AS VARCHAR), my_string_col, int64_id FROM t'],
    [null, 'SELECT CAST(a AS DOUBLE), CAST(b AS BIGINT), CAST(c AS BOOLEAN), CAST(d AS VARCHAR), my_string_col, int64_id FROM t'],
    ['bigquery', sql],
    ['BigQuery', sql],
  ])('engine %s', (engine, expected) => {
    expect(normaliseTypeAliases(sql, engine)).toBe(expected);
  });
  it('leaves blank SQL alone', () => {
    expect(normaliseTypeAliases('   ', 'duckdb')).toBe('   ');
  });
});

describe('classifyFailure', () => {
  it.each([
    [new KorvuQueryCancelledError(), 'query_cancelled', ['retry']],
    ['The query was cancelled by the user', 'query_cancelled', ['retry']],
    ['Query job was canceled', 'query_cancelled', ['retry']],
    [new Error('HTTP 401 from warehouse'), 'auth_expired', ['reconnect']],
    ['Credential expired', 'auth_expired', ['reconnect']],
    ['RESOURCE_EXHAUSTED: try later', 'quota_exceeded', ['retry']],
    ['Rate limit hit', 'quota_exceeded', ['retry']],
    ['SQL failed safety checks', 'validation_failed', ['retry']],
    ['invalid_sql: unknown table', 'validation_failed', ['retry']],
    ['Please mount a data volume first', 'engine_not_configured', ['open_connect']],
    ['No datasets registered', 'engine_not_configured', ['open_connect']],
    ['Binder Error: column x not found', 'unknown', ['retry']],
  ])('%s → %s', (error, code, actions) => {
    expect(classifyFailure(error)).toMatchObject({ code, recoverActions: actions });
  });

  // Each message also matches a later test: the earlier test must win.
  it.each([
    [new KorvuQueryCancelledError('auth token expired'), 'query_cancelled'],
    ['Query was cancelled: 401', 'query_cancelled'],
    ['401 quota exceeded', 'auth_expired'],
    ['Rate-limit on validation service', 'quota_exceeded'],
    ['guardrail: no datasets', 'validation_failed'],
    ['engine_not_configured: quota', 'quota_exceeded'],
  ])('the first matching test decides: %s → %s', (error, code) => {
    expect(classifyFailure(error).code).toBe(code);
  });

  it.each([
    [new Error('boom'), 'boom'],
    ['plain', 'plain'],
    [{ message: 'from member' }, 'from member'],
    [{ code: 3 }, '{"code":3}'],
    [undefined, 'undefined'],
  ])('message of %j', (error, message) => {
    expect(classifyFailure(error).message).toBe(message);
  });
});
