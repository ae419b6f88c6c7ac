// A value the page keeps outside React: screens read it with useStore and
// re-render when it changes; whoever owns it replaces it with setState.

import { useSyncExternalStore } from 'react';

export class Store<T> {
  private state: T;
  private readonly listeners = new Set<() => void>();

  constructor(initial: T) {
    this.state = initial;
  }

  getState = (): T => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Replaces the value; the same value again tells no one. */
  setState(next: T): void {
    if (Object.is(next, this.state)) return;
    this.state = next;
    // A listener that unsubscribes another while we notify must not skip or repeat anyone.
    for (const listener of Array.from(this.listeners)) listener();
  }
}

/** What useStore reads: a store, or a class that keeps one and hands on its two calls. */
export interface Readable<T> {
  getState(): T;
  subscribe(listener: () => void): () => void;
}

/** Reads a store and re-renders whenever it changes. */
export function useStore<T>(store: Readable<T>): T {
  return useSyncExternalStore(store.subscribe, store.getState, store.getState);
}

/**
 * One value read from a store; the reader re-renders only when that value
 * changes, not whenever anything else in the store does. `select` must answer
 * a value that compares equal (Object.is) while what it reads is unchanged.
 */
export function useStoreSelector<T, V>(store: Readable<T>, select: (state: T) => V): V {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
