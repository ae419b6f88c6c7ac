// The query-job runner and failure classification shared by the Ask turn,
// the dashboard run and the widget editor. Everything the runner touches
// (bridge, toasts, clock) comes in through `QueryJobDeps`, so the loop can be
// driven by fake timers in unit tests.
import type { CommandCallWithArgs } from './bridge';
import { pageJobNotices, type JobNotices } from './bridge/events';

export interface QueryResult {
  columns: string[];
  rows: unknown[][];
  row_count: number;
  /** Set when the core cut the rows at its row or byte cap. */
  truncated?: boolean;
  truncation_reason?: string | null;
}

export interface QueryExecutionJob {
  job_id: string;
  status: string;
  result?: QueryResult | null;
  error?: string | null;
  error_info?: { code?: string | null; message?: string | null } | null;
  result_truncated?: boolean;
  truncation_reason?: string | null;
  queue_wait_ms?: number | null;
  execution_ms?: number | null;
  total_duration_ms?: number | null;
  session_epoch?: number | null;
}

export const QUERY_POLL_INTERVAL_MS = 150;
export const QUERY_JOB_TIMEOUT_MS = 60_000;

export class KorvuQueryCancelledError extends Error {
  readonly code = 'query_cancelled';
  constructor(message = 'Query was cancelled') {
    super(message);
    this.name = 'KorvuQueryCancelledError';
  }
}

export type RecoverAction = 'retry' | 'reconnect' | 'open_connect' | 'open_sql_lab' | 'open_llm_settings';

export interface ClassifiedFailure {
  message: string;
  code: string;
  recoverActions: RecoverAction[];
}

function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    const m = (error as { message?: unknown }).message;
    if (typeof m === 'string' && m) return m;
  }
  try {
    const text = JSON.stringify(error);
    if (text !== undefined) return text;
  } catch {
    // fall through to the text form
  }
  return String(error);
}

/**
 * "Could not reach the model at {host}: {reason}" for a transport failure
 * between the core and the model's server, or null for any other failure.
 */
export function unreachableModel(message: string): string | null {
  const connect = message.match(/Failed to connect to (\S+?) port (\d+)(?: after \d+ ms)?(?::\s*(.*))?/i);
  if (connect) return `Could not reach the model at ${connect[1]}:${connect[2]}: ${connect[3]?.trim() || 'connection refused'}`;
  const resolve = message.match(/Could not resolve host:\s*(\S+)/i);
  if (resolve) return `Could not reach the model at ${resolve[1]}: the host name does not resolve`;
  return null;
}

/** Turns any failure of a turn into the message, code and recovery actions the Plan section offers. */
export function classifyFailure(error: unknown): ClassifiedFailure {
  const message = failureMessage(error);
  const lower = message.toLowerCase();
  const out = (code: string, recoverActions: RecoverAction[]) => ({ message, code, recoverActions });
  if (error instanceof KorvuQueryCancelledError) return out('query_cancelled', ['retry']);
  const unreachable = unreachableModel(message);
  // The way out of a model nobody runs is its settings: another provider, or the right address.
  if (unreachable) return { message: unreachable, code: 'llm_unreachable', recoverActions: ['open_llm_settings', 'retry'] };
  if (lower.includes('query was cancelled') || lower.includes('query job was canceled')) return out('query_cancelled', ['retry']);
  if (/auth|401|unauthorized|credential/i.test(message)) return out('auth_expired', ['reconnect']);
  if (/quota|rate.?limit|resource_exhausted/.test(lower)) return out('quota_exceeded', ['retry']);
  if (/invalid_sql|validation|guardrail|safety checks/.test(lower)) return out('validation_failed', ['retry']);
  if (/mount a data volume|engine_not_configured|no datasets/.test(lower)) return out('engine_not_configured', ['open_connect']);
  return out('unknown', ['retry']);
}

const TYPE_ALIASES: ReadonlyArray<[RegExp, string]> = [
  [/\bFLOAT64\b/gi, 'DOUBLE'],
  [/\bINT64\b/gi, 'BIGINT'],
  [/\bBOOL\b/gi, 'BOOLEAN'],
  [/\bSTRING\b/gi, 'VARCHAR'],
];

/** Model-written SQL often uses warehouse type names; the local engine wants its own. */
export function normaliseTypeAliases(sql: string, engineKind: string | null | undefined): string {
  if (!sql.trim() || (engineKind ?? '').toLowerCase() === 'bigquery') return sql;
  return TYPE_ALIASES.reduce((text, [re, to]) => text.replace(re, to), sql);
}

export type ToastSeverity = 'success' | 'info' | 'warning' | 'error';

export interface QueryJobDeps {
  invoke: <T>(...call: CommandCallWithArgs) => Promise<T>;
  toast?: (message: string, severity: ToastSeverity) => void;
  engineKind?: string | null;
  sessionEpoch?: number | null;
  /** SQL a model wrote: the core runs it held to reading. SQL a person typed leaves it unset. */
  readOnly?: boolean;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
  /**
   * The core's word that the job ended, which wakes the runner before its
   * poll period is up. Absent: the page's own subscription; null: poll only.
   */
  notices?: JobNotices | null;
}

const defaultSleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

async function cancelJob(deps: QueryJobDeps, jobId: string): Promise<void> {
  try {
    await deps.invoke('cancel_query_execution_job', { jobId });
  } catch (e) {
    console.warn('[queryJob] cancel failed', jobId, e);
  }
}

function failedJobMessage(job: QueryExecutionJob): string {
  const info = job.error_info;
  // The message is the words a person reads; the code is for the program and stays off the screen.
  if (info?.message) return info.message;
  return job.error || 'Query job failed';
}

/** Runs one SQL text as a core query job and polls it until it ends, is cancelled or runs out of time. */
export async function runQueryJob(
  sql: string,
  deps: QueryJobDeps,
  shouldCancel?: () => boolean,
): Promise<QueryResult> {
  const text = normaliseTypeAliases(sql, deps.engineKind);
  // Subscribed before the submit, so that a job ending at once is still heard.
  const notices = deps.notices === undefined ? await pageJobNotices() : deps.notices;
  const submitted = await deps.invoke<{ job_id?: string } | null>('submit_query_execution_job', {
    sql: text,
    clientSessionEpoch: deps.sessionEpoch ?? null,
    ...(deps.readOnly ? { readOnly: true } : {}),
  });
  const jobId = submitted?.job_id;
  if (!jobId) throw new Error('Failed to submit query execution job');
  const watch = notices?.watch(jobId) ?? null;
  try {
    return await pollJob(jobId, deps, watch?.finished ?? null, shouldCancel);
  } finally {
    watch?.release();
  }
}

// Reads the job until it ends. Each wait lasts one poll period or until the
// notice comes, whichever is first; a lost or late notice costs one period.
async function pollJob(
  jobId: string,
  deps: QueryJobDeps,
  noticed: Promise<void> | null,
  shouldCancel?: () => boolean,
): Promise<QueryResult> {
  const now = deps.now ?? Date.now;
  const sleep = deps.sleep ?? defaultSleep;
  const toast = deps.toast ?? (() => {});
  let notice = noticed;
  const started = now();
  while (now() - started < QUERY_JOB_TIMEOUT_MS) {
    if (shouldCancel?.()) {
      await cancelJob(deps, jobId);
      throw new KorvuQueryCancelledError();
    }
    const job = await deps.invoke<QueryExecutionJob | null>('get_query_execution_result', { jobId });
    if (!job) throw new Error('Query job disappeared before completion');
    if (job.status === 'completed') {
      const result = job.result ?? { columns: [], rows: [], row_count: 0 };
      // The cut is told on the result; a job that tells it beside the result still counts.
      if (result.truncated === undefined && job.result_truncated === true) {
        return { ...result, truncated: true, truncation_reason: job.truncation_reason ?? null };
      }
      return result;
    }
    if (job.status === 'failed') {
      const message = failedJobMessage(job);
      toast(`Query ${jobId} failed: ${message}`, 'error');
      throw new Error(message);
    }
    if (job.status === 'canceled') {
      toast(`Query ${jobId} canceled`, 'warning');
      throw new KorvuQueryCancelledError('Query job was canceled');
    }
    if (notice) {
      const woken = await Promise.race([sleep(QUERY_POLL_INTERVAL_MS).then(() => false), notice.then(() => true)]);
      // One notice wakes one read; should that read not show the end, the period rules again.
      if (woken) notice = null;
    } else {
      await sleep(QUERY_POLL_INTERVAL_MS);
    }
  }
  await cancelJob(deps, jobId);
  toast(`Query ${jobId} timed out and was canceled`, 'warning');
  throw new Error('Query job timed out');
}
