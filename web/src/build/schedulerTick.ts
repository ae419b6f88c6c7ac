// The pipeline scheduler's minute tick: the page sends the stored schedules
// and the core starts whatever is due. The core keeps no timer, so the frame
// ticks for as long as the application is open, whatever screen shows; the
// screens that show schedules read the same rows and say when each next runs.
import { schedulesFromSpecs, type PipelineSpecRow } from './cron';

export const TICK_INTERVAL_MS = 60_000;

export interface TickRow {
  pipelineId: string;
  cron: string;
}

/** The rows the scheduler can act on (both a pipeline id and a cron), as the tick sends them. */
export function tickSchedules(rows: readonly TickRow[]): TickRow[] {
  return rows.filter((r) => r.pipelineId.trim() && r.cron.trim()).map((r) => ({ pipelineId: r.pipelineId, cron: r.cron }));
}

/**
 * Every stored schedule: the crons of saved pipeline specs, then the DataOps
 * scheduler rows, each pipeline and cron once.
 */
export function storedSchedules(specs: readonly PipelineSpecRow[], rows: readonly TickRow[]): TickRow[] {
  const seen = new Set<string>();
  const out: TickRow[] = [];
  for (const r of tickSchedules([...schedulesFromSpecs([...specs]), ...rows])) {
    const key = `${r.pipelineId}\u0000${r.cron.trim()}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(r);
  }
  return out;
}

export interface TickDeps {
  call(name: 'tick_pipeline_scheduler', args: { schedulesJson: string }): Promise<unknown>;
  /** The stored schedules, read afresh for every tick. */
  load(): Promise<readonly TickRow[]>;
  /** Called when the core started one or more runs. */
  onStarted(started: string[]): void;
  log(...parts: unknown[]): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  /** The time between ticks; a minute unless a test shortens it. */
  intervalMs?: number;
}

export interface SchedulerTick {
  /** Ticks now (a schedule was saved); a tick under way is followed by one more. */
  tickNow(): void;
  stop(): void;
}

/**
 * One tick now (unless `tickNow` is false) and one each interval, each with
 * the schedules stored at that moment. Ticks never overlap.
 */
export function startSchedulerTick(deps: TickDeps, tickNow = true): SchedulerTick {
  let running = false;
  let again = false;
  let stopped = false;
  const tick = () => {
    if (stopped) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    void (async () => {
      try {
        const schedules = tickSchedules(await deps.load());
        if (schedules.length === 0 || stopped) return;
        const answer = await deps.call('tick_pipeline_scheduler', { schedulesJson: JSON.stringify(schedules) });
        if (Array.isArray(answer) && answer.length > 0) deps.onStarted(answer.map(String));
      } catch (e) {
        deps.log('[scheduler] tick_pipeline_scheduler failed:', e);
      } finally {
        running = false;
        if (again) {
          again = false;
          tick();
        }
      }
    })();
  };
  if (tickNow) tick();
  const handle = deps.setInterval(tick, deps.intervalMs ?? TICK_INTERVAL_MS);
  return {
    tickNow: tick,
    stop: () => {
      stopped = true;
      deps.clearInterval(handle);
    },
  };
}

/**
 * A schedule's window in minutes, read from the shape of its cron as the
 * core reads it: a pipeline is started by the first tick that finds no
 * succeeded run of it within the last window.
 */
export function cronIntervalMinutes(cron: string): number {
  const f = cron.trim().split(/\s+/);
  if (f.length < 5 || f[0] === '') return 60;
  const [minute, hour, day, month, weekday] = f;
  const step = (field: string) => (field.startsWith('*/') && /^\d+$/.test(field.slice(2)) ? Number(field.slice(2)) : null);
  if (minute.startsWith('*/')) {
    const n = step(minute);
    return n === null ? 60 : Math.max(1, n);
  }
  if (minute === '0') {
    const h = step(hour);
    if (hour.startsWith('*/') && h !== null) return h * 60;
    if (day === '*' && month === '*') return weekday === '*' ? 1440 : 10080;
  }
  return 60;
}

export interface ScheduledRun {
  pipeline_id?: string | null;
  status?: string | null;
  created_at?: string | null;
}

/** The core's run time ("2024-05-01 13:45:00", UTC) as epoch milliseconds, or null. */
export function runTime(text: string | null | undefined): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(text ?? '');
  if (!m) return null;
  return Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]), Number(m[6]));
}

export type NextRun = { kind: 'running' } | { kind: 'at'; at: number };

/**
 * When the tick will next start a schedule's pipeline: the first tick at or
 * after its last success plus one window (at once for one that never
 * succeeded), or "running" while a run of it is queued or running.
 */
export function nextRun(row: TickRow, runs: readonly ScheduledRun[], nextTickAt: number): NextRun {
  let last: number | null = null;
  for (const r of runs) {
    if (r.pipeline_id !== row.pipelineId) continue;
    if (r.status === 'queued' || r.status === 'running') return { kind: 'running' };
    if (r.status !== 'succeeded') continue;
    const t = runTime(r.created_at);
    if (t !== null && (last === null || t > last)) last = t;
  }
  if (last === null) return { kind: 'at', at: nextTickAt };
  return { kind: 'at', at: Math.max(nextTickAt, last + cronIntervalMinutes(row.cron) * 60_000) };
}

/** What a schedule's row says of its next run. */
export function nextRunText(next: NextRun, when: (at: number) => string): string {
  return next.kind === 'running' ? 'Running now' : `Next run ${when(next.at)}`;
}
