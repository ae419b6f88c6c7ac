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

/** The layout for the panes that show: stored sizes where known, defaults otherwise, scaled to 100. */
export function layoutFor(panes: readonly string[], stored: Record<string, unknown> | null, defaults: Record<string, number>): Record<string, number> {
  const raw = panes.map((p) => {
    const v = stored?.[p];
    return typeof v === 'number' && v > 0 && v < 100 ? v : defaults[p];
  });
  const sides = panes.map((p, i) => (p === 'canvas' ? 0 : raw[i])).reduce((a, b) => a + b, 0);
  const canvas = Math.max(30, 100 - sides);
  const values = panes.map((p, i) => (p === 'canvas' ? canvas : raw[i]));
  const total = values.reduce((a, b) => a + b, 0);
  return Object.fromEntries(panes.map((p, i) => [p, (values[i] / total) * 100]));
}

