import { describe, expect, it } from 'vitest';
import {
  estimateBytes,
  estimateChip,
  estimateDuration,
  estimateRows,
  failureView,
  forecast,
  localTime,
  nextPollDelay,
  parseUtc,
  runAge,
  sizeLabel,
  startPolling,
  statusLook,
  type PipelineRun,
} from './runs';

const run = (over: Partial<PipelineRun> = {}): PipelineRun => ({ run_id: 'r', pipeline_id: 'p', mode: 'full', status: 'succeeded', ...over });

describe('status and age', () => {
  it.each([
    ['SUCCESS', 'Done', '#16a34a'],
    ['in_progress', 'Running…', '#2563eb'],
    ['canceled', 'Cancelled', '#94a3b8'],
    ['timeout', 'Timed out', '#d97706'],
    ['blocked', 'Blocked', '#d97706'],
    ['stub_completed', 'stub_completed', '#94a3b8'],
    ['', '—', '#94a3b8'],
  ])('%s reads %s', (status, label, dot) => {
    expect(statusLook(status)).toMatchObject({ label, dot });
  });

  it('reads zone-less core times as UTC', () => {
    expect(parseUtc('2026-01-02 03:04:05')).toBe(Date.UTC(2026, 0, 2, 3, 4, 5));
    expect(parseUtc('2026-01-02T03:04:05+01:00')).toBe(Date.UTC(2026, 0, 2, 2, 4, 5));
    expect(parseUtc('soon')).toBeNull();
  });

  // A finished run kept growing with each poll (the last poll was read as its end).
  const done = (ms: unknown, polled = '2026-01-01 00:12:26') =>
    run({ status: 'succeeded', created_at: '2026-01-01 00:00:00', last_polled_at: polled, summary_json: JSON.stringify({ duration_ms: ms }) });
  const live = run({ status: 'running', created_at: '2026-01-01 00:00:00', last_polled_at: '2026-01-01 00:00:01' });
  const t0 = Date.UTC(2026, 0, 1);
  it.each([
    ['finished in 2 s, polled 12 min later', done(2000), 0, '2s'],
    ['finished in 59 s', done(59_999), 0, '59s'],
    ['finished in 2 min', done(120_000), 0, '2m'],
    ['finished in 2 min 5 s', done(125_000), 0, '2m 5s'],
    ['finished in 3 h', done(3 * 3_600_000), 0, '3h'],
    ['finished in 3 h 7 min', done(3 * 3_600_000 + 7 * 60_000), 0, '3h 7m'],
    ['finished without a recorded duration', done(null), 0, ''],
    ['finished with a negative duration', done(-5), 0, ''],
    ['running for 90 s', live, t0 + 90_000, '1m 30s'],
  ])('a run %s reads %s', (_name, r, now, age) => {
    expect(runAge(r, now)).toBe(age);
  });

  it('shows a zone-less core time as the local form of that UTC instant', () => {
    expect(localTime('2026-01-02 03:04:05')).toBe(new Date(Date.UTC(2026, 0, 2, 3, 4, 5)).toLocaleString());
    expect(localTime('later')).toBe('later');
  });

  it('has no age without a readable start', () => {
    expect(runAge({ created_at: 'x', status: 'running' }, 0)).toBe('');
  });
});

describe('forecast chip', () => {
  const ok = (s: Record<string, unknown>, status = 'succeeded') => run({ status, summary_json: JSON.stringify(s) });
  it.each([
    { name: 'no successful run', runs: [run({ status: 'failed' })], want: null },
    {
      name: 'two runs: low confidence, averages over the runs that have each number',
      runs: [ok({ rows: 1000, bytes: 2048, duration_ms: 500 }), ok({ rows: 3000 }, 'stub_completed')],
      want: { label: '~2,000 rows · 2.0 KB · 500 ms', lowConfidence: true, tooltip: 'Forecast based on the last 2 successful run(s) of this pipeline. Confidence low — few samples.' },
    },
    {
      name: 'only the five newest count',
      runs: [...Array.from({ length: 5 }, () => ok({ rows: 10, bytes: 20 * 1024 * 1024, duration_ms: 90_000 })), ok({ rows: 1e9 })],
      want: { label: '~10 rows · 20 MB · 2 min', lowConfidence: false, tooltip: 'Forecast based on the last 5 successful run(s) of this pipeline. Confidence high.' },
    },
    { name: 'missing numbers', runs: [ok({}), ok({}), ok({})], want: { label: '~— rows · — · —', lowConfidence: false } },
  ])('$name', ({ runs, want }) => {
    const f = forecast(runs);
    if (want === null) expect(f).toBeNull();
    else expect(f).toMatchObject(want);
  });
});

describe('failure panel', () => {
  const lines = (...l: Array<[string, string]>) => l.map(([level, message]) => ({ level, message }));
  it.each([
    {
      name: 'the last line of the highest rank, two before and one after',
      log: lines(['info', 'a'], ['error', 'first'], ['info', 'b'], ['warn', 'c'], ['ERROR', 'boom\nstack'], ['info', 'd'], ['info', 'e']),
      summary: 'ERROR: boom',
      context: ['b', 'c', 'boom\nstack', 'd'],
    },
    { name: 'fatal beats error', log: lines(['error', 'x'], ['fatal', 'y']), summary: 'FATAL: y', context: ['x', 'y'] },
    { name: 'no log', log: [], summary: 'Run failed.', context: [] },
    { name: 'a long first line is cut at 120', log: lines(['error', 'z'.repeat(130)]), summary: `ERROR: ${'z'.repeat(120)}`, context: ['z'.repeat(130)] },
  ])('$name', ({ log, summary, context }) => {
    const v = failureView(run({ status: 'failed' }), log);
    expect(v.summary).toBe(summary);
    expect(v.context.map((c) => c.line.message)).toEqual(context);
    expect(v.context.filter((c) => c.primary)).toHaveLength(log.length ? 1 : 0);
  });

  it('names the time before failing, the target and the external job', () => {
    const v = failureView(
      run({ status: 'failed', created_at: '2026-01-01 00:00:00', last_polled_at: '2026-01-01 00:09:00', summary_json: '{"duration_ms":2000}', run_target_id: 'rt', external_job_id: 'j1' }),
      [],
    );
    expect(v.chips).toEqual(['Ran 2.0 s before failing', 'Target: rt', 'External job: j1']);
    expect(failureView(run({ status: 'failed', created_at: '2026-01-01 00:00:02', last_polled_at: '2026-01-01 00:00:00' }), []).chips).toEqual([]);
  });
});

describe('polling schedule', () => {
  it.each([
    [3000, false, 0.5, 4500],
    [20_000, false, 0.5, 30_000],
    [3000, false, 0, 3825],
    [3000, false, 1, 5175],
    [2000, false, 0, 3000],
    [10_000, true, 0.5, 20_000],
    [20_000, true, 0.5, 30_000],
  ])('after %s ms (failed %s, random %s) waits %s ms', (last, failed, r, want) => {
    expect(nextPollDelay(last, failed, () => r)).toBeCloseTo(want);
  });

  function fakeClock() {
    let now = 0;
    const timers: Array<{ at: number; f: () => void; id: number }> = [];
    let next = 1;
    return {
      waits: [] as number[],
      setTimeout(f: () => void, ms: number) {
        this.waits.push(ms);
        const id = next++;
        timers.push({ at: now + ms, f, id });
        return id;
      },
      clearTimeout(id: unknown) {
        const i = timers.findIndex((t) => t.id === id);
        if (i >= 0) timers.splice(i, 1);
      },
      async fire() {
        const t = timers.sort((a, b) => a.at - b.at).shift();
        if (!t) return false;
        now = t.at;
        t.f();
        for (let i = 0; i < 5; i++) await Promise.resolve();
        return true;
      },
    };
  }

  it('grows the wait while the run stays active, backs off after a failure and stops when the run ends', async () => {
    const clock = fakeClock();
    const answers: Array<string | Error> = ['queued', 'running', new Error('down'), 'running', 'succeeded'];
    const errors: unknown[] = [];
    let polls = 0;
    startPolling(
      async () => {
        const a = answers[polls++];
        if (a instanceof Error) throw a;
        return a;
      },
      (e) => errors.push(e),
      clock,
      () => 0.5,
    );
    while (await clock.fire());
    expect(polls).toBe(5);
    expect(clock.waits).toEqual([3000, 4500, 6750, 13500, 20250]);
    expect(errors).toHaveLength(1);
  });

  it('polls no more once stopped', async () => {
    const clock = fakeClock();
    let polls = 0;
    const stop = startPolling(async () => (polls++, 'running'), () => {}, clock, () => 0.5);
    await clock.fire();
    stop();
    while (await clock.fire());
    expect(polls).toBe(1);
  });
});

describe('estimate labels', () => {
  it.each([
    [null, '—', 'Within limits'],
    [999, '999 rows', 'Well within limits'],
    [1500, '1.5k rows', 'Well within limits'],
    [250_000, '250.0k rows', 'Large — confirm before running'],
    [5_000_000, '5.0M rows', 'Exceeds policy — adjust limits'],
  ])('%s rows read %s, %s', (rows, label, size) => {
    expect(estimateRows(rows)).toBe(label);
    expect(sizeLabel(rows).text).toBe(size);
  });

  it.each([
    [999, '999 B'],
    [1000, '1.0 kB'],
    [2_500_000, '2.5 MB'],
    [3e9, '3.0 GB'],
  ])('%s bytes read %s', (b, want) => expect(estimateBytes(b)).toBe(want));

  it.each([
    [999, '999 ms'],
    [1250, '~1.3s'],
    [59_949, '~59.9s'],
    [90_000, '~1.5m'],
  ])('%s ms read %s', (ms, want) => expect(estimateDuration(ms)).toBe(want));

  it('counts steps and levels in the singular for one', () => {
    expect(estimateChip(1, 1)).toBe('1 step · 1 level');
    expect(estimateChip(4, 3)).toBe('4 steps · 3 levels');
  });
});
