// How many queries the page has under way, for the status strip and the
// running-jobs dot. A run registers itself and gets back the call that ends it.
import { Store, useStore } from '../lib/store';

const running = new Store(0);

/** Counts a query as running until the returned function is called (once). */
export function beginQuery(): () => void {
  running.setState(running.getState() + 1);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    running.setState(running.getState() - 1);
  };
}

export function runningQueryCount(): number {
  return running.getState();
}

export function useQueryActivity(): number {
  return useStore(running);
}
