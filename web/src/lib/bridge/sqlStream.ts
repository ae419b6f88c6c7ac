import { invoke, type ArgsOf, type CommandCallWithArgs } from './commands';
import { subscribe } from './events';

export const SQL_CHUNK_EVENT = 'korvu://generate_sql_chunk';

export interface SqlChunk {
  requestId: string;
  chunk: string;
  done: boolean;
  error: string | null;
}

/** "sql_stream_<ms>_<seven base-36 characters>". */
export function makeStreamRequestId(now: number = Date.now(), random: () => number = Math.random): string {
  const tail = random().toString(36).slice(2, 9).padEnd(7, '0');
  return `sql_stream_${now}_${tail}`;
}

/** What a stream needs from the bridge; the Ask turn passes its own so tests can script both ends. */
export interface SqlStreamDeps {
  invoke<T>(...call: CommandCallWithArgs): Promise<T>;
  subscribe(event: string, handler: (e: { payload: SqlChunk }) => void): Promise<() => Promise<void> | void>;
  /** The request identifier; a fresh one when absent. */
  requestId?: string;
}

const bridgeDeps: SqlStreamDeps = {
  invoke: (...call) => invoke(...call),
  subscribe: (event, handler) => subscribe<SqlChunk>(event, handler),
};

/**
 * Runs `generate_sql_stream`, passing each chunk of this request to `onChunk`
 * while it arrives. The command's answer, not the chunks, is the full text.
 */
export async function generateSqlStream<T = unknown>(args: ArgsOf<'generate_sql'>, onChunk: (chunk: string) => void, deps: SqlStreamDeps = bridgeDeps): Promise<T> {
  const requestId = deps.requestId ?? makeStreamRequestId();
  // Chunks of other requests (an overlapping turn's) never reach this one.
  const unsubscribe = await deps.subscribe(SQL_CHUNK_EVENT, ({ payload }) => {
    if (payload && payload.requestId === requestId && !payload.done && typeof payload.chunk === 'string') {
      onChunk(payload.chunk);
    }
  });
  try {
    return await deps.invoke<T>('generate_sql_stream', { ...args, requestId });
  } finally {
    Promise.resolve()
      .then(unsubscribe)
      .catch(() => undefined);
  }
}
