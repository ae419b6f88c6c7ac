// Where a toast goes: the first of a few fixed places, in order, that covers no
// control of the page; where every place covers one, the place that covers fewest.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The margins a toast keeps: the top bar above, the status strip below, and the page's edge. */
export interface Margins {
  top: number;
  bottom: number;
  edge: number;
}

/** The places a toast of `size` may take, in the order they are tried: the usual bottom right first, then the other corners' middles and the right edge's middle. */
export function toastSpots(viewport: { width: number; height: number }, size: { width: number; height: number }, m: Margins): Rect[] {
  const { width, height } = size;
  const right = Math.max(m.edge, viewport.width - m.edge - width);
  const bottom = Math.max(m.top, viewport.height - m.bottom - height);
  const centre = Math.max(m.edge, Math.round((viewport.width - width) / 2));
  const top = m.top;
  const middle = Math.max(m.top, Math.round((viewport.height - height) / 2));
  return [
    { left: right, top: bottom, width, height },
    { left: right, top, width, height },
    { left: centre, top: bottom, width, height },
    { left: centre, top, width, height },
    { left: right, top: middle, width, height },
  ];
}

export const overlaps = (a: Rect, b: Rect) =>
  a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;

/** The first spot over no control; else the one over fewest (the earlier on a tie). */
export function pickSpot(spots: readonly Rect[], controls: readonly Rect[]): Rect {
  let best = spots[0];
  let fewest = Infinity;
  for (const s of spots) {
    const n = controls.filter((c) => overlaps(s, c)).length;
    if (n === 0) return s;
    if (n < fewest) {
      fewest = n;
      best = s;
    }
  }
  return best;
}

/** What a person can press or type into. */
export const CONTROL_SELECTOR =
  'button, a[href], input, textarea, select, [role="button"], [role="tab"], [role="menuitem"], [role="switch"], [role="checkbox"], [contenteditable="true"]';

/** The boxes of the page's visible controls, leaving out those inside `except` (the toast itself). */
export function controlRects(doc: Document, except: Element | null): Rect[] {
  const out: Rect[] = [];
  for (const el of Array.from(doc.querySelectorAll(CONTROL_SELECTOR))) {
    if (except?.contains(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    if (doc.defaultView?.getComputedStyle(el).visibility === 'hidden') continue;
    out.push({ left: r.left, top: r.top, width: r.width, height: r.height });
  }
  return out;
}
