// The three-pane frame's stored keys, default shares and layout arithmetic.

export const NAV_CLOSE_BELOW = 1100;
export const INSPECTOR_CLOSE_BELOW = 1400;

export const openKey = (id: string, pane: 'nav' | 'inspector') => `korvu_nci_${id}_${pane}_open_v1`;
export const layoutKey = (id: string) => `nci_${id}`;

/** A side pane's default share of a 1400 px window, in percent. */
export function defaultShare(basisPx: number, max: number, fallback: number): number {
  const share = Math.max(10, Math.min(max, Math.round((basisPx / 1400) * 100)));
  return share === 0 ? fallback : share;
}

/** The stored flag, or the default when absent or unreadable. */
export function storedOpen(text: string | null, fallback: boolean): boolean {
  return text === '1' ? true : text === '0' ? false : fallback;
}

/** A pane's share limits, in percent of the frame. */
export interface PaneBounds {
  min: number;
  max?: number;
}

/**
 * The layout for the panes that show: stored sizes where known (held to their
 * pane's bounds), defaults otherwise, scaled to 100.
 */
export function layoutFor(
  panes: readonly string[],
  stored: Record<string, unknown> | null,
  defaults: Record<string, number>,
  bounds: Record<string, PaneBounds> = {},
): Record<string, number> {
  const raw = panes.map((p) => {
    const v = stored?.[p];
    const size = typeof v === 'number' && v > 0 && v < 100 ? v : defaults[p];
    const b = bounds[p];
    return b ? Math.min(b.max ?? 100, Math.max(b.min, size)) : size;
  });
  const sides = panes.map((p, i) => (p === 'canvas' ? 0 : raw[i])).reduce((a, b) => a + b, 0);
  const canvas = Math.max(30, 100 - sides);
  const values = panes.map((p, i) => (p === 'canvas' ? canvas : raw[i]));
  const total = values.reduce((a, b) => a + b, 0);
  return Object.fromEntries(panes.map((p, i) => [p, Math.round((values[i] / total) * 100_000) / 1000]));
}

