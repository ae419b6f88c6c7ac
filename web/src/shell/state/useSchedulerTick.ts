// The pipeline scheduler's tick, held by the frame: it runs from start-up for
// as long as the application is open, whatever screen shows, and sends the
// schedules stored at each tick (saved pipeline specs and the DataOps rows).
import { useEffect } from 'react';
import { invoke, invokeQuiet } from '../../lib/bridge';
import { startSchedulerTick, storedSchedules, TICK_INTERVAL_MS, type TickRow } from '../../build/schedulerTick';
import type { PipelineSpecRow } from '../../build/cron';
import { readSettings } from '../../monitor/dataops/dataopsLogic';
import { onSchedulerTickRequest, schedulerClock, tickIntervalSetting } from '../../lib/schedulerClock';

async function loadStoredSchedules(): Promise<TickRow[]> {
  const [specs, prefs] = await Promise.all([
    invokeQuiet<PipelineSpecRow[]>('list_pipeline_specs', { limit: 200 }),
    invokeQuiet<Array<{ name?: string; payload?: string }>>('list_workspace_preferences'),
  ]);
  const rows = readSettings(Array.isArray(prefs) ? prefs : []).rows ?? [];
  return storedSchedules(Array.isArray(specs) ? specs : [], rows);
}

export function useSchedulerTick(): void {
  useEffect(() => {
    const intervalMs = tickIntervalSetting(TICK_INTERVAL_MS);
    const mark = () => schedulerClock.setState({ nextTickAt: Date.now() + intervalMs });
    const tick = startSchedulerTick({
      call: (...call) => invoke(...call),
      load: loadStoredSchedules,
      // Screens that show runs hear of the starts through the core's "pipeline:run_completed".
      onStarted: () => {},
      log: (...parts) => console.warn(...parts),
      setInterval: (fn, ms) =>
        window.setInterval(() => {
          mark();
          fn();
        }, ms),
      clearInterval: (h) => window.clearInterval(h as number),
      intervalMs,
    });
    mark();
    onSchedulerTickRequest(tick.tickNow);
    return () => {
      onSchedulerTickRequest(null);
      tick.stop();
    };
  }, []);
}
