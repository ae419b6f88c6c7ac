import { describe, expect, it } from 'vitest';
import { DashboardStore } from './store';
import type { Widget } from './document';

const widget = (id: string) => ({ id, title: id, sql: 'SELECT 1', chartType: 'bar' }) as Widget;

describe('dashboard store', () => {
  it('tells its readers of a change, and of nothing that replaces nothing', () => {
    const store = new DashboardStore();
    let told = 0;
    store.subscribe(() => told++);
    const widgets = [widget('a'), widget('b')];
    store.set({ widgets });
    expect(told).toBe(1);
    // The grid reporting the layout it was given: the same list, and the same style.
    store.setWidgets((ws) => ws);
    store.set((s) => ({ widgets: s.widgets, style: s.style }));
    store.set({});
    expect(told).toBe(1);
    store.updateWidget({ ...widgets[1], title: 'renamed' });
    expect(told).toBe(2);
    expect(store.getState().widgets?.map((w) => w.title)).toEqual(['a', 'renamed']);
    // The other widget is the same object: its card has nothing to draw again.
    expect(store.getState().widgets?.[0]).toBe(widgets[0]);
  });

  describe("a running dashboard's changes", () => {
    // Tasks run when the test says, as the page would once its queued work is done.
    const setup = () => {
      const tasks: Array<() => void> = [];
      const store = new DashboardStore((task) => tasks.push(task));
      const widgets = [widget('a'), widget('b'), widget('c')];
      store.set({ widgets });
      let told = 0;
      store.subscribe(() => told++);
      const runTask = () => tasks.shift()!();
      return { store, widgets, tasks, runTask, told: () => told };
    };
    const titles = (store: DashboardStore) => store.getState().widgets?.map((w) => w.title);

    it('are drawn in order, one change a task, after the work queued before them', () => {
      const { store, widgets, tasks, runTask, told } = setup();
      store.answerWidget({ ...widgets[2], title: 'C' });
      store.answerWidget({ ...widgets[0], title: 'A' });
      expect(titles(store)).toEqual(['a', 'b', 'c']);
      expect(told()).toBe(0);
      runTask();
      expect([titles(store), told()]).toEqual([['a', 'b', 'C'], 1]);
      runTask();
      expect([titles(store), told()]).toEqual([['A', 'b', 'C'], 2]);
      expect(tasks).toHaveLength(0);
    });

    it('go in first, together, when anything else changes, and are not drawn again', () => {
      const { store, widgets, tasks, runTask, told } = setup();
      store.setAfterRequests({ widgets: [widget('x'), widget('y')] });
      store.answerWidget({ ...widgets[0], title: 'A' }); // the old list's widget: no longer shown
      store.answerWidget({ ...widget('y'), title: 'Y' });
      store.set({ name: 'Sales' });
      expect(told()).toBe(1);
      expect(titles(store)).toEqual(['x', 'Y']);
      expect(store.getState().name).toBe('Sales');
      runTask();
      expect(told()).toBe(1);
      expect(tasks).toHaveLength(0);
    });

    it('keep their turn when a change replaces nothing (the grid reporting the layout it was given)', () => {
      const { store, widgets, tasks, runTask, told } = setup();
      store.answerWidget({ ...widgets[0], title: 'A' });
      store.setWidgets((ws) => ws);
      store.set({ name: undefined });
      expect([titles(store), told(), tasks.length]).toEqual([['a', 'b', 'c'], 0, 1]);
      runTask();
      expect([titles(store), told()]).toEqual([['A', 'b', 'c'], 1]);
    });

    it('leave out an answer no longer wanted when its turn comes', () => {
      const { store, widgets, runTask, told } = setup();
      let latest = true;
      store.answerWidget({ ...widgets[0], title: 'A' }, () => latest);
      store.answerWidget({ ...widgets[1], title: 'B' }, () => latest);
      runTask();
      latest = false; // a newer run took the canvas
      runTask();
      store.answerWidget({ ...widgets[2], title: 'C' }, () => latest);
      store.set({ name: 'Sales' });
      expect(titles(store)).toEqual(['A', 'b', 'c']);
      expect(told()).toBe(2);
    });
  });
});
