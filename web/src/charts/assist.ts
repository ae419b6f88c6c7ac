// Chart choice for a new Ask result, and the optional LLM assist that may
// replace the default type with one the model picks.

import { allowedTypes, type AllowedTypes } from './rules';
import { canonicalType } from './registry';
import { resultSignature, type QueryResult, type ResultProfile } from './profile';
import { type CommandCallWithArgs } from '../lib/bridge';

const CHART_PROMPT_TYPES =
  'line, bar, area, pie, doughnut, scatter, heatmap, table, horizontal-bar, time-series-line, forecast-band, parallel, treemap, boxplot, radar, funnel, gauge, stacked-bar, stacked-area, column, map';

/** The system message in front of the chart-type prompt when the in-page model answers it. */
export const CHART_TYPE_SYSTEM = 'Output only one line [CHART_TYPE: id].';

/** The one user message that asks a model for a chart type. */
export function chartTypePrompt(result: QueryResult, profile: ResultProfile | null): string {
  const rows = Array.isArray(result.rows) ? result.rows : [];
  const rowCount = profile?.rowCount ?? rows.length;
  const colCount = profile?.columnCount ?? result.columns.length;
  return [
    'Pick the best chart for this query result.',
    `Columns: ${result.columns.join(', ')}`,
    `rows=${rowCount}, cols=${colCount}, timeseries=${profile?.isTimeseries ? 'true' : 'false'}`,
    `Sample rows (JSON): ${JSON.stringify(rows.slice(0, 10))}`,
    'Reply with exactly one line: [CHART_TYPE: canonical_id]',
    `Use one of: ${CHART_PROMPT_TYPES}. No other text.`,
  ].join('\n');
}

export const CHART_TAG = /\[CHART_TYPE:\s*([a-zA-Z0-9-]+)\]/i;

/** The canonical type of the first chart tag in a reply, or null without one. */
export function parseChartTag(reply: unknown): string | null {
  if (typeof reply !== 'string') return null;
  const m = CHART_TAG.exec(reply);
  return m ? canonicalType(m[1]) : null;
}

/** A model running inside the web view, when there is one. */
export interface InPageEngine {
  ready: boolean;
  complete(system: string, user: string, options: { maxTokens: number; temperature: number }): Promise<string>;
}

export interface AssistDeps {
  invoke(...call: CommandCallWithArgs): Promise<unknown>;
  engine?: InPageEngine | null;
}

export interface AssistRequest {
  result: QueryResult;
  profile: ResultProfile | null;
  allowed: AllowedTypes;
  smartChartAiAssist: boolean;
  analysisMode?: string | null;
  schemaText?: string | null;
}

export interface AssistOutcome {
  type: string | null;
  /** Why the assist gave no type, when that is worth showing (never an error). */
  note: string | null;
}

export const ASSIST_NOT_CONFIGURED = 'AI chart assist is not configured: no LLM service is available in this build.';

const isMissingCommand = (e: unknown) => /^Command \S+ not found/.test(e instanceof Error ? e.message : String(e));

function replyText(answer: unknown): string | null {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object') {
    for (const key of ['text', 'content', 'sql', 'response']) {
      const v = (answer as Record<string, unknown>)[key];
      if (typeof v === 'string') return v;
    }
  }
  return null;
}

/**
 * The LLM assist. It keeps the type it chose per result signature until the
 * mounted data changes; any failure simply leaves the default type.
 */
export class ChartAssist {
  private readonly chosen = new Map<string, string>();

  /** Forget earlier picks; called when the mounted path or table list changes. */
  reset(): void {
    this.chosen.clear();
  }

  async pick(req: AssistRequest, deps: AssistDeps): Promise<AssistOutcome> {
    const none = (note: string | null = null): AssistOutcome => ({ type: null, note });
    const mode = req.analysisMode ?? '';
    if (!req.smartChartAiAssist && mode !== 'advanced_sql' && mode !== 'ml_analytics') return none();
    if (!Array.isArray(req.result.rows) || req.result.rows.length === 0) return none();
    const signature = resultSignature(req.result);
    const known = this.chosen.get(signature);
    if (known) return { type: known, note: null };
    try {
      const config = (await deps.invoke('get_llm_config', {})) as { provider?: unknown } | null;
      const provider = typeof config?.provider === 'string' && config.provider !== '' ? config.provider : 'local_embedded';
      const prompt = chartTypePrompt(req.result, req.profile);
      let reply: string | null;
      if (provider === 'local_embedded') {
        if (!deps.engine?.ready) return none();
        reply = await deps.engine.complete(CHART_TYPE_SYSTEM, prompt, { maxTokens: 60, temperature: 0.1 });
      } else {
        reply = replyText(
          await deps.invoke('generate_sql', {
            messages: [{ role: 'user', content: prompt }],
            schema: req.schemaText ?? '',
            compactSchema: true,
            analysisMode: 'basic_sql',
          }),
        );
      }
      const type = parseChartTag(reply);
      if (!type || !req.allowed.allowed.includes(type)) return none();
      this.chosen.set(signature, type);
      return { type, note: null };
    } catch (e) {
      return none(isMissingCommand(e) ? ASSIST_NOT_CONFIGURED : null);
    }
  }
}

export interface ChoiceHooks {
  hasForecast: boolean;
  setType(type: string): void;
  /** Starts the assist for the new result; resolves to a type or null. */
  assist?: (allowed: AllowedTypes) => Promise<string | null>;
}

/**
 * Chart choice for the Ask result: a type the Ask turn asked to keep wins;
 * otherwise a new result gets its default type, then the assist's type if it
 * answers while the result is still current.
 */
export class ChartChooser {
  private currentSignature: string | null = null;
  private kept: { signature: string; type: string } | null = null;

  get current(): string | null {
    return this.currentSignature;
  }

  keepTypeFor(result: QueryResult, type: string): void {
    this.kept = { signature: resultSignature(result), type: canonicalType(type) };
  }

  async onResult(result: QueryResult, profile: ResultProfile | null, hooks: ChoiceHooks): Promise<void> {
    if (!Array.isArray(result.rows) || result.rows.length === 0) return;
    const signature = resultSignature(result);
    if (this.kept && this.kept.signature === signature) {
      hooks.setType(this.kept.type);
      this.kept = null;
      this.currentSignature = signature;
      return;
    }
    if (signature === this.currentSignature) return;
    this.currentSignature = signature;
    const allowed = allowedTypes(result, profile, hooks.hasForecast);
    hooks.setType(allowed.defaultType);
    if (!hooks.assist) return;
    let picked: string | null = null;
    try {
      picked = await hooks.assist(allowed);
    } catch {
      picked = null;
    }
    if (picked && this.currentSignature === signature) hooks.setType(picked);
  }
}
