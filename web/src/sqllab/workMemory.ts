// What SQL Lab keeps of an analyst's work: the editor text, the last result,
// the query tab and the chart choice, per workspace. The page's memory holds
// it across view changes (SQL Lab unmounts when another view or tab shows);
// local storage holds it across reloads, with the result cut to its first
// STORED_ROW_LIMIT rows so a large answer never fills the store. Nothing here
// is a secret: connection secrets stay in the core's credential store.
import { parseJsonObject } from '../lib/jsonText';
import { readStored, writeStored, type StorageLike } from '../lib/storage';

export const STORED_ROW_LIMIT = 200;
const KEY_PREFIX = 'korvu_sqllab_work_v1';
const PROFILE_PREFIX = 'korvu_active_profile_v1';

export interface KeptResult {
  columns: string[];
  rows: unknown[][];
  row_count: number;
  truncated?: boolean;
  truncation_reason?: string | null;
  /** Set when only the first rows of the result were kept for a reload. */
  rows_kept?: number;
}

export interface SqlLabWork {
  sql: string;
  lastSql: string | null;
  result: KeptResult | null;
  chartType: string;
  tab: 'ask' | 'sql' | 'byoc' | null;
}

export const EMPTY_WORK: SqlLabWork = { sql: '', lastSql: null, result: null, chartType: 'auto', tab: null };

const workspaceKey = (workspaceId: string | null | undefined) => workspaceId || 'default';
export const workStorageKey = (workspaceId: string | null | undefined) => `${KEY_PREFIX}:${workspaceKey(workspaceId)}`;
export const profileStorageKey = (workspaceId: string | null | undefined) => `${PROFILE_PREFIX}:${workspaceKey(workspaceId)}`;

/** The result with at most `limit` rows; `rows_kept` says how many were kept when rows were dropped. */
export function capResult(result: KeptResult, limit = STORED_ROW_LIMIT): KeptResult {
  if (result.rows.length <= limit) return result;
  return { ...result, rows: result.rows.slice(0, limit), rows_kept: limit };
}

function asResult(v: unknown): KeptResult | null {
  if (!v || typeof v !== 'object') return null;
  const r = v as Record<string, unknown>;
  if (!Array.isArray(r.columns) || !Array.isArray(r.rows)) return null;
  const rows = r.rows.filter((x): x is unknown[] => Array.isArray(x));
  const out: KeptResult = {
    columns: r.columns.map(String),
    rows,
    row_count: typeof r.row_count === 'number' ? r.row_count : rows.length,
  };
  if (typeof r.truncated === 'boolean') out.truncated = r.truncated;
  if (typeof r.truncation_reason === 'string' || r.truncation_reason === null) out.truncation_reason = r.truncation_reason as string | null;
  if (typeof r.rows_kept === 'number') out.rows_kept = r.rows_kept;
  return out;
}

/** Stored work read leniently: a field of the wrong type falls back to its empty value. */
export function parseWork(text: string | null): SqlLabWork | null {
  const o = parseJsonObject(text);
  if (!o) return null;
  const tab = o.tab === 'ask' || o.tab === 'sql' || o.tab === 'byoc' ? o.tab : null;
  return {
    sql: typeof o.sql === 'string' ? o.sql : '',
    lastSql: typeof o.lastSql === 'string' ? o.lastSql : null,
    result: asResult(o.result),
    chartType: typeof o.chartType === 'string' && o.chartType ? o.chartType : 'auto',
    tab,
  };
}

export function serialiseWork(work: SqlLabWork): string {
  return JSON.stringify({ ...work, result: work.result ? capResult(work.result) : null });
}

// The page's memory: full results, for the life of the page.
const pageMemory = new Map<string, SqlLabWork>();

/** The work of a workspace: the page's memory first, then what a reload left in storage. */
export function readWork(workspaceId: string | null | undefined, store?: StorageLike | null): SqlLabWork {
  const key = workspaceKey(workspaceId);
  const inPage = pageMemory.get(key);
  if (inPage) return inPage;
  const stored = parseWork(readStored(workStorageKey(workspaceId), store));
  if (stored) pageMemory.set(key, stored);
  return stored ?? EMPTY_WORK;
}

/** Merges a change into the workspace's work and writes it through to storage. */
export function updateWork(workspaceId: string | null | undefined, change: Partial<SqlLabWork>, store?: StorageLike | null): SqlLabWork {
  const next = { ...readWork(workspaceId, store), ...change };
  pageMemory.set(workspaceKey(workspaceId), next);
  writeStored(workStorageKey(workspaceId), serialiseWork(next), store);
  return next;
}

/** Forgets the page's memory (tests; a store that was cleared under the page). */
export function clearPageMemory(): void {
  pageMemory.clear();
}

export function readLastProfile(workspaceId: string | null | undefined, store?: StorageLike | null): string | null {
  const v = readStored(profileStorageKey(workspaceId), store);
  return v && v.trim() ? v : null;
}

export function writeLastProfile(workspaceId: string | null | undefined, profileKey: string, store?: StorageLike | null): void {
  writeStored(profileStorageKey(workspaceId), profileKey, store);
}

interface ProfileRow {
  profile_key?: unknown;
  provider?: unknown;
  has_secret?: unknown;
}

/** Local folders need no secret: they can be activated as they are. */
export const isLocalProvider = (provider: unknown) => provider === 'local' || provider === 'local_stub' || provider === 'local_folder';

/**
 * The profile start-up activates: the one last active in this workspace while
 * it is still saved, else the first that can be activated without asking
 * (a stored secret, or a local folder).
 */
export function startupProfile<T extends ProfileRow>(profiles: readonly T[], lastKey: string | null): T | null {
  const usable = profiles.filter((p) => p && typeof p.profile_key === 'string' && p.profile_key);
  if (lastKey) {
    const last = usable.find((p) => p.profile_key === lastKey);
    if (last) return last;
  }
  return usable.find((p) => p.has_secret === true || isLocalProvider(p.provider)) ?? null;
}
