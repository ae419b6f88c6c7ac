// One command call's life on a screen: whether it runs, what it answered, why
// it failed. An answer that arrives after the screen went away, or after a
// newer call of the same hook, sets nothing.
import { useEffect, useMemo, useRef, useState } from 'react';
import { errorText, invoke, type CommandCall } from './bridge';

export interface CommandState<T> {
  readonly pending: boolean;
  readonly value: T | undefined;
  readonly error: string | null;
}

export const idleCommand: CommandState<never> = { pending: false, value: undefined, error: null };

/**
 * The hook's rules without React: each call takes a new generation, and only
 * the newest call of a mounted owner may write its state.
 */
export class CommandTracker<T> {
  private generation = 0;
  private mounted = true;

  constructor(private readonly write: (next: (s: CommandState<T>) => CommandState<T>) => void) {}

  get alive(): boolean {
    return this.mounted;
  }

  async track(work: (live: () => boolean) => Promise<T>): Promise<T | undefined> {
    const mine = ++this.generation;
    const live = () => this.mounted && this.generation === mine;
    this.write((s) => ({ ...s, pending: true, error: null }));
    try {
      const value = await work(live);
      if (!live()) return undefined;
      this.write(() => ({ pending: false, value, error: null }));
      return value;
    } catch (e) {
      if (live()) this.write((s) => ({ ...s, pending: false, error: errorText(e) }));
      return undefined;
    }
  }

  cancel(): void {
    this.generation += 1;
    if (this.mounted) this.write((s) => (s.pending ? { ...s, pending: false } : s));
  }

  reset(): void {
    this.generation += 1;
    if (this.mounted) this.write(() => idleCommand);
  }

  mount(): void {
    this.mounted = true;
  }

  unmount(): void {
    this.mounted = false;
    this.generation += 1;
  }
}

export interface Command<T> extends CommandState<T> {
  /** Calls one command; resolves with its answer, or undefined when it failed or was dropped. */
  run(...call: CommandCall): Promise<T | undefined>;
  /**
   * Runs a sequence of calls as one piece of work. `live()` tells the work,
   * after each await, whether its answer will still be shown; a throw becomes
   * `error`.
   */
  track(work: (live: () => boolean) => Promise<T>): Promise<T | undefined>;
  /** Drops the running call's answer and clears pending. */
  cancel(): void;
  /** Forgets the last answer and error. */
  reset(): void;
  /** True while the screen is mounted (for callbacks the hook does not run). */
  readonly alive: { readonly current: boolean };
}

export function useCommand<T = unknown>(): Command<T> {
  const [state, setState] = useState<CommandState<T>>(idleCommand);
  const tracker = useRef<CommandTracker<T> | null>(null);
  if (!tracker.current) tracker.current = new CommandTracker<T>(setState);
  const t = tracker.current;
  useEffect(() => {
    t.mount();
    return () => t.unmount();
  }, [t]);

  const actions = useMemo(
    () => ({
      run: (...call: CommandCall) => t.track(() => invoke<T>(...call)),
      track: (work: (live: () => boolean) => Promise<T>) => t.track(work),
      cancel: () => t.cancel(),
      reset: () => t.reset(),
      alive: {
        get current() {
          return t.alive;
        },
      },
    }),
    [t],
  );
  return useMemo(() => ({ ...state, ...actions }), [state, actions]);
}
