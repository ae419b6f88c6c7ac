import { beforeEach, describe, expect, it } from 'vitest';
import {
  capResult,
  clearPageMemory,
  EMPTY_WORK,
  parseWork,
  readLastProfile,
  readWork,
  startupProfile,
  STORED_ROW_LIMIT,
  updateWork,
  workStorageKey,
  writeLastProfile,
} from './workMemory';
import type { StorageLike } from '../lib/storage';

function memoryStore(): StorageLike & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, String(v)),
    removeItem: (k) => void data.delete(k),
  };
}

const bigResult = (n: number) => ({
  columns: ['d', 'v'],
  rows: Array.from({ length: n }, (_, i) => ['2024-01-01', i]),
  row_count: n,
  truncated: true,
  truncation_reason: 'Result truncated to 10000 rows (cap 10000 rows).',
});

describe('kept SQL Lab work', () => {
  beforeEach(() => clearPageMemory());

  it('keeps the full result in the page and only the first rows in storage', () => {
    const store = memoryStore();
    updateWork('ws1', { sql: 'SELECT 1', result: bigResult(10000), chartType: 'line', tab: 'sql' }, store);
    expect(readWork('ws1', store).result!.rows).toHaveLength(10000);

    // A reload: the page's memory is gone, storage answers.
    clearPageMemory();
    const back = readWork('ws1', store);
    expect(back.sql).toBe('SELECT 1');
    expect(back.chartType).toBe('line');
    expect(back.tab).toBe('sql');
    expect(back.result!.rows).toHaveLength(STORED_ROW_LIMIT);
    expect(back.result).toMatchObject({ row_count: 10000, truncated: true, rows_kept: STORED_ROW_LIMIT });
    expect(store.data.get(workStorageKey('ws1'))!.length).toBeLessThan(20000);
  });

  it('keeps workspaces apart', () => {
    const store = memoryStore();
    updateWork('ws1', { sql: 'SELECT 1' }, store);
    expect(readWork('ws2', store)).toEqual(EMPTY_WORK);
    writeLastProfile('ws1', 'p1', store);
    expect(readLastProfile('ws1', store)).toBe('p1');
    expect(readLastProfile('ws2', store)).toBeNull();
  });

  it('lives for the page when storage fails', () => {
    const broken: StorageLike = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => undefined,
    };
    updateWork('ws', { sql: 'SELECT 2' }, broken);
    expect(readWork('ws', broken).sql).toBe('SELECT 2');
  });

  it('leaves a small result whole', () => {
    const r = bigResult(3);
    expect(capResult(r)).toBe(r);
  });

  it.each([
    ['not JSON', '{', null],
    ['an array', '[]', null],
    ['wrong field types', '{"sql":1,"result":{"columns":"x"},"chartType":"","tab":"other"}', EMPTY_WORK],
    ['rows that are not lists are dropped', '{"sql":"s","result":{"columns":["a"],"rows":[[1],"x",[2]]}}', { ...EMPTY_WORK, sql: 's', result: { columns: ['a'], rows: [[1], [2]], row_count: 2 } }],
  ])('reads %s leniently', (_name, text, expected) => {
    expect(parseWork(text)).toEqual(expected);
  });
});

describe('start-up activation', () => {
  const profiles = [
    { profile_key: 'pg', provider: 'postgres', has_secret: false },
    { profile_key: 'folder', provider: 'local', has_secret: false },
    { profile_key: 'bq', provider: 'bigquery', has_secret: true },
  ];
  it.each([
    ['the last active profile wins', 'bq', 'bq'],
    ['a last profile no longer saved falls back', 'gone', 'folder'],
    ['a local folder needs no secret', null, 'folder'],
  ])('%s', (_name, last, expected) => {
    expect(startupProfile(profiles, last)?.profile_key).toBe(expected);
  });

  it('activates nothing when no profile can be activated unasked', () => {
    expect(startupProfile([{ profile_key: 'pg', provider: 'postgres', has_secret: false }], null)).toBeNull();
    expect(startupProfile([], 'x')).toBeNull();
  });
});
