// What the frame's scheduler tick tells the screens that show schedules: when
// it ticks next. A screen that saved schedules asks it to tick at once.
import { readStored, type StorageLike } from './storage';
import { Store } from './store';

export const schedulerClock = new Store<{ nextTickAt: number | null }>({ nextTickAt: null });

let tickRequest: (() => void) | null = null;

/** Set by the frame while its tick runs; null once it stops. */
export function onSchedulerTickRequest(fn: (() => void) | null): void {
  tickRequest = fn;
}

/** Asks the frame's tick to run now, with the schedules as stored now. */
export function requestSchedulerTick(): void {
  tickRequest?.();
}

// A browser test may shorten the minute between ticks with this stored
// setting (milliseconds, at least one second); nothing in the page writes it.
export const TICK_INTERVAL_SETTING = 'korvu_scheduler_tick_ms';

export function tickIntervalSetting(fallback: number, store?: StorageLike | null): number {
  const raw = readStored(TICK_INTERVAL_SETTING, store);
  const n = raw !== null && /^\d+$/.test(raw.trim()) ? Number(raw) : NaN;
  return Number.isFinite(n) && n >= 1000 ? n : fallback;
}
