// How pipeline runs read on the page: status labels, ages, the forecast chip,
// the failure panel and the polling schedule. All pure; the workspace feeds
// them the rows the core answers.
import { parseJsonObject } from '../lib/jsonText';

export interface PipelineRun {
  run_id: string;
  pipeline_id: string;
  mode: string;
  status: string;
  summary_json?: string | null;
  created_at?: string | null;
  run_target_id?: string | null;
  external_job_id?: string | null;
  last_polled_at?: string | null;
}

export interface RunLogLine {
  id?: number;
  run_id?: string;
  seq?: number;
  level: string;
  message: string;
}

export type Tone = 'success' | 'primary' | 'info' | 'error' | 'warning' | 'default';

export interface StatusLook {
  label: string;
  tone: Tone;
  dot: string;
}

const LOOKS: Array<[string[], StatusLook]> = [
  [['succeeded', 'success', 'ok', 'passed'], { label: 'Done', tone: 'success', dot: '#16a34a' }],
  [['running', 'in_progress'], { label: 'Running…', tone: 'primary', dot: '#2563eb' }],
  [['queued'], { label: 'Queued', tone: 'info', dot: '#0ea5e9' }],
  [['pending'], { label: 'Pending', tone: 'info', dot: '#0ea5e9' }],
  [['failed', 'error'], { label: 'Failed', tone: 'error', dot: '#dc2626' }],
  [['blocked'], { label: 'Blocked', tone: 'warning', dot: '#d97706' }],
  [['warning'], { label: 'Warnings', tone: 'warning', dot: '#d97706' }],
  [['cancelled', 'canceled'], { label: 'Cancelled', tone: 'default', dot: '#94a3b8' }],
  [['timeout'], { label: 'Timed out', tone: 'warning', dot: '#d97706' }],
];

export function statusLook(status: string | null | undefined): StatusLook {
  if (!status) return { label: '—', tone: 'default', dot: '#94a3b8' };
  const s = status.toLowerCase();
  return LOOKS.find(([keys]) => keys.includes(s))?.[1] ?? { label: status, tone: 'default', dot: '#94a3b8' };
}

export const isActiveStatus = (status: string | null | undefined) => status === 'queued' || status === 'running';

/**
 * A core time as milliseconds. The core writes UTC without a zone
 * ("2026-01-02 03:04:05"); such a text is read as UTC, not as local time.
 */
export function parseUtc(t: string | null | undefined): number | null {
  if (!t) return null;
  const s = t.trim().replace(' ', 'T');
  const zoned = /(Z|[+-]\d{2}:?\d{2})$/i.test(s);
  const ms = Date.parse(zoned ? s : `${s}Z`);
  return Number.isNaN(ms) ? null : ms;
}

/** A core time in the reader's local form; text that is no time as it came. */
export function localTime(t: string | null | undefined): string {
  const ms = parseUtc(t);
  return ms === null ? (t ?? '') : new Date(ms).toLocaleString();
}

/**
 * How long a run took, in milliseconds: a finished run's recorded duration (the
 * core writes its end minus its start when the run ends); a live run's time
 * since it started. A poll touches a finished run too, so the last poll is no
 * end time. Null when neither can be read.
 */
export function runDurationMs(run: Pick<PipelineRun, 'created_at' | 'status' | 'summary_json'>, now: number): number | null {
  if (isActiveStatus(run.status)) {
    const start = parseUtc(run.created_at);
    return start === null ? null : Math.max(0, now - start);
  }
  const d = (parseJsonObject(run.summary_json) ?? {})['duration_ms'];
  return typeof d === 'number' && Number.isFinite(d) && d >= 0 ? d : null;
}

export function runAge(run: Pick<PipelineRun, 'created_at' | 'status' | 'summary_json'>, now: number): string {
  const ms = runDurationMs(run, now);
  if (ms === null) return '';
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  const m = Math.floor(s / 60);
  if (m < 60) return s % 60 ? `${m}m ${s % 60}s` : `${m}m`;
  const h = Math.floor(m / 60);
  return m % 60 ? `${h}h ${m % 60}m` : `${h}h`;
}

// --- Forecast chip -------------------------------------------------------------

export function binaryBytes(n: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let v = n;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v < 10 ? v.toFixed(1) : Math.round(v).toString()} ${units[i]}`;
}

export function shortDuration(ms: number): string {
  if (ms < 1000) return `${Math.round(ms)} ms`;
  if (ms < 60_000) return `${(ms / 1000).toFixed(1)} s`;
  return `${Math.round(ms / 60_000)} min`;
}

export interface Forecast {
  label: string;
  tooltip: string;
  lowConfidence: boolean;
}

const summary = (run: PipelineRun): Record<string, unknown> => parseJsonObject(run.summary_json) ?? {};

/** The chip over the last five successful runs; null when there are none. */
export function forecast(runs: readonly PipelineRun[]): Forecast | null {
  const ok = runs.filter((r) => r.status === 'succeeded' || r.status === 'stub_completed').slice(0, 5);
  if (!ok.length) return null;
  const avg = (key: string) => {
    const xs = ok.map((r) => summary(r)[key]).filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
    return xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : null;
  };
  const rows = avg('rows');
  const bytes = avg('bytes');
  const ms = avg('duration_ms');
  const n = ok.length;
  const label = [
    `~${rows === null ? '—' : Math.round(rows).toLocaleString('en-US')} rows`,
    bytes === null ? '—' : binaryBytes(bytes),
    ms === null ? '—' : shortDuration(ms),
  ].join(' · ');
  const confidence = n < 3 ? 'low — few samples' : 'high';
  return { label, tooltip: `Forecast based on the last ${n} successful run(s) of this pipeline. Confidence ${confidence}.`, lowConfidence: n < 3 };
}

// --- Failure panel --------------------------------------------------------------

export interface FailureView {
  summary: string;
  context: Array<{ line: RunLogLine; primary: boolean }>;
  chips: string[];
}

const rank = (level: string) => {
  const l = level.toLowerCase();
  if (l === 'critical' || l === 'fatal') return 4;
  if (l === 'error') return 3;
  if (l === 'warn' || l === 'warning') return 2;
  return 1;
};

export const isFailedStatus = (status: string | null | undefined) => status === 'failed' || status === 'stub_failed';

export function failureView(run: PipelineRun, log: readonly RunLogLine[]): FailureView {
  let primary = -1;
  for (let i = 0; i < log.length; i++) if (primary < 0 || rank(log[i].level) >= rank(log[primary].level)) primary = i;
  const context =
    primary < 0
      ? []
      : log.slice(Math.max(0, primary - 2), primary + 2).map((line) => ({ line, primary: line === log[primary] }));
  const p = primary < 0 ? null : log[primary];
  const first = p ? p.message.split('\n')[0].slice(0, 120) : '';
  const chips: string[] = [];
  const ran = isActiveStatus(run.status) ? null : runDurationMs(run, 0);
  if (ran !== null) chips.push(`Ran ${shortDuration(ran)} before failing`);
  if (run.run_target_id) chips.push(`Target: ${run.run_target_id}`);
  if (run.external_job_id) chips.push(`External job: ${run.external_job_id}`);
  return { summary: p ? `${p.level.toUpperCase()}: ${first}` : 'Run failed.', context, chips };
}

// --- Polling schedule -------------------------------------------------------------

export const FIRST_POLL_MS = 3000;
export const MAX_POLL_MS = 30_000;

/** The wait before the next poll, from the last wait and whether the last poll failed. */
export function nextPollDelay(lastMs: number, failed: boolean, random: () => number = Math.random): number {
  if (failed) return Math.min(MAX_POLL_MS, lastMs * 2);
  const grown = Math.min(MAX_POLL_MS, lastMs * 1.5);
  return Math.max(FIRST_POLL_MS, grown * (0.85 + random() * 0.3));
}

export interface Clock {
  setTimeout(f: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/**
 * Polls a run until the poll says it left queued/running, or until stopped.
 * `poll` answers the status it saw; a throw counts as a failed poll.
 */
export function startPolling(
  poll: () => Promise<string>,
  onError: (e: unknown) => void,
  clock: Clock,
  random: () => number = Math.random,
): () => void {
  let stopped = false;
  let handle: unknown = null;
  const schedule = (ms: number) => {
    handle = clock.setTimeout(() => void tick(ms), ms);
  };
  const tick = async (waited: number) => {
    if (stopped) return;
    let next: number;
    try {
      const status = await poll();
      if (stopped || !isActiveStatus(status)) return;
      next = nextPollDelay(waited, false, random);
    } catch (e) {
      if (stopped) return;
      onError(e);
      next = nextPollDelay(waited, true, random);
    }
    schedule(next);
  };
  schedule(FIRST_POLL_MS);
  return () => {
    stopped = true;
    if (handle !== null) clock.clearTimeout(handle);
  };
}

// --- Run estimate labels ---------------------------------------------------------------

export function estimateRows(rows: number | null | undefined): string {
  if (rows === null || rows === undefined) return '—';
  if (rows >= 1_000_000) return `${(rows / 1_000_000).toFixed(1)}M rows`;
  if (rows >= 1000) return `${(rows / 1000).toFixed(1)}k rows`;
  return `${rows} rows`;
}

export function estimateBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined) return '—';
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  if (bytes >= 1e6) return `${(bytes / 1e6).toFixed(1)} MB`;
  if (bytes >= 1e3) return `${(bytes / 1e3).toFixed(1)} kB`;
  return `${bytes} B`;
}

export function estimateDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return '—';
  if (ms < 1000) return `${ms} ms`;
  if (ms < 60_000) return `~${Math.round(ms / 100) / 10}s`;
  return `~${Math.round(ms / 6000) / 10}m`;
}

export function sizeLabel(rows: number | null | undefined): { text: string; tone: 'success' | 'warning' | 'error' } {
  if (rows === null || rows === undefined) return { text: 'Within limits', tone: 'success' };
  if (rows >= 5_000_000) return { text: 'Exceeds policy — adjust limits', tone: 'error' };
  if (rows >= 250_000) return { text: 'Large — confirm before running', tone: 'warning' };
  return { text: 'Well within limits', tone: 'success' };
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export const estimateChip = (steps: number, levels: number) => `${plural(steps, 'step')} · ${plural(levels, 'level')}`;

export const estimateWhy = (nodes: number, levels: number, depth: number) =>
  'The estimate caps each step at 50,000 rows and the run total at 5,000,000 rows. Rows and bytes are heuristic — derived from SQL length and any explicit LIMIT clauses, not from a real EXPLAIN. ' +
  `The DAG has ${nodes} nodes across ${levels} parallel ${levels === 1 ? 'level' : 'levels'} (max depth ${depth}).`;
