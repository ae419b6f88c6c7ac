// What the BYOC notebook keeps of unsaved work, per workspace, the way SQL
// Lab keeps its own: the page's memory holds it across view switches (the
// notebook unmounts with its tab), local storage across reloads. The stored
// copy is bounded: outputs are cut (text, table rows, no binary artifacts)
// and dropped altogether when the copy would still be too large, so the code
// is never lost to a big output. Nothing here is a secret: connection secrets
// stay in the core's credential store.
import { parseJsonObject } from '../lib/jsonText';
import { readStored, writeStored, type StorageLike } from '../lib/storage';
import { cellsFromJson, cellsToJson, type NotebookCell, type PythonRunResult } from './byocLogic';

const KEY_PREFIX = 'korvu_byoc_notebook_v1';
export const STORED_TEXT_LIMIT = 20_000;
export const STORED_TABLE_ROWS = 50;
/** Above this many characters the stored copy keeps the cells without their outputs. */
export const STORED_NOTEBOOK_LIMIT = 400_000;

export interface NotebookWork {
  notebookId: number | null;
  name: string;
  cells: NotebookCell[];
  /** The cells and name as last saved or opened; the work is unsaved while it differs. */
  savedSnapshot: string;
}

export const notebookStorageKey = (workspaceId: string | null | undefined) => `${KEY_PREFIX}:${workspaceId || 'default'}`;

/** The text the unsaved check compares: the stored form of the cells and the name. */
export const notebookSnapshot = (name: string, cells: readonly NotebookCell[]) => JSON.stringify([name, cellsToJson(cells)]);

export const isUnsaved = (w: Pick<NotebookWork, 'name' | 'cells' | 'savedSnapshot'>) => notebookSnapshot(w.name, w.cells) !== w.savedSnapshot;

const cutText = (t: unknown) => (typeof t === 'string' ? (t.length > STORED_TEXT_LIMIT ? `${t.slice(0, STORED_TEXT_LIMIT)}…` : t) : '');

/** An output as stored: texts and tables cut, binary artifacts left out (they are re-made by running the cell). */
export function boundedResult(r: PythonRunResult | null | undefined): PythonRunResult | null {
  if (!r) return null;
  return {
    stdout: cutText(r.stdout),
    stderr: cutText(r.stderr),
    artifacts: [],
    tables: (r.tables ?? []).map((t) => ({ ...t, rows: t.rows.slice(0, STORED_TABLE_ROWS), row_count: t.row_count ?? t.rows.length })),
    ...(r.timed_out !== undefined ? { timed_out: r.timed_out } : {}),
    truncated: r.truncated === true || (r.artifacts ?? []).length > 0 || (r.tables ?? []).some((t) => t.rows.length > STORED_TABLE_ROWS),
    warnings: (r.warnings ?? []).map(cutText),
  };
}

export function serialiseNotebook(w: NotebookWork): string {
  const base = { notebookId: w.notebookId, name: w.name, savedSnapshot: w.savedSnapshot, cells: cellsToJson(w.cells) };
  const outputs = Object.fromEntries(
    w.cells
      .filter((c) => c.result || c.error)
      .map((c) => [c.id, { result: boundedResult(c.result), error: c.error ? cutText(c.error) : null }]),
  );
  const full = JSON.stringify({ ...base, outputs });
  return full.length <= STORED_NOTEBOOK_LIMIT ? full : JSON.stringify({ ...base, outputs: {} });
}

export function parseNotebook(text: string | null): NotebookWork | null {
  const o = parseJsonObject(text);
  if (!o || typeof o.cells !== 'string') return null;
  const outputs = o.outputs && typeof o.outputs === 'object' ? (o.outputs as Record<string, { result?: PythonRunResult | null; error?: string | null }>) : {};
  const cells = cellsFromJson(o.cells).map((c) => {
    const out = outputs[c.id];
    return out ? { ...c, result: out.result ?? null, error: typeof out.error === 'string' ? out.error : null } : c;
  });
  return {
    notebookId: typeof o.notebookId === 'number' ? o.notebookId : null,
    name: typeof o.name === 'string' ? o.name : 'Untitled notebook',
    cells,
    savedSnapshot: typeof o.savedSnapshot === 'string' ? o.savedSnapshot : '',
  };
}

// The page's memory: full outputs, for the life of the page.
const pageMemory = new Map<string, NotebookWork>();

/** The kept notebook of a workspace: the page's memory first, then what a reload left in storage. */
export function readNotebook(workspaceId: string | null | undefined, store?: StorageLike | null): NotebookWork | null {
  const key = notebookStorageKey(workspaceId);
  const inPage = pageMemory.get(key);
  if (inPage) return inPage;
  const stored = parseNotebook(readStored(key, store));
  if (stored) pageMemory.set(key, stored);
  return stored;
}

/** Keeps the notebook's state; a cell still running is kept as not running (its answer would land nowhere). */
export function keepNotebook(workspaceId: string | null | undefined, work: NotebookWork, store?: StorageLike | null): void {
  const key = notebookStorageKey(workspaceId);
  const settled = { ...work, cells: work.cells.map((c) => (c.running ? { ...c, running: false } : c)) };
  pageMemory.set(key, settled);
  writeStored(key, serialiseNotebook(settled), store);
}

/** Forgets the page's memory (tests). */
export function clearNotebookMemory(): void {
  pageMemory.clear();
}

export const LEAVE_UNSAVED_NOTEBOOK = 'This notebook has unsaved changes. Leave it anyway?';
