// Every text the page itself puts in front of a model: the directives that
// steer planning and generation, the output contract, the grounding texts,
// the deterministic fallback query and the small prose prompts. The core
// writes its own prompts; these are only what the page adds. All pure.

export type AnalysisMode = 'auto' | 'basic_sql' | 'advanced_sql' | 'ml_analytics';
import { type CommandCallWithArgs } from '../lib/bridge';

export interface CatalogTarget {
  datasetId: string;
  name?: string | null;
  layer?: string | null;
  sinkUri?: string | null;
}

const PLANNER_DIRECTIVES: Record<string, string> = {
  basic_sql: 'User selected BASIC SQL mode. Prefer straightforward SQL BI lane and avoid decomposition unless absolutely required.',
  advanced_sql:
    'User selected ADVANCED SQL mode. Prefer SQL BI lane with rich SQL patterns (CTEs, window/rank functions, nested subqueries) where they improve correctness and explainability.',
  ml_analytics: 'User selected ML ANALYTICS mode. Prefer advanced/forecast lanes and prepare outputs suitable for downstream ML/statistical analysis.',
};

const GENERATION_DIRECTIVES: Record<string, string> = {
  basic_sql: 'Generation mode: BASIC SQL. Produce clear, simple SQL with minimal nesting and avoid unnecessary advanced constructs.',
  advanced_sql:
    'Generation mode: ADVANCED SQL. Prefer robust SQL with CTEs, window/rank functions, and subqueries where appropriate. Optimize for analytical correctness, not minimal complexity.',
  ml_analytics:
    'Generation mode: ML ANALYTICS. Shape SQL for feature-rich analysis (time windows, cohorts, ranking, trend-ready outputs) and compatibility with forecasting/statistical steps.',
};

/** The directive that follows "Planner mode directive: ", or null in "auto" (and any unknown mode). */
export function plannerModeDirective(mode: string): string | null {
  return Object.hasOwn(PLANNER_DIRECTIVES, mode) ? PLANNER_DIRECTIVES[mode] : null;
}

/** The generation system message of a mode, or null when the mode sends none. */
export function generationDirective(mode: string): string | null {
  return Object.hasOwn(GENERATION_DIRECTIVES, mode) ? GENERATION_DIRECTIVES[mode] : null;
}

export const CANONICAL_CHART_IDS =
  'bar, line, area, column, pie, doughnut, scatter, heatmap, table, horizontal-bar, time-series-line, forecast-band, parallel, treemap, boxplot, radar, funnel, gauge, stacked-bar, stacked-area, map';

export const OUTPUT_CONTRACT = [
  'Output contract:',
  '- Return SQL in fenced blocks: ```sql ... ```.',
  '- Always add one chart tag per SQL block as [CHART_TYPE: canonical_id].',
  '- If and only if the user explicitly asks for a dashboard or multiple charts, return 5-6 distinct query blocks.',
  '- For dashboard output, format each block as: [TITLE: short title] then ```sql ... ``` then [CHART_TYPE: canonical_id].',
  `- Canonical chart ids include: ${CANONICAL_CHART_IDS}.`,
  '- Use only table/column names present in schema. Never invent identifiers.',
  '- If unsure, use [CHART_TYPE: table].',
].join('\n');

/**
 * Where the agent should ground itself. The lineage hint has no source in the
 * core yet; a caller that finds one passes it and it follows after a blank.
 */
export function catalogGroundingDirective(target: CatalogTarget | null | undefined, lineageHint?: string | null): string {
  if (!target) {
    return 'Agent catalog grounding: no catalog dataset currently selected. Prefer stable table names from current schema and avoid ad hoc connection switching.';
  }
  const text = `Agent catalog grounding: default to catalog dataset ID ${target.datasetId} (name=${target.name ?? ''}, layer=${target.layer ?? ''}, sink_uri=${target.sinkUri ?? ''}). Use catalog IDs in reasoning and avoid ad hoc connection switching.`;
  return lineageHint ? `${text} ${lineageHint}` : text;
}

/** The agent-run goal's head: the target's identifier, the question, and the target's name on a line of its own. */
export function agentGoalHead(question: string, target: CatalogTarget | null | undefined): string {
  if (!target) return question;
  return `[CATALOG_TARGET_ID:${target.datasetId}] ${question}\nCatalog target name: ${target.name ?? ''}`;
}

/** The decomposition goal: the question, with the target's identifier in front when there is one. */
export function decompositionGoal(question: string, target: CatalogTarget | null | undefined): string {
  return target ? `[CATALOG_TARGET_ID:${target.datasetId}] ${question}` : question;
}

export const DASHBOARD_TOOLS_DIRECTIVE = [
  'Phase 4 outcome tools (read/low-risk unless noted):',
  '- layout.snapshot — read approved layout snapshots by snapshot_id.',
  '- chart.recommend — deterministic encodings from schema_json + goal.',
  '- dashboard.draft — version-2 dashboard JSON scaffold (read).',
  '- dashboard.auto — enqueues dashboard_spec unified proposal (approval required).',
  '- narrate.caption — structured sentences with evidenceIds placeholders.',
  '- citation.bind — merge citation binding rows.',
  '- publish.embed_bundle — enqueues publish_embed proposal (approval required).',
  '- lake.provision — enqueues lake_provision proposal (approval required).',
  'Prefer these tools over ad-hoc JSON when the user asks for dashboards, publishing, or citations.',
].join('\n');

const MAX_SUMMARY_TABLES = 12;
const MAX_SUMMARY_COLUMNS = 16;

function parseJson(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

const textOr = (v: unknown, fallback: string) => (typeof v === 'string' && v !== '' ? v : fallback);

/** The short table and column listing that keeps a model to known identifiers. */
export function schemaSummary(schemaText: string): string {
  const parsed = parseJson(schemaText);
  if (!parsed.ok) return 'Schema grounding: schema JSON could not be parsed; use only identifiers explicitly provided in schema text.';
  const schema = parsed.value as { engine_kind?: unknown; tables?: unknown } | null;
  const tables = schema && typeof schema === 'object' && Array.isArray(schema.tables) ? schema.tables : [];
  if (tables.length === 0) return 'Schema grounding: no parsed table metadata was found. Use only identifiers visible in provided schema JSON.';
  const lines = [`Schema grounding (engine=${textOr(schema!.engine_kind, 'unknown')}): use only these known tables/columns unless explicitly present in schema JSON.`];
  for (const table of tables.slice(0, MAX_SUMMARY_TABLES)) {
    const t = (table && typeof table === 'object' ? table : {}) as { name?: unknown; columns?: unknown };
    const columns = Array.isArray(t.columns) ? t.columns.slice(0, MAX_SUMMARY_COLUMNS) : [];
    const names = columns.map((c) => textOr(c && typeof c === 'object' ? (c as { name?: unknown }).name : undefined, 'unknown_col'));
    lines.push(`- ${textOr(t.name, 'unknown_table')}: ${names.length > 0 ? names.join(', ') : '(no columns)'}`);
  }
  return lines.join('\n');
}

/**
 * The schema grounding directive: the core's retrieved context when it has
 * both parts, else the summary of the whole schema. A failing retrieval is
 * never shown; the summary stands in for it. The retrieved context names its
 * tables and the rule line only: the prompt it joins carries that schema
 * already, and a second listing of the same columns only costs tokens.
 */
export async function schemaGroundingDirective(
  schemaText: string,
  question: string,
  invoke: (...call: CommandCallWithArgs) => Promise<unknown>,
): Promise<string> {
  try {
    const answer = (await invoke('retrieve_schema_context', { schema: schemaText, question })) as { summary?: unknown; schema_json?: unknown } | null;
    if (answer && typeof answer.summary === 'string' && answer.summary && typeof answer.schema_json === 'string' && answer.schema_json) {
      return `${answer.summary}\n${schemaSummary(answer.schema_json).split('\n')[0]}`;
    }
  } catch {
    // the summary of the full schema below
  }
  return schemaSummary(schemaText);
}

/** A query that reads the first named table, for answers that came back without SQL; null without one. */
export function fallbackQuery(schemaText: string, mode: string): string | null {
  const parsed = parseJson(schemaText);
  if (!parsed.ok) return null;
  const tables = (parsed.value as { tables?: unknown } | null)?.tables;
  if (!Array.isArray(tables)) return null;
  const first = tables.find((t) => t && typeof t === 'object' && typeof (t as { name?: unknown }).name === 'string' && (t as { name: string }).name !== '') as
    | { name: string }
    | undefined;
  if (!first) return null;
  const quoted = `"${first.name.replace(/"/g, '""')}"`;
  if (mode === 'advanced_sql' || mode === 'ml_analytics') return `WITH base AS (SELECT * FROM ${quoted} LIMIT 500) SELECT * FROM base LIMIT 200`;
  return `SELECT * FROM ${quoted} LIMIT 200`;
}

export interface WidgetForPrompt {
  title: string;
  chartType?: string | null;
  xAxis?: string | null;
  yAxis?: string[] | null;
  result?: { rows?: unknown[]; row_count?: number | null } | null;
}

/** How a widget maps its columns, in the words of the insight prompt and the widget's story. */
export function widgetEncoding(widget: Pick<WidgetForPrompt, 'chartType' | 'xAxis' | 'yAxis'>): string {
  const type = widget.chartType || 'bar';
  const x = widget.xAxis || null;
  const ys = (widget.yAxis ?? []).filter((y) => y && y !== x);
  if (type === 'pie' || type === 'doughnut' || type === 'funnel' || type === 'gauge') {
    return `Category=${x ?? '—'} • Value=${ys[0] ?? '—'}`;
  }
  if (type === 'sankey' || type === 'graph') return 'Flow: source → target • value (edge list)';
  return `X=${x ?? '—'} • Y=${ys.length > 0 ? ys.join(', ') : '—'}`;
}

const sampleRows = (w: WidgetForPrompt, n: number) => JSON.stringify((Array.isArray(w.result?.rows) ? w.result!.rows : []).slice(0, n));

/** The widget's Explain prompt. */
export function widgetInsightPrompt(widget: WidgetForPrompt): string {
  return [
    'You are a business intelligence analyst.',
    '',
    `Widget title: ${widget.title}`,
    `Chart type: ${widget.chartType || 'bar'}`,
    `Data encoding: ${widgetEncoding(widget)}`,
    '',
    `Data sample (JSON rows): ${sampleRows(widget, 15)}`,
    '',
    'Write 3 concise sentences:',
    '1) What this chart represents (grounded in the data encoding above).',
    '2) The most important pattern visible in the sample.',
    '3) One practical follow-up question or drilldown.',
    'Avoid hype; do not invent metrics not present in the data sample.',
  ].join('\n');
}

/** The PDF report's annotation prompt for one widget. */
export function reportAnnotationPrompt(widget: WidgetForPrompt): string {
  const rows = Array.isArray(widget.result?.rows) ? widget.result!.rows : [];
  const count = typeof widget.result?.row_count === 'number' ? widget.result.row_count : rows.length;
  return [
    'You are a business intelligence analyst writing executive report annotations.',
    `Widget Title: ${widget.title}`,
    `Data Sample: ${sampleRows(widget, 20)}`,
    `Row Count: ${count}`,
    '',
    'Write 2 concise sentences. Avoid markdown, bullets, and headings. Focus on factual trends, important magnitudes, and one practical takeaway.',
  ].join('\n');
}

// Feedback the turn appends to the attempt history between attempts.
export const feedback = {
  localValidation: (reason: string) =>
    `The previous SQL response failed validation: ${reason}. Return a corrected response with at least one fenced sql block that only uses tables/columns present in the provided schema.`,
  localGuardrails: (error: string) => `Previous response failed guardrails (${error}). Return only one fenced sql block using known tables/columns.`,
  dashboardTooFew:
    'You returned less than 2 SQL blocks for a dashboard request. Return 5-6 dashboard widgets with [TITLE], fenced SQL, and [CHART_TYPE] for each.',
  noSql: 'Return one executable fenced SQL block and one [CHART_TYPE: ...] tag. No narrative-only output.',
  executionError: (error: string) => `Error executing query: ${error}\nPlease fix the SQL query and try again.`,
  dashboardFailures: (failures: ReadonlyArray<{ sql: string; error: string }>) =>
    `These dashboard queries failed:\n${failures.map((f) => `Query: ${f.sql}\nError: ${f.error}`).join('\n\n')}\nPlease fix them and return the full dashboard layout again.`,
};
