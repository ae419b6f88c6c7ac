import { invoke, type Args } from './commands';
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

/**
 * Runs `generate_sql_stream`, passing each chunk of this request to `onChunk`
 * while it arrives. The command's answer, not the chunks, is the full text.
 */
export async function generateSqlStream<T = unknown>(args: Args, onChunk: (chunk: string) => void): Promise<T> {
  const requestId = makeStreamRequestId();
  const unsubscribe = await subscribe<SqlChunk>(SQL_CHUNK_EVENT, ({ payload }) => {
    if (payload && payload.requestId === requestId && !payload.done && typeof payload.chunk === 'string') {
      onChunk(payload.chunk);
    }
  });
  try {
    return await invoke<T>('generate_sql_stream', { ...args, requestId });
  } finally {
    unsubscribe().catch(() => undefined);
  }
}
