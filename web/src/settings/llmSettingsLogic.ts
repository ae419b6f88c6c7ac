// The LLM settings form's rules, kept pure: the page's defaults, the two
// wordings of the form, number fields, the model list, the budget and usage
// lines, and the model fetch that waits for typing to settle.
import type { CommandCallWithArgs } from '../lib/bridge';

export type LlmProvider = 'ollama' | 'local_embedded' | 'openai' | 'anthropic' | 'gemini';
export type FormVariant = 'dialog' | 'view';

/** The configuration as the page holds and sends it: members it does not know are sent back unchanged. */
export interface LlmConfig {
  provider: string;
  base_url: string;
  model: string;
  api_key: string;
  daily_budget_usd: number;
  budget_alert_threshold: number;
  per_query_max_tokens: number;
  per_session_max_calls: number;
  enforce_budget_hard_limit: boolean;
  enable_prompt_cache: boolean;
  prompt_cache_ttl_seconds: number;
  enable_context_reuse: boolean;
  context_reuse_ttl_seconds: number;
  context_reuse_max_messages: number;
  /** Off: every call uses `model`; on: the core picks a model per call. */
  enable_model_routing: boolean;
  [other: string]: unknown;
}

export const OLLAMA_DEFAULT_URL = 'http://localhost:11434';

export const DEFAULT_LLM_CONFIG: LlmConfig = {
  provider: 'ollama',
  base_url: OLLAMA_DEFAULT_URL,
  model: 'llama3',
  api_key: '',
  daily_budget_usd: 10,
  budget_alert_threshold: 0.8,
  per_query_max_tokens: 16000,
  per_session_max_calls: 100,
  enforce_budget_hard_limit: false,
  enable_prompt_cache: true,
  prompt_cache_ttl_seconds: 300,
  enable_context_reuse: true,
  context_reuse_ttl_seconds: 1800,
  context_reuse_max_messages: 12,
  enable_model_routing: false,
};

/** The answer of `get_llm_config` over the defaults: every member it holds is kept as it came. */
export function configFromAnswer(answer: unknown): LlmConfig {
  if (!answer || typeof answer !== 'object' || Array.isArray(answer)) return { ...DEFAULT_LLM_CONFIG };
  return { ...DEFAULT_LLM_CONFIG, ...(answer as Record<string, unknown>) } as LlmConfig;
}

export const LOCAL_UNAVAILABLE_CAPTION = 'Not available in this build — no local model runtime';

export function providerOptions(variant: FormVariant): Array<{ value: LlmProvider; label: string }> {
  return [
    { value: 'ollama', label: 'Ollama (Local Service)' },
    { value: 'local_embedded', label: variant === 'dialog' ? 'Embedded Inference (GGUF App Sandboxed)' : 'Embedded Inference (GGUF)' },
    { value: 'openai', label: 'OpenAI (ChatGPT)' },
    { value: 'anthropic', label: 'Anthropic (Claude)' },
    { value: 'gemini', label: 'Google Gemini' },
  ];
}

export const CLOUD_PROVIDERS: ReadonlySet<string> = new Set(['openai', 'anthropic', 'gemini']);

/** A number field's value: emptied counts as 0, the alert threshold as 0.8. */
export function numberField(text: string, field: 'budget_alert_threshold' | 'other'): number {
  if (text.trim() === '') return field === 'budget_alert_threshold' ? 0.8 : 0;
  const n = Number(text);
  return Number.isFinite(n) ? n : field === 'budget_alert_threshold' ? 0.8 : 0;
}

/** A fresh, non-empty model list that lacks the current model moves it to the list's first entry. */
export function modelAfterList(current: string, models: readonly string[]): string {
  if (models.length === 0 || models.includes(current)) return current;
  return models[0];
}

/** The model names of a `fetch_available_models` answer (names, or records with a name). */
export function modelNames(answer: unknown): string[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .map((m) => (typeof m === 'string' ? m : m && typeof m === 'object' ? ((m as { name?: unknown; id?: unknown }).name ?? (m as { id?: unknown }).id) : null))
    .filter((m): m is string => typeof m === 'string' && m !== '');
}

export interface BudgetStatus {
  daily_budget_usd?: number;
  per_session_max_calls?: number;
  today_estimated_cost_usd?: number;
  session_calls?: number;
  hard_limit_reached?: boolean;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function budgetLine(s: BudgetStatus, variant: FormVariant): string {
  const sep = variant === 'dialog' ? ' | ' : ' · ';
  return `Today: $${num(s.today_estimated_cost_usd).toFixed(4)} / $${num(s.daily_budget_usd).toFixed(2)}${sep}Session calls: ${num(s.session_calls)}/${num(s.per_session_max_calls)}`;
}

export function hardLimitText(variant: FormVariant): string {
  return variant === 'dialog' ? 'Hard budget cap is currently reached. Increase limits or disable hard caps to continue.' : 'Hard limit reached.';
}

export interface UsageStats {
  total_calls?: number;
  successful_calls?: number;
  failed_calls?: number;
  prompt_tokens?: number;
  completion_tokens?: number;
  estimated_cost_usd?: number;
  avg_latency_ms?: number;
  decomposition_cache_hits_total?: number;
  by_model?: Array<{ provider?: string; model?: string; calls?: number; estimated_cost_usd?: number }>;
}

export function usageLines(u: UsageStats, variant: FormVariant): string[] {
  const tokens = num(u.prompt_tokens) + num(u.completion_tokens);
  const cost = num(u.estimated_cost_usd).toFixed(4);
  const ms = Math.round(num(u.avg_latency_ms));
  const hits = num(u.decomposition_cache_hits_total);
  const lines =
    variant === 'dialog'
      ? [
          `Calls: ${num(u.total_calls)} | Success: ${num(u.successful_calls)} | Failures: ${num(u.failed_calls)}`,
          `Tokens: ${tokens} | Estimated cost: $${cost}`,
          `Avg latency: ${ms} ms | Decomposition cache hits: ${hits}`,
        ]
      : [
          `Calls: ${num(u.total_calls)} · Successes: ${num(u.successful_calls)} · Failures: ${num(u.failed_calls)}`,
          `Tokens: ${tokens.toLocaleString('en-US')} · Est. cost: $${cost}`,
          `Avg latency: ${ms} ms · Cache hits: ${hits}`,
        ];
  for (const m of (Array.isArray(u.by_model) ? u.by_model : []).slice(0, 3)) {
    const c = num(m.estimated_cost_usd).toFixed(4);
    lines.push(variant === 'dialog' ? `${m.provider ?? ''}/${m.model ?? ''}: ${num(m.calls)} calls, $${c}` : `${m.provider ?? ''}/${m.model ?? ''}: ${num(m.calls)} calls · $${c}`);
  }
  return lines;
}

export const MODEL_FETCH_DELAY_MS = 400;

/** The members whose change asks the provider for its models again. */
export const modelFetchKey = (c: Pick<LlmConfig, 'provider' | 'base_url' | 'api_key'>) => JSON.stringify([c.provider, c.base_url, c.api_key]);

/**
 * Asks for the model list 400 ms after the last change, so a key typed one
 * character at a time is not sent out in pieces; an answer to an older
 * request than the newest is dropped.
 */
export class ModelFetcher {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;

  constructor(
    private readonly fetch: (config: LlmConfig) => Promise<unknown>,
    private readonly onModels: (models: string[]) => void,
    // Wrapped: a browser's timer functions refuse to be called as this object's methods.
    private readonly schedule: (fn: () => void, ms: number) => ReturnType<typeof setTimeout> = (fn, ms) => setTimeout(fn, ms),
    private readonly unschedule: (t: ReturnType<typeof setTimeout>) => void = (t) => clearTimeout(t),
  ) {}

  request(config: LlmConfig, delay = MODEL_FETCH_DELAY_MS): void {
    this.cancel();
    const generation = ++this.generation;
    const run = () => {
      this.timer = null;
      this.fetch(config).then(
        (answer) => {
          if (generation === this.generation) this.onModels(modelNames(answer));
        },
        (e) => {
          // A failed fetch leaves the previous list.
          if (generation === this.generation) console.warn('Failed to fetch models', e);
        },
      );
    };
    if (delay <= 0) run();
    else this.timer = this.schedule(run, delay);
  }

  cancel(): void {
    if (this.timer !== null) this.unschedule(this.timer);
    this.timer = null;
    this.generation += 1;
  }
}

type InvokeFn = (...call: CommandCallWithArgs) => Promise<unknown>;

function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return JSON.stringify(e ?? null);
}

/** The provider's own words from a test answer (a text, or a record with a message). */
export function answerText(answer: unknown): string {
  if (typeof answer === 'string') return answer;
  if (answer && typeof answer === 'object') {
    const m = (answer as { message?: unknown }).message;
    if (typeof m === 'string') return m;
  }
  return JSON.stringify(answer ?? null);
}

export type FormMessage = { kind: 'success' | 'error'; text: string };

/** Stores the whole configuration; a failure is the command's text. */
export async function saveConfig(invoke: InvokeFn, config: LlmConfig): Promise<FormMessage | null> {
  try {
    await invoke('update_llm_config', { newConfig: config });
    return null;
  } catch (e) {
    return { kind: 'error', text: failureText(e) };
  }
}

/** Tests what the form shows, not what was stored before: the configuration is saved first. */
export async function testConnection(invoke: InvokeFn, config: LlmConfig): Promise<FormMessage> {
  const saved = await saveConfig(invoke, config);
  if (saved) return saved;
  try {
    return { kind: 'success', text: answerText(await invoke('test_llm_connection', {})) };
  } catch (e) {
    return { kind: 'error', text: failureText(e) };
  }
}
