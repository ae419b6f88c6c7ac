// The semantic search box's request rules: short queries send nothing, a
// query is sent once typing pauses, and only the newest request's answer
// counts.

export interface SemanticHit {
  id: string;
  score?: number;
}

export interface EmbeddingStatus {
  available: boolean;
  model_id: string;
  cached_vectors: number;
  last_error?: string | null;
}

export interface SearchState {
  results: SemanticHit[];
  loading: boolean;
  error: string | null;
}

export const DEBOUNCE_MS = 250;
export const MIN_QUERY = 3;

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) };

/** Result ids out of the core's {`rule` | `contract`, `score`} hits, best first. */
export function hitIds(answer: unknown): SemanticHit[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((h): SemanticHit[] => {
    if (typeof h === 'string') return [{ id: h }];
    if (!h || typeof h !== 'object') return [];
    const o = h as Record<string, unknown>;
    const inner = [o.rule, o.contract].find((v) => v && typeof v === 'object') as Record<string, unknown> | undefined;
    const id = [inner?.rule_id, inner?.id, o.rule_id, o.id].find((v) => typeof v === 'string') as string | undefined;
    return id ? [{ id, score: typeof o.score === 'number' ? o.score : undefined }] : [];
  });
}

/**
 * One box's requests. `change` takes every edit of the query; `onState`
 * hears each new state. `search` does the call (the query untrimmed).
 */
export function createSemanticSearch(opts: {
  search(query: string): Promise<unknown>;
  onState(s: SearchState): void;
  minLength?: number;
  debounceMs?: number;
  timers?: Timers;
}) {
  const timers = opts.timers ?? realTimers;
  const min = opts.minLength ?? MIN_QUERY;
  let request = 0;
  let pending: unknown = null;
  let results: SemanticHit[] = [];
  const emit = (s: SearchState) => {
    results = s.results;
    opts.onState(s);
  };
  return {
    change(query: string) {
      if (pending !== null) timers.clear(pending);
      pending = null;
      const mine = ++request;
      if (query.trim().length < min) {
        emit({ results: [], loading: false, error: null });
        return;
      }
      emit({ results, loading: true, error: null });
      pending = timers.set(() => {
        pending = null;
        opts.search(query).then(
          (answer) => mine === request && emit({ results: hitIds(answer), loading: false, error: null }),
          (e: unknown) => mine === request && emit({ results: [], loading: false, error: typeof e === 'string' ? e : e instanceof Error ? e.message : String(e) }),
        );
      }, opts.debounceMs ?? DEBOUNCE_MS);
    },
    dispose() {
      if (pending !== null) timers.clear(pending);
      request += 1;
    },
  };
}

export const EMBEDDINGS_OFF_NOTE = 'Semantic search is disabled in this build: it has no local text-embedding model.';

/** The line under the field about the embedding model; null when there is nothing to say. */
export function statusLine(status: EmbeddingStatus | null, query: string): string | null {
  if (!status) return null;
  if (!status.available) return query !== '' ? EMBEDDINGS_OFF_NOTE : null;
  return `${status.cached_vectors} cached vectors · ${status.model_id}`;
}
