// The dashboard run: resolve every widget's SQL, execute up to eight at a
// time through query jobs with a per-widget cache in the knowledge base,
// record lineage, and finish each widget with its chart, axes and story.
// Everything outside (commands, clock, canvas, chat) comes in through
// `RunDeps`, so the run is driven by scripted answers in unit tests.

import { profileResult, type QueryResult } from '../charts/profile';
import { allowedTypes, settleType } from '../charts/rules';
import { KorvuQueryCancelledError } from '../lib/queryJob';
import { widgetEncoding } from '../ask/prompts';
import { textHashString } from '../lib/textHash';
import {
  comparableSql,
  dialectFor,
  failureSummary,
  missingQueriesNote,
  normaliseWidget,
  questionSpecSql,
  staleLinksNote,
  type Widget,
} from './document';
import type { ArgsOf, CommandCallWithArgs } from '../lib/bridge';

export const MAX_WORKERS = 8;
export const CACHE_TTL_SECONDS = 3600;
export const RUN_CANCELLED = 'Dashboard run cancelled';

export interface RunDeps {
  invoke: <T = unknown>(...call: CommandCallWithArgs) => Promise<T>;
  now(): number;
  random(): number;
  schemaText(): Promise<string>;
  /** The page-wide turn counter: read, and advanced for a run that brings no number. */
  counter(): number;
  bumpCounter(): number;
  lastSignature: { get(): string | null; set(s: string): void };
  runQuery(sql: string, shouldCancel?: () => boolean): Promise<QueryResult>;
  appendSystem(text: string): void;
  canvas: { show(widgets: Widget[]): void; update(widget: Widget): void; open(): void };
  log?: (message: string, error: unknown) => void;
}

export interface RunSummary {
  widgets: Widget[];
  totalMs: number;
  firstWidgetMs: number;
  cacheHits: number;
}

const isResult = (v: unknown): v is QueryResult =>
  typeof v === 'object' && v !== null && Array.isArray((v as QueryResult).columns) && Array.isArray((v as QueryResult).rows);
const errorText = (e: unknown) => (e instanceof Error ? e.message : typeof e === 'string' ? e : JSON.stringify(e));

/** The widget with its result: chart type settled against the result, axes and story. */
export function finishWidget(widget: Widget, result: QueryResult): Widget {
  const profile = profileResult(result);
  const allowed = allowedTypes(result, profile, false);
  const chartType = settleType(widget.chartType, allowed, result, profile);
  const columns = (result.columns ?? []).map(String);
  const metrics = (profile?.columns ?? []).filter((c) => c.role === 'metric').map((c) => c.name);
  const x = profile?.primaryDimension ?? columns[0] ?? null;
  let y = metrics.length > 0 ? metrics : columns.slice(1, 3);
  const withoutX = y.filter((c) => c !== x);
  if (withoutX.length > 0) y = withoutX;
  const rows = Array.isArray(result.rows) ? result.rows : [];
  let soWhat = '';
  if (rows.length === 1 && columns.length === 1) {
    const metric = metrics[0] ?? columns[0];
    soWhat = `Current ${metric} is ${String((rows[0] as unknown[])[0])}.`;
  } else if (profile?.isTimeseries) soWhat = 'Trend view selected to highlight change over time.';
  return {
    ...widget,
    queryResult: result,
    loading: false,
    error: null,
    chartType,
    axisSpec: { x, y },
    story: {
      whatItRepresents: `${widget.title} (${chartType})`,
      axes: widgetEncoding({ chartType, xAxis: x, yAxis: y }),
      soWhat,
      caveats: rows.length > 0 ? [] : ['No rows returned; story is based on schema/profile fallback.'],
    },
  };
}

async function resolveSql(w: Widget, dialect: string, deps: RunDeps): Promise<Widget> {
  try {
    if (w.question_spec) return { ...w, sql: questionSpecSql({ ...w.question_spec, dialect }) };
    if (w.saved_sql_lab_id && w.saved_sql_lab_id > 0) {
      const saved = await deps.invoke<{ sql_text?: unknown } | null>('sql_lab_get_saved_query', { id: w.saved_sql_lab_id });
      const sql = typeof saved?.sql_text === 'string' ? saved.sql_text.trim() : '';
      if (!sql) throw new Error(`Saved SQL #${w.saved_sql_lab_id} not found`);
      const stale = comparableSql(w.sql ?? '') !== comparableSql(sql);
      return { ...w, sql, ...(stale ? { stale_sql_link: true } : {}) };
    }
    return { ...w, sql: (w.sql ?? '').trim() };
  } catch (e) {
    return { ...w, sql: '', error: `Resolve failed: ${errorText(e)}` };
  }
}

type Log = (message: string, error: unknown) => void;
type Lineage = (args: ArgsOf<'record_lineage_event'>) => Promise<unknown>;

/** What every widget of one run shares while it executes. */
interface RunContext {
  deps: RunDeps;
  log: Log;
  run: number;
  schema: string;
  signature: string;
  shouldCancel?: () => boolean;
  lineage: Lineage;
  /** Cache stores and lineage records still being written. */
  bookkeeping: Promise<unknown>[];
}

/** The schema SQL is checked against and its signature; a changed signature drops the old signature's cached results. */
async function schemaForRun(deps: RunDeps, log: Log): Promise<{ schema: string; signature: string }> {
  let schema = '';
  let signature = 'schema_unknown';
  try {
    schema = await deps.schemaText();
    signature = textHashString(schema);
  } catch (e) {
    log('schema read failed', e);
  }
  const previous = deps.lastSignature.get();
  if (previous && previous !== signature) {
    await deps.invoke('clear_dashboard_widget_result_cache', { schemaSignature: previous }).catch((e) => log('cache clear failed', e));
  }
  deps.lastSignature.set(signature);
  return { schema, signature };
}

/** The run's widgets with their SQL resolved and a lineage id each, loading unless resolving failed. */
async function prepareWidgets(input: readonly unknown[], deps: RunDeps, schema: string, run: number, runLineage: string, stamp: () => string): Promise<Widget[]> {
  const dialect = dialectFor(schema);
  const normalised = input.map((w, i) => normaliseWidget(w, i, deps.now(), () => deps.random()));
  const resolved = await Promise.all(normalised.map((w) => resolveSql(w, dialect, deps)));
  for (const note of [missingQueriesNote(resolved), staleLinksNote(resolved)]) if (note) deps.appendSystem(note);

  return resolved.map((w) => {
    const h = textHashString(w.sql || w.error || w.id);
    return {
      ...w,
      lineageId: w.lineageId || `widget_${stamp()}_${textHashString(`${run}_${w.id}_${h}`, 36)}`,
      parentLineageId: w.parentLineageId || runLineage,
      loading: !w.error,
    };
  });
}

// The cache store and the lineage record of a widget go on while the next
// widget runs: the card shows its answer without waiting two more round
// trips, and the run ends once all of them are written.
async function executeOne(ctx: RunContext, w: Widget): Promise<{ result: QueryResult; hit: boolean }> {
  const { deps, signature, schema } = ctx;
  if (!w.sql) throw new Error('Empty SQL after resolve');
  const sqlHash = textHashString(w.sql.trim().toLowerCase());
  // The cache is looked up while the plan is checked (one round trip less
  // per widget); what it holds is used only once the SQL passed.
  const cached = deps
    .invoke<{ result_json?: unknown } | null>('get_dashboard_widget_result_cache', { widgetId: w.id, sqlHash, schemaSignature: signature })
    .then((hit) => {
      if (typeof hit?.result_json !== 'string') return null;
      const value = JSON.parse(hit.result_json) as unknown;
      // Only a result with its columns and rows can be drawn; anything else stored under the key is a miss.
      return isResult(value) ? value : null;
    })
    // a failed or unreadable look-up is a miss
    .catch(() => null);
  if (schema) {
    const v = await deps.invoke<{ valid?: unknown; error_code?: unknown; user_hint?: unknown } | null>('validate_sql_plan', { sql: w.sql, schema });
    if (v?.valid !== true) {
      const code = typeof v?.error_code === 'string' && v.error_code ? v.error_code : 'invalid_sql';
      const hint = typeof v?.user_hint === 'string' && v.user_hint ? v.user_hint : 'SQL did not pass safety checks';
      throw new Error(`${code}: ${hint}`);
    }
  }
  const hit = await cached;
  if (hit) return { result: hit, hit: true };
  const result = await deps.runQuery(w.sql, ctx.shouldCancel);
  ctx.bookkeeping.push(
    deps
      .invoke('upsert_dashboard_widget_result_cache', { widgetId: w.id, sqlHash, schemaSignature: signature, resultJson: JSON.stringify(result), ttlSeconds: CACHE_TTL_SECONDS })
      .catch((e) => ctx.log('cache store failed', e)),
  );
  return { result, hit: false };
}

function recordExecuted(ctx: RunContext, w: Widget, result: QueryResult, hit: boolean) {
  ctx.bookkeeping.push(ctx.lineage({
    lineageId: w.lineageId!, // set for every widget before the run
    parentLineageId: w.parentLineageId,
    runId: String(ctx.run),
    stage: 'query_executed',
    artifactType: 'dashboard_widget',
    artifactId: w.id,
    payloadJson: JSON.stringify({
      sql_hash: textHashString(w.sql.trim().toLowerCase()),
      sql: w.sql,
      schema_signature: ctx.signature,
      chart_type: w.chartType,
      source_table: w.sourceTable ?? null,
      row_count: typeof result.row_count === 'number' ? result.row_count : (result.rows ?? []).length,
      cache_hit: hit,
    }),
  }));
}

function recordFailed(ctx: RunContext, w: Widget, error: string) {
  ctx.bookkeeping.push(ctx.lineage({
    lineageId: w.lineageId!, // set for every widget before the run
    parentLineageId: w.parentLineageId,
    runId: String(ctx.run),
    stage: 'query_failed',
    artifactType: 'dashboard_widget',
    artifactId: w.id,
    payloadJson: JSON.stringify({ sql: w.sql, schema_signature: ctx.signature, chart_type: w.chartType, error }),
  }));
}

/** Runs the loading widgets on up to MAX_WORKERS workers; `put` shows each finished one. */
async function executeAll(ctx: RunContext, widgets: Widget[], put: (i: number, w: Widget) => void, started: number) {
  let next = 0;
  let cacheHits = 0;
  let firstMs: number | null = null;
  let cancelled = false;

  const worker = async () => {
    while (!cancelled) {
      if (ctx.shouldCancel?.()) {
        cancelled = true;
        throw new KorvuQueryCancelledError(RUN_CANCELLED);
      }
      const i = next++;
      if (i >= widgets.length) return;
      const w = widgets[i];
      if (w.error) continue;
      try {
        const { result, hit } = await executeOne(ctx, w);
        if (hit) cacheHits++;
        if (firstMs === null) firstMs = ctx.deps.now() - started;
        put(i, finishWidget(w, result));
        recordExecuted(ctx, w, result, hit);
      } catch (e) {
        if (e instanceof KorvuQueryCancelledError) {
          cancelled = true;
          throw new KorvuQueryCancelledError(RUN_CANCELLED);
        }
        const error = errorText(e);
        put(i, { ...w, loading: false, error });
        recordFailed(ctx, w, error);
      }
    }
  };

  const count = Math.max(1, Math.min(MAX_WORKERS, widgets.length));
  try {
    await Promise.all(Array.from({ length: count }, () => worker()));
  } finally {
    await Promise.all(ctx.bookkeeping);
  }
  return { cacheHits, firstMs };
}

export async function runDashboard(input: readonly unknown[], deps: RunDeps, runNumber?: number, shouldCancel?: () => boolean): Promise<RunSummary> {
  const log = deps.log ?? ((m, e) => console.warn(`[dashboard] ${m}`, e));
  const run = runNumber ?? deps.bumpCounter();
  const stamp = () => deps.now().toString(36);
  const runLineage = `dashboard_run_${stamp()}_${textHashString(`run_${run}`, 36)}`;
  const started = deps.now();
  const isLatest = () => deps.counter() === run;

  const { schema, signature } = await schemaForRun(deps, log);
  const widgets = await prepareWidgets(input, deps, schema, run, runLineage, stamp);

  const lineage: Lineage = (args) => deps.invoke('record_lineage_event', args).catch((e) => log('lineage event failed', e));
  // Written while the canvas opens and the widgets start, like every other
  // record of the run: the run ends once it is written.
  const bookkeeping: Promise<unknown>[] = [];
  bookkeeping.push(lineage({
    lineageId: runLineage,
    parentLineageId: null,
    runId: String(run),
    stage: 'dashboard_run_started',
    artifactType: 'dashboard_run',
    artifactId: String(run),
    payloadJson: JSON.stringify({ widget_count: widgets.length, schema_signature: signature }),
  }));
  deps.canvas.show(widgets.map((w) => ({ ...w })));
  deps.canvas.open();

  const put = (i: number, w: Widget) => {
    widgets[i] = w;
    if (isLatest()) deps.canvas.update(w);
  };
  const ctx: RunContext = { deps, log, run, schema, signature, shouldCancel, lineage, bookkeeping };
  const { cacheHits, firstMs } = await executeAll(ctx, widgets, put, started);
  const summary = failureSummary(widgets);
  if (summary) deps.appendSystem(summary);
  const totalMs = deps.now() - started;
  return { widgets, totalMs, firstWidgetMs: firstMs ?? totalMs, cacheHits };
}
