// The canvas state the shell keeps while the page lives: the widget list
// (or none), the style settings and the loaded dashboard's name. The Ask
// turn, the composer, the saved panel and the canvas all read and write it.

import { Store, useStore, useStoreSelector } from '../lib/store';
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

type Change = Partial<DashboardState> | ((s: DashboardState) => Partial<DashboardState>);

/** A running dashboard's change waiting to be drawn, and whether it is still wanted then. */
interface Waiting {
  change: Change;
  wanted?: () => boolean;
}

interface TaskScheduler {
  postTask(task: () => void, options: { priority: 'background' }): unknown;
}

/**
 * Runs `task` once the page has no more urgent work queued, the core's answers
 * that already came in among them. Without a task scheduler (an engine that
 * has none) it runs after the tasks queued so far.
 */
function afterQueuedWork(task: () => void): void {
  const scheduler = (globalThis as { scheduler?: Partial<TaskScheduler> }).scheduler;
  if (typeof scheduler?.postTask === 'function') scheduler.postTask(task, { priority: 'background' });
  else setTimeout(task, 0);
}

export class DashboardStore {
  private readonly store = new Store<DashboardState>({ widgets: null, style: defaultStyle(), description: null, savedId: null, drillPaths: {}, saveOpen: false, savedVersion: 0 });
  /** A running dashboard's changes not drawn yet, oldest first. */
  private readonly waiting: Waiting[] = [];

  constructor(private readonly schedule: (task: () => void) => void = afterQueuedWork) {}

  getState = this.store.getState;
  subscribe = this.store.subscribe;

  /**
   * Merges a change into the state. A change that replaces nothing (the grid
   * reporting the layout it was given) tells no one: every reader would
   * otherwise draw the whole canvas again for it, and a running dashboard's
   * changes still waiting keep their turn. Those came first: a change goes
   * in after them, and they with it.
   */
  set(update: Change): void {
    const withWaiting = this.waiting.reduce<DashboardState>((s, w) => (w.wanted?.() === false ? s : (merged(s, w.change) ?? s)), this.getState());
    const next = merged(withWaiting, update);
    if (next === null) return;
    this.waiting.length = 0;
    this.store.setState(next);
  }

  /**
   * A change from a running dashboard (its widgets shown, a widget's answer),
   * drawn in a task of its own once the page has taken the core's answers that
   * are in, so the next widgets' requests go out first; one change a task, so
   * a draw holds up the answers behind it by one chart at most. Drawn as each
   * answer came, the charts held up every answer queued behind them, and with
   * them the next widgets' requests. `wanted` is asked again when the change
   * is drawn (a newer run owns the canvas by then: it is dropped).
   */
  setAfterRequests(change: Change, wanted?: () => boolean): void {
    this.waiting.push({ change, wanted });
    if (this.waiting.length === 1) this.schedule(this.drawNext);
  }

  private readonly drawNext = () => {
    const next = this.waiting.shift();
    if (next === undefined) return; // a change made meanwhile took it along
    if (next.wanted?.() !== false) {
      const state = merged(this.getState(), next.change);
      if (state) this.store.setState(state);
    }
    if (this.waiting.length > 0) this.schedule(this.drawNext);
  };

  setWidgets(update: (list: Widget[]) => Widget[]): void {
    this.set((s) => ({ widgets: update(s.widgets ?? []) }));
  }

  updateWidget(widget: Widget): void {
    this.set(replacing(widget));
  }

  /** A running dashboard's answer for one widget, drawn after the requests (see setAfterRequests). */
  answerWidget(widget: Widget, wanted?: () => boolean): void {
    this.setAfterRequests(replacing(widget), wanted);
  }
}

/** The state with the change, or null when the change replaces nothing. */
function merged(current: DashboardState, update: Change): DashboardState | null {
  const patch = typeof update === 'function' ? update(current) : update;
  const keys = Object.keys(patch) as Array<keyof DashboardState>;
  if (keys.every((k) => Object.is(patch[k], current[k]))) return null;
  return { ...current, ...patch };
}

// A widget taken off the canvas meanwhile stays off.
const replacing =
  (widget: Widget) =>
  (s: DashboardState): Partial<DashboardState> => {
    const widgets = s.widgets ?? [];
    return widgets.some((w) => w.id === widget.id) ? { widgets: widgets.map((w) => (w.id === widget.id ? widget : w)) } : {};
  };

export const dashboardStore = new DashboardStore();

export function useDashboardState(store: DashboardStore = dashboardStore): DashboardState {
  return useStore(store);
}

/**
 * One value read from the canvas state. While a dashboard runs, every
 * widget's answer replaces the widget list, and a reader of the whole state
 * (the shell, the composer) would draw itself again for each answer while the
 * page should be sending the next widget's requests.
 */
export function useDashboardSelector<T>(select: (s: DashboardState) => T, store: DashboardStore = dashboardStore): T {
  return useStoreSelector(store, select);
}
