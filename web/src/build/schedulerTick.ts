// The pipeline scheduler's minute tick: the page sends the schedules it shows
// and the core starts whatever is due. The tick lives only while its screen does.
import { useEffect, useRef } from 'react';
import { invoke, type CommandCallWithArgs } from '../lib/bridge';

export const TICK_INTERVAL_MS = 60_000;

export interface TickRow {
  pipelineId: string;
  cron: string;
}

/** The rows the scheduler can act on (both a pipeline id and a cron), as the tick sends them. */
export function tickSchedules(rows: readonly TickRow[]): TickRow[] {
  return rows.filter((r) => r.pipelineId.trim() && r.cron.trim()).map((r) => ({ pipelineId: r.pipelineId, cron: r.cron }));
}

export interface TickDeps {
  call(...call: CommandCallWithArgs): Promise<unknown>;
  /** Called when the core started one or more runs. */
  onStarted(started: string[]): void;
  log(...parts: unknown[]): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

/**
 * One tick a minute, and one now when `tickNow` is set; the returned function
 * stops it. A restart for changed rows is a fresh minute's wait, so rows still
 * being typed are not sent the moment they change.
 */
export function startSchedulerTick(rows: readonly TickRow[], deps: TickDeps, tickNow = true): () => void {
  const schedules = tickSchedules(rows);
  const tick = () => {
    if (schedules.length === 0) return;
    deps
      .call('tick_pipeline_scheduler', { schedulesJson: JSON.stringify(schedules) })
      .then((answer) => {
        if (Array.isArray(answer) && answer.length > 0) deps.onStarted(answer.map(String));
      })
      .catch((e) => deps.log('[DataOpsM5Surface] tick_pipeline_scheduler failed:', e));
  };
  if (tickNow) tick();
  const handle = deps.setInterval(tick, TICK_INTERVAL_MS);
  return () => deps.clearInterval(handle);
}

/**
 * Ticks the scheduler with the on-screen rows while the calling screen is
 * mounted: once on show (when `ready` first holds, i.e. the stored rows are in),
 * then every minute; a change of the rows restarts the minute without a tick.
 */
export function useSchedulerTick(rows: readonly TickRow[], onStarted?: (started: string[]) => void, ready = true): void {
  const started = useRef(onStarted);
  started.current = onStarted;
  const shownTick = useRef(false);
  const key = JSON.stringify(tickSchedules(rows));
  useEffect(() => {
    if (!ready) return;
    const tickNow = !shownTick.current;
    shownTick.current = true;
    return startSchedulerTick(
      JSON.parse(key) as TickRow[],
      {
        call: (...call) => invoke(...call),
        onStarted: (ids) => started.current?.(ids),
        log: (...parts) => console.error(...parts),
        setInterval: (fn, ms) => window.setInterval(fn, ms),
        clearInterval: (h) => window.clearInterval(h as number),
      },
      tickNow,
    );
  }, [key, ready]);
}
