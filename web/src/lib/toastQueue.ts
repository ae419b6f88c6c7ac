// One toast at a time: pushes wait in a queue; closing the shown one lets the next in.

export type Severity = 'success' | 'info' | 'warning' | 'error';

export interface Toast {
  id: number;
  text: string;
  severity: Severity;
}

export interface ToastState {
  shown: Toast | null;
  queue: Toast[];
  nextId: number;
}

export const emptyToasts: ToastState = { shown: null, queue: [], nextId: 1 };

function settle(s: ToastState): ToastState {
  if (s.shown || s.queue.length === 0) return s;
  return { ...s, shown: s.queue[0], queue: s.queue.slice(1) };
}

export function pushToast(s: ToastState, text: string, severity: Severity = 'info'): ToastState {
  return settle({ ...s, queue: [...s.queue, { id: s.nextId, text, severity }], nextId: s.nextId + 1 });
}

/** Closes the shown toast when it is `id` (a late timer of an earlier toast changes nothing). */
export function closeToast(s: ToastState, id: number): ToastState {
  if (!s.shown || s.shown.id !== id) return s;
  return settle({ ...s, shown: null });
}

/** Errors stay until closed; everything else hides after three seconds. */
export function autoHideMs(severity: Severity): number | null {
  return severity === 'error' ? null : 3000;
}
