import { describe, expect, it } from 'vitest';
import { CommandTracker, idleCommand, type CommandState } from './useCommand';

function harness<T>() {
  let state: CommandState<T> = idleCommand;
  const writes: CommandState<T>[] = [];
  const tracker = new CommandTracker<T>((next) => {
    state = next(state);
    writes.push(state);
  });
  return { tracker, writes, state: () => state };
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

describe('CommandTracker', () => {
  it('is pending while the call runs and keeps its answer', async () => {
    const h = harness<number>();
    const call = deferred<number>();
    const done = h.tracker.track(() => call.promise);
    expect(h.state()).toEqual({ pending: true, value: undefined, error: null });
    call.resolve(7);
    expect(await done).toBe(7);
    expect(h.state()).toEqual({ pending: false, value: 7, error: null });
  });

  it('keeps the last value and the error text when a call fails', async () => {
    const h = harness<number>();
    await h.tracker.track(async () => 1);
    expect(await h.tracker.track(() => Promise.reject(new Error('Database not initialized')))).toBeUndefined();
    expect(h.state()).toEqual({ pending: false, value: 1, error: 'Database not initialized' });
  });

  it.each([
    ['a newer call', (h: ReturnType<typeof harness<string>>) => void h.tracker.track(async () => 'newer')],
    ['cancel', (h: ReturnType<typeof harness<string>>) => h.tracker.cancel()],
    ['unmount', (h: ReturnType<typeof harness<string>>) => h.tracker.unmount()],
  ])('drops an answer that arrives after %s', async (_, interrupt) => {
    const h = harness<string>();
    const call = deferred<string>();
    let liveAtEnd: boolean | undefined;
    const done = h.tracker.track(async (live) => {
      const v = await call.promise;
      liveAtEnd = live();
      return v;
    });
    interrupt(h);
    await Promise.resolve();
    const before = h.writes.length;
    call.resolve('stale');
    expect(await done).toBeUndefined();
    expect(liveAtEnd).toBe(false);
    expect(h.writes.slice(before).some((s) => s.value === 'stale')).toBe(false);
  });

  it('writes nothing after unmount, even for a failure', async () => {
    const h = harness<string>();
    const call = deferred<string>();
    const done = h.tracker.track(() => call.promise);
    h.tracker.unmount();
    const before = h.writes.length;
    call.reject('late failure');
    await done;
    expect(h.writes.length).toBe(before);
    expect(h.tracker.alive).toBe(false);
  });
});
