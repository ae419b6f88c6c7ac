// The canvas state the shell keeps while the page lives: the widget list
// (or none), the style settings and the loaded dashboard's name. The Ask
// turn, the composer, the saved panel and the canvas all read and write it.

import { useSyncExternalStore } from 'react';
import { Store, useStore } from '../lib/store';
import { defaultStyle, type StyleSettings, type Widget } from './document';

export interface DashboardState {
  widgets: Widget[] | null;
  style: StyleSettings;
  name?: string;
  description: string | null;
  createdAt?: string;
  /** The saved dashboard on the canvas: Save writes over it. None for a new document. */
  savedId: number | null;
  drillPaths: Record<string, Array<{ dimension: string; value: string }>>;
  /** The save dialog is open (the canvas button or the command palette). */
  saveOpen: boolean;
  /** Counts saves from the canvas, so lists of saved dashboards read again. */
  savedVersion: number;
}

export class DashboardStore {
  private readonly store = new Store<DashboardState>({ widgets: null, style: defaultStyle(), description: null, savedId: null, drillPaths: {}, saveOpen: false, savedVersion: 0 });

  getState = this.store.getState;
  subscribe = this.store.subscribe;

  /**
   * Merges a change into the state. A change that replaces nothing (the grid
   * reporting the layout it was given) tells no one: every reader would
   * otherwise draw the whole canvas again for it.
   */
  set(update: Partial<DashboardState> | ((s: DashboardState) => Partial<DashboardState>)): void {
    const current = this.getState();
    const patch = typeof update === 'function' ? update(current) : update;
    const keys = Object.keys(patch) as Array<keyof DashboardState>;
    if (keys.every((k) => Object.is(patch[k], current[k]))) return;
    this.store.setState({ ...current, ...patch });
  }

  setWidgets(update: (list: Widget[]) => Widget[]): void {
    this.set((s) => ({ widgets: update(s.widgets ?? []) }));
  }

  updateWidget(widget: Widget): void {
    this.set((s) => ({ widgets: (s.widgets ?? []).map((w) => (w.id === widget.id ? widget : w)) }));
  }
}

export const dashboardStore = new DashboardStore();

export function useDashboardState(store: DashboardStore = dashboardStore): DashboardState {
  return useStore(store);
}

/**
 * One value read from the canvas state; the reader draws again only when that
 * value changes. While a dashboard runs, every widget's answer replaces the
 * widget list, and a reader of the whole state (the shell, the composer)
 * would draw itself again for each answer while the page should be sending
 * the next widget's requests. `select` must answer a value that compares
 * equal (Object.is) while what it reads is unchanged.
 */
export function useDashboardSelector<T>(select: (s: DashboardState) => T, store: DashboardStore = dashboardStore): T {
  const read = () => select(store.getState());
  return useSyncExternalStore(store.subscribe, read, read);
}
