import { beforeEach, describe, expect, it } from 'vitest';
import type { StorageLike } from '../lib/storage';
import { newCell, type NotebookCell, type PythonRunResult } from './byocLogic';
import {
  clearNotebookMemory,
  isUnsaved,
  keepNotebook,
  notebookSnapshot,
  notebookStorageKey,
  parseNotebook,
  readNotebook,
  serialiseNotebook,
  STORED_NOTEBOOK_LIMIT,
  STORED_TABLE_ROWS,
  STORED_TEXT_LIMIT,
} from './notebookMemory';

function memoryStore(): StorageLike & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, String(v)), removeItem: (k) => void data.delete(k) };
}

const run = (over: Partial<PythonRunResult> = {}): PythonRunResult => ({ stdout: 'hi\n', stderr: '', artifacts: [], tables: [], warnings: [], ...over });
const cell = (code: string, result?: PythonRunResult): NotebookCell => ({ ...newCell('code', code), ...(result ? { result } : {}) });

beforeEach(() => clearNotebookMemory());

describe('the kept notebook', () => {
  it('comes back after a reload with its cells and outputs, and a running cell settles', () => {
    const store = memoryStore();
    const cells = [cell('print("hi")', run()), { ...cell('x = 1'), running: true }];
    keepNotebook('ws1', { notebookId: 7, name: 'Sales', cells, savedSnapshot: 'old' }, store);
    clearNotebookMemory(); // a reload: only storage is left
    const back = readNotebook('ws1', store)!;
    expect(back.notebookId).toBe(7);
    expect(back.name).toBe('Sales');
    expect(back.cells.map((c) => c.code)).toEqual(['print("hi")', 'x = 1']);
    expect(back.cells[0].result?.stdout).toBe('hi\n');
    expect(back.cells[1].running).toBeFalsy();
    expect(readNotebook('ws2', store)).toBeNull();
  });

  it('bounds what it stores: long text and tables are cut, artifacts dropped, oversized outputs left out', () => {
    const big = run({
      stdout: 'x'.repeat(STORED_TEXT_LIMIT + 10),
      tables: [{ columns: ['n'], rows: Array.from({ length: STORED_TABLE_ROWS + 5 }, (_, i) => [i]) }],
      artifacts: [{ name: 'plot.png', mime_type: 'image/png', data_base64: 'AAAA' }],
    });
    const back = parseNotebook(serialiseNotebook({ notebookId: null, name: 'n', cells: [cell('a', big)], savedSnapshot: '' }))!;
    const r = back.cells[0].result!;
    expect(r.stdout.length).toBe(STORED_TEXT_LIMIT + 1);
    expect(r.tables[0].rows).toHaveLength(STORED_TABLE_ROWS);
    expect(r.tables[0].row_count).toBe(STORED_TABLE_ROWS + 5);
    expect(r.artifacts).toEqual([]);
    expect(r.truncated).toBe(true);

    const many = Array.from({ length: 40 }, (_, i) => cell(`c${i}`, run({ stdout: 'y'.repeat(STORED_TEXT_LIMIT) })));
    const text = serialiseNotebook({ notebookId: null, name: 'n', cells: many, savedSnapshot: '' });
    expect(text.length).toBeLessThanOrEqual(STORED_NOTEBOOK_LIMIT);
    expect(parseNotebook(text)!.cells.map((c) => c.code)).toEqual(many.map((c) => c.code));
  });

  it('is unsaved only while its cells or name differ from the last save', () => {
    const cells = [cell('a')];
    const snap = notebookSnapshot('n', cells);
    expect(isUnsaved({ name: 'n', cells, savedSnapshot: snap })).toBe(false);
    // Outputs are not part of a save: running a cell changes nothing to save.
    expect(isUnsaved({ name: 'n', cells: [{ ...cells[0], result: run() }], savedSnapshot: snap })).toBe(false);
    expect(isUnsaved({ name: 'n', cells: [{ ...cells[0], code: 'b' }], savedSnapshot: snap })).toBe(true);
    expect(isUnsaved({ name: 'm', cells, savedSnapshot: snap })).toBe(true);
  });

  it('reads unreadable storage as nothing kept', () => {
    const store = memoryStore();
    store.setItem(notebookStorageKey('ws1'), '{"cells": 3}');
    expect(readNotebook('ws1', store)).toBeNull();
    expect(parseNotebook('not json')).toBeNull();
  });
});
