// Web-view storage as the interface uses it: every read or write may fail
// (private mode, quota, a disabled store) and a failure only means the value
// lives for the page's life.

export const STORAGE_KEYS = {
  appearance: 'korvu_appearance_v1',
  density: 'korvu_shell_density_v1',
  catalogRecent: 'korvu_catalog_recent',
  showSqlTrace: 'korvu_show_sql_trace',
  firstRun: 'korvu_first_run',
  perfTrace: 'korvu_perf_trace',
  chatDockOpen: 'korvu_ai_chat_dock_open',
  drillContext: 'korvu_drill_context',
} as const;

export type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;

function pick(kind: 'local' | 'session'): StorageLike | null {
  try {
    if (typeof window === 'undefined') return null;
    return kind === 'local' ? window.localStorage : window.sessionStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string, store: StorageLike | null = pick('local')): string | null {
  try {
    return store?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string, store: StorageLike | null = pick('local')): void {
  try {
    store?.setItem(key, value);
  } catch {
    /* the value lives for this page only */
  }
}

export function removeStored(key: string, store: StorageLike | null = pick('local')): void {
  try {
    store?.removeItem(key);
  } catch {
    /* nothing to do */
  }
}

export const sessionStore = (): StorageLike | null => pick('session');

/** A JSON object read from storage, or null when it is absent or not an object. */
export function readJsonObject(key: string, store?: StorageLike | null): Record<string, unknown> | null {
  const text = readStored(key, store);
  if (text === null) return null;
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

export const RECENT_LIMIT = 8;

/** The recent catalog items: a JSON array of texts; anything else reads as no items. */
export function parseRecentItems(text: string | null): string[] {
  if (text === null) return [];
  try {
    const v: unknown = JSON.parse(text);
    if (!Array.isArray(v) || !v.every((x) => typeof x === 'string')) return [];
    return dedupe(v as string[]).slice(0, RECENT_LIMIT);
  } catch {
    return [];
  }
}

function dedupe(items: string[]): string[] {
  return items.filter((x, i) => items.indexOf(x) === i);
}

/** Puts `item` first, without duplicates, keeping at most eight. */
export function pushRecent(items: readonly string[], item: string): string[] {
  return [item, ...items.filter((x) => x !== item)].slice(0, RECENT_LIMIT);
}

/** The docked chat flag: "false" is off, any other stored value (or none) is on. */
export function parseChatDockOpen(text: string | null): boolean {
  return text !== 'false';
}
