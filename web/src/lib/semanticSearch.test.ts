import { describe, expect, it, vi } from 'vitest';
import { createSemanticSearch, EMBEDDINGS_OFF_NOTE, hitIds, statusLine, type SearchState } from './semanticSearch';

function box(search: (q: string) => Promise<unknown>) {
  const states: SearchState[] = [];
  const b = createSemanticSearch({ search, onState: (s) => states.push(s) });
  return { b, states };
}

describe('semantic search requests', () => {
  it('two letters send nothing; a pause after the third sends once, the query untrimmed', async () => {
    vi.useFakeTimers();
    try {
      const search = vi.fn(async () => [{ rule: { rule_id: 'a' }, score: 0.9 }]);
      const { b, states } = box(search);
      b.change('or');
      await vi.advanceTimersByTimeAsync(1000);
      expect(search).not.toHaveBeenCalled();
      expect(states.at(-1)).toEqual({ results: [], loading: false, error: null });
      b.change(' ord');
      await vi.advanceTimersByTimeAsync(100);
      b.change(' orde');
      await vi.advanceTimersByTimeAsync(249);
      expect(search).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(search.mock.calls).toEqual([[' orde']]);
      expect(states.at(-1)).toEqual({ results: [{ id: 'a', score: 0.9 }], loading: false, error: null });
    } finally {
      vi.useRealTimers();
    }
  });

  it('an older answer arriving after a newer request is dropped; a failure clears the results', async () => {
    vi.useFakeTimers();
    try {
      const answers: Array<(v: unknown) => void> = [];
      const fails: Array<(e: unknown) => void> = [];
      const { b, states } = box(() => new Promise((res, rej) => (answers.push(res), fails.push(rej))));
      b.change('first');
      await vi.advanceTimersByTimeAsync(250);
      b.change('second');
      await vi.advanceTimersByTimeAsync(250);
      answers[0]([{ rule: { rule_id: 'old' } }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(states.at(-1)?.loading).toBe(true);
      fails[1]('embeddings down');
      await vi.advanceTimersByTimeAsync(0);
      expect(states.at(-1)).toEqual({ results: [], loading: false, error: 'embeddings down' });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('search answers and status', () => {
  it('reads rule and contract hits in order', () =>
    expect(hitIds([{ rule: { rule_id: 'r1' }, score: 1 }, { contract: { id: 'c1' }, score: 0.5 }, 7, null]).map((h) => h.id)).toEqual(['r1', 'c1']));
  it.each<[boolean, string, string | null]>([
    [false, 'orders', EMBEDDINGS_OFF_NOTE],
    [false, '', null],
    [true, '', '12 cached vectors · bge-small'],
  ])('available %s with query %j', (available, q, want) => expect(statusLine({ available, model_id: 'bge-small', cached_vectors: 12 }, q)).toBe(want));
});
