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
});
