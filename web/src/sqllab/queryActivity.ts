// How many queries the page has under way, for the status strip and the
// running-jobs dot. A run registers itself and gets back the call that ends it.
import { useSyncExternalStore } from 'react';

let running = 0;
const listeners = new Set<() => void>();

function emit() {
  for (const l of listeners) l();
}

/** Counts a query as running until the returned function is called (once). */
export function beginQuery(): () => void {
  running += 1;
  emit();
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    running -= 1;
    emit();
  };
}

export function runningQueryCount(): number {
  return running;
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => listeners.delete(l);
}

export function useQueryActivity(): number {
  return useSyncExternalStore(subscribe, runningQueryCount, runningQueryCount);
}
