import { describe, expect, it, vi } from 'vitest';
import { cronIntervalMinutes, nextRun, nextRunText, runTime, startSchedulerTick, storedSchedules, TICK_INTERVAL_MS, type TickDeps, type TickRow } from './schedulerTick';

function harness(rows: () => readonly TickRow[], answer: () => Promise<unknown>) {
  let fn: (() => void) | null = null;
  const deps: TickDeps & { calls: unknown[]; started: string[][]; logs: unknown[][]; cleared: boolean; loads: number } = {
    calls: [],
    started: [],
    logs: [],
    cleared: false,
    loads: 0,
    load: async () => {
      deps.loads += 1;
      return rows();
    },
    call: (name, args) => {
      deps.calls.push([name, args]);
      return answer();
    },
    onStarted: (s) => deps.started.push(s),
    log: (...p) => deps.logs.push(p),
    setInterval: (f, ms) => {
      expect(ms).toBe(TICK_INTERVAL_MS);
      fn = f;
      return 7;
    },
    clearInterval: (h) => {
      expect(h).toBe(7);
      deps.cleared = true;
    },
  };
  return { deps, fire: () => fn?.() };
}

const json = (rows: TickRow[]) => ['tick_pipeline_scheduler', { schedulesJson: JSON.stringify(rows) }];

describe('scheduler tick', () => {
  it('sends the rows stored at each tick, only those with a pipeline id and a cron, without other keys', async () => {
    let stored: TickRow[] = [
      { pipelineId: 'orders', cron: '* * * * *', timezone: 'UTC', upstream: 'a' } as never,
      { pipelineId: 'orders_no_cron', cron: ' ' },
      { pipelineId: '', cron: '0 6 * * *' },
    ];
    const { deps, fire } = harness(() => stored, () => Promise.resolve(['orders']));
    const tick = startSchedulerTick(deps);
    await vi.waitFor(() => expect(deps.started).toHaveLength(1));
    stored = [{ pipelineId: 'nightly', cron: '0 2 * * *' }];
    fire();
    await vi.waitFor(() => expect(deps.started).toHaveLength(2));
    expect(deps.calls).toEqual([json([{ pipelineId: 'orders', cron: '* * * * *' }]), json([{ pipelineId: 'nightly', cron: '0 2 * * *' }])]);
    tick.stop();
    expect(deps.cleared).toBe(true);
    fire();
    await Promise.resolve();
    expect(deps.loads).toBe(2);
  });

  it('sends nothing when no stored row has a cron', async () => {
    const { deps } = harness(() => [{ pipelineId: 'orders', cron: '' }], () => Promise.resolve([]));
    startSchedulerTick(deps);
    await vi.waitFor(() => expect(deps.loads).toBe(1));
    expect(deps.calls).toEqual([]);
  });

  it('an empty answer starts nothing, and a failure goes to the console', async () => {
    const answers = [() => Promise.resolve([]), () => Promise.reject('Database not initialized')];
    const { deps, fire } = harness(() => [{ pipelineId: 'p', cron: '0 6 * * *' }], () => answers.shift()!());
    startSchedulerTick(deps);
    await vi.waitFor(() => expect(deps.calls).toHaveLength(1));
    fire();
    await vi.waitFor(() => expect(deps.logs).toHaveLength(1));
    expect(deps.logs[0]).toEqual(['[scheduler] tick_pipeline_scheduler failed:', 'Database not initialized']);
    expect(deps.started).toEqual([]);
  });

  it.each([
    ['at start it ticks at once, then each interval', true, 2],
    ['without a tick at start the first waits the interval', false, 1],
  ])('%s', async (_name, tickNow, calls) => {
    const { deps, fire } = harness(() => [{ pipelineId: 'ord', cron: '* * * * *' }], () => Promise.resolve([]));
    startSchedulerTick(deps, tickNow);
    await Promise.resolve();
    if (!tickNow) expect(deps.loads).toBe(0);
    await vi.waitFor(() => expect(deps.calls).toHaveLength(calls - 1));
    fire();
    await vi.waitFor(() => expect(deps.calls).toHaveLength(calls));
  });

  it('a tick asked for while one is under way follows it, never beside it', async () => {
    let release: (v: unknown) => void = () => {};
    const { deps } = harness(() => [{ pipelineId: 'p', cron: '* * * * *' }], () => new Promise((r) => (release = r)));
    const tick = startSchedulerTick(deps);
    await vi.waitFor(() => expect(deps.calls).toHaveLength(1));
    tick.tickNow();
    tick.tickNow();
    await Promise.resolve();
    expect(deps.calls).toHaveLength(1);
    release([]);
    await vi.waitFor(() => expect(deps.calls).toHaveLength(2));
    release([]);
    await new Promise((r) => setTimeout(r, 0));
    expect(deps.calls).toHaveLength(2);
  });
});

describe('stored schedules', () => {
  it('takes the crons of saved specs, then the scheduler rows, each pipeline and cron once', () => {
    const specs = [
      { pipeline_id: 'nightly', name: 'Nightly', spec_json: JSON.stringify({ schedule: { cron: '*/15 * * * *' } }) },
      { pipeline_id: 'adhoc', name: 'Ad hoc', spec_json: JSON.stringify({ nodes: [] }) },
      { pipeline_id: 'broken', name: 'Broken', spec_json: '{' },
    ];
    const rows = [
      { pipelineId: 'nightly', cron: '*/15 * * * *' },
      { pipelineId: 'nightly', cron: '0 6 * * *' },
      { pipelineId: '', cron: '* * * * *' },
    ];
    expect(storedSchedules(specs, rows)).toEqual([
      { pipelineId: 'nightly', cron: '*/15 * * * *' },
      { pipelineId: 'nightly', cron: '0 6 * * *' },
    ]);
  });
});

describe('next run', () => {
  // The window of each cron shape, as the core reads it.
  it.each([
    ['*/15 * * * *', 15],
    ['*/1 * * * *', 1],
    ['*/0 * * * *', 1],
    ['*/x * * * *', 60],
    ['0 */2 * * *', 120],
    ['0 */0 * * *', 0],
    ['0 6 * * *', 1440],
    ['0 6 * * 1', 10080],
    ['0 6 1 * *', 60],
    ['15 6 * * *', 60],
    ['* * * * *', 60],
    ['0 6 * *', 60],
    ['', 60],
  ])('%j has a window of %i minutes', (cron, minutes) => expect(cronIntervalMinutes(cron)).toBe(minutes));

  const tick = Date.UTC(2026, 11, 27, 5, 1, 0);
  const row = { pipelineId: 'nightly', cron: '*/15 * * * *' };
  it.each([
    ['never run: the next tick', [], { kind: 'at', at: tick }],
    ['succeeded at 04:58: one window later', [{ pipeline_id: 'nightly', status: 'succeeded', created_at: '2026-12-27 04:58:00' }], { kind: 'at', at: Date.UTC(2026, 11, 27, 5, 13) }],
    ['succeeded long ago: the next tick', [{ pipeline_id: 'nightly', status: 'succeeded', created_at: '2026-12-27 01:00:00' }], { kind: 'at', at: tick }],
    ['only failed since: the next tick', [{ pipeline_id: 'nightly', status: 'failed', created_at: '2026-12-27 05:00:30' }], { kind: 'at', at: tick }],
    ['another pipeline ran: the next tick', [{ pipeline_id: 'other', status: 'succeeded', created_at: '2026-12-27 05:00:00' }], { kind: 'at', at: tick }],
    ['a run under way', [{ pipeline_id: 'nightly', status: 'running', created_at: '2026-12-27 05:00:00' }], { kind: 'running' }],
  ])('%s', (_label, runs, expected) => expect(nextRun(row, runs, tick)).toEqual(expected));

  it('reads the core\u2019s UTC run times and says the next run in words', () => {
    expect(runTime('2024-05-01 13:45:00')).toBe(Date.UTC(2024, 4, 1, 13, 45));
    expect(runTime('2024-05-01T13:45:00Z')).toBe(Date.UTC(2024, 4, 1, 13, 45));
    expect(runTime('yesterday')).toBeNull();
    expect(nextRunText({ kind: 'at', at: 0 }, () => '05:15')).toBe('Next run 05:15');
    expect(nextRunText({ kind: 'running' }, () => 'x')).toBe('Running now');
  });
});
