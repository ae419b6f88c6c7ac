import { describe, expect, it, vi } from 'vitest';
import { TICK_INTERVAL_MS, startSchedulerTick, type TickDeps } from './schedulerTick';

function harness(answer: () => Promise<unknown>) {
  let fn: (() => void) | null = null;
  const deps: TickDeps & { calls: unknown[]; started: string[][]; logs: unknown[][]; cleared: boolean } = {
    calls: [],
    started: [],
    logs: [],
    cleared: false,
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

describe('scheduler tick', () => {
  it('sends only rows with a pipeline id and a cron, without timezone or upstream', async () => {
    const { deps, fire } = harness(() => Promise.resolve(['orders']));
    const stop = startSchedulerTick(
      [
        { pipelineId: 'orders', cron: '* * * * *', timezone: 'UTC', upstream: 'a' } as never,
        { pipelineId: 'orders_no_cron', cron: ' ' },
        { pipelineId: '', cron: '0 6 * * *' },
      ],
      deps,
    );
    fire();
    await vi.waitFor(() => expect(deps.started).toHaveLength(2));
    expect(deps.calls).toEqual([
      ['tick_pipeline_scheduler', { schedulesJson: '[{"pipelineId":"orders","cron":"* * * * *"}]' }],
      ['tick_pipeline_scheduler', { schedulesJson: '[{"pipelineId":"orders","cron":"* * * * *"}]' }],
    ]);
    stop();
    expect(deps.cleared).toBe(true);
  });

  it('sends nothing when no row has a cron', () => {
    const { deps, fire } = harness(() => Promise.resolve([]));
    startSchedulerTick([{ pipelineId: 'orders', cron: '' }], deps);
    fire();
    expect(deps.calls).toEqual([]);
  });

  it('an empty answer reloads nothing and a failure goes to the console', async () => {
    const answers = [Promise.resolve([]), Promise.reject('Knowledge base not initialized')];
    const { deps, fire } = harness(() => answers.shift()!);
    startSchedulerTick([{ pipelineId: 'p', cron: '0 6 * * *' }], deps);
    fire();
    await vi.waitFor(() => expect(deps.logs).toHaveLength(1));
    expect(deps.logs[0]).toEqual(['[DataOpsM5Surface] tick_pipeline_scheduler failed:', 'Knowledge base not initialized']);
    expect(deps.started).toEqual([]);
  });

  it.each([
    ['on show it ticks at once and then each minute', true, 2],
    ['a restart for changed rows waits a full minute first', false, 1],
  ])('%s', async (_name, tickNow, calls) => {
    const { deps, fire } = harness(() => Promise.resolve([]));
    startSchedulerTick([{ pipelineId: 'ord', cron: '* * * * *' }], deps, tickNow);
    if (!tickNow) expect(deps.calls).toEqual([]);
    fire();
    expect(deps.calls).toHaveLength(calls);
  });
});
