// One Ask turn: from the question to an answer, a chart or a failure. The
// turn decides where the question goes, has the core (or the in-page model)
// write SQL, checks and runs it, and keeps the chat and the Plan section
// informed. Everything it touches outside itself (commands, events, clock,
// randomness, the shell's state) comes in through `AskTurnEnv`, so every
// branch runs in unit tests on scripted command answers.

import { generateSqlStream, type SqlChunk } from '../lib/bridge/sqlStream';
import { profileResult, type QueryResult } from '../charts/profile';
import { canonicalType } from '../charts/registry';
import { allowedTypes, settleType, suggestChart, typeNamedInQuestion } from '../charts/rules';
import type { ChatCitation, ChatMessage } from '../lib/appTypes';
import type { AskTurnState } from './askTurn';
import { isAskTurnBusy } from './askTurn';
import type { AskTurnOps } from './askTurnStore';
import type { AnalysisPlan } from './outcomeSpec';
import { cutChars } from './outcomeSpec';
import {
  agentGoalHead,
  catalogGroundingDirective,
  DASHBOARD_TOOLS_DIRECTIVE,
  decompositionGoal,
  feedback,
  generationDirective,
  OUTPUT_CONTRACT,
  plannerModeDirective,
  schemaGroundingDirective,
  type CatalogTarget,
} from './prompts';
import { classifyFailure, KorvuQueryCancelledError, normaliseTypeAliases, runQueryJob, type ToastSeverity } from '../lib/queryJob';
import { conversationForModel } from './askMemory';
import { narrateAnswer, type Repair } from './narrative';
import type { AskResult, ForecastDiagnostics } from './askResult';
import { LOCAL_MODEL_ID, type LocalLlmEngine, type LocalLlmRuntime } from './localRuntime';
import type { CommandCallWithArgs } from '../lib/bridge';

export type Invoke = <T = unknown>(...call: CommandCallWithArgs) => Promise<T>;

export type { AskResult, ForecastDiagnostics } from './askResult';

export interface TraceInput {
  level: 'info' | 'warn' | 'error';
  message: string;
  detail?: string;
  turnId?: string;
  spanKind?: string;
  groundedness?: number;
  toolName?: string;
  toolInputPreview?: string;
  toolOutputPreview?: string;
}

/** Where a routed question or a recovery action sends the analyst. */
export type AskDestination = 'pipelines' | 'dashboards' | 'agent' | 'connect' | 'ask_result' | 'llm_settings';

/** A goal handed to the agent workspace; the nonce tells one hand-over from the next of the same text. */
export interface AgentGoal {
  text: string;
  nonce: number;
}

export interface AskTurnEnv {
  invoke: Invoke;
  subscribe(event: string, handler: (e: { payload: SqlChunk }) => void): Promise<() => Promise<void> | void>;
  now(): number;
  random(): number;
  sleep?: (ms: number) => Promise<void>;
  toast(text: string, severity: ToastSeverity): void;
  chat: {
    list(): ChatMessage[];
    append(message: ChatMessage): void;
    replace(update: (list: ChatMessage[]) => ChatMessage[]): void;
  };
  input: { get(): string; clear(): void };
  askTurn: { getState(): AskTurnState; opsForTurn(view: string): AskTurnOps; requestCancel(): void };
  shell: {
    view(): string;
    screenMode(): string;
    mountedTables(): string[];
    mountedPath(): string | null;
    catalogTarget(): CatalogTarget | null;
    analysisMode(): string;
    engineKind(): string | null;
    sessionEpoch(): number | null;
    /** Opens a destination; the agent workspace also takes the goal for its prompt. */
    open(destination: AskDestination, goal?: AgentGoal): void;
    /** Asks the pipeline workspace for one dry run of its current draft. */
    requestPipelineDryRun?(): void;
    /** Opens SQL Lab with this text in its editor. */
    openSqlLab(sql: string): void;
    askResult(): AskResult;
    setAskResult(update: Partial<AskResult>): void;
    /** Tells the chart choice to keep this type for this result. */
    keepChartType(result: QueryResult, type: string): void;
    setStreamingText(text: string): void;
    setLocalEngine(state: { loading: boolean; progress: string }): void;
  };
  telemetry: {
    registerAskTurn(turn: { turnId: string; label: string }): void;
    pushTrace(entry: TraceInput): void;
    setReplayTurn(turnId: string | null): void;
    openInspector(): void;
  };
  localRuntime: LocalLlmRuntime;
}

/** The dashboard canvas and its run, as the turn reaches them. */
export interface DashboardHooks {
  run(
    widgets: Array<{ sql: string; chartType: string; title: string }>,
    runNumber: number,
    shouldCancel?: () => boolean,
  ): Promise<{ widgets: Array<{ sql: string; error: string | null }>; firstWidgetMs: number; executorSummary: string }>;
  /** Opens the dashboards view on an empty canvas. */
  openFresh(): void;
}

export const FRESH_CANVAS_LINE = 'Opened **Dashboards** with a fresh canvas. Ask for charts or SQL here, or add widgets from Explore / SQL Lab.';

export interface SubmitOptions {
  forceDashboard?: boolean;
}

// ---------------------------------------------------------------------------
// Texts and patterns of the turn.

export const BUSY_TOAST = 'Wait for the current run to finish or cancel it first.';
export const CANCEL_TOAST = 'Cancel requested — stopping query job if one is running.';
export const PLANNING_LINE = 'Planning analysis...';
export const NO_MOUNT_FAILURE = 'Mount a data volume in Connect first so the planner can read your schema.';
export const NO_MOUNT_LINE = 'Please mount a data volume first so I understand the schema.';
export const RUN_STOPPED = 'Run stopped before completion.';
export const MAX_AGENT_STEPS = 24;
export const LOCAL_STILL_LOADING = 'The local model is still loading for another question; ask again once it is ready.';
export const PIPELINES_OPENED = 'Opened **Pipelines**. I will check the current draft so you can review it before running.';
export const NOT_IN_BUILD = (screen: 'Pipelines' | 'Agent' | 'Dashboards') => `${screen} is not available in this build yet.`;
export const AGENT_HANDOFF =
  'Opened the **Agent** workspace and filled the **goal** field. Review settings, then create a run and step through tools.';
export const READ_ONLY_ANSWER = 'Korvudb only reads data and writes nothing: it cannot delete, change or add rows. Ask a question about the data instead.';
export const NO_SQL_FAILURE = 'Model response did not contain executable SQL.';
export const CHECKS_FAILED = (reason: string) => `The model's SQL did not pass the checks: ${reason}`;
export const QUERY_PREPARED = 'Query prepared. Running it now.';
export const DASHBOARD_OFFER = (n: number) => `The answer held ${n} queries; the first is shown here. Open all ${n} as a dashboard?`;
export const OPEN_OFFER_LABEL = 'Open as dashboard';

/** The core's answer when every candidate was refused: a stand-in query the page never runs as the answer. */
const CORE_FALLBACK_PREFIX = 'I could not produce a fully validated model response after retries';

/** A question that asks to change data rather than read it. */
const WRITE_REQUEST =
  /^\s*(?:please\s+|can you\s+|could you\s+)?(?:delete|drop|truncate|insert|update|alter|remove|erase|wipe|purge|overwrite|modify|rename)\b|\b(?:delete|drop|truncate|erase|wipe|purge)\s+(?:all\s+|the\s+|old\s+|every\s+)*(?:\w+\s+)?(?:rows?|records?|orders?|data|tables?|entries)\b/i;

/** SQL whose first word changes data or the schema. */
const WRITE_SQL = /^\s*(?:with\b[\s\S]*?\)\s*)?(?:delete|update|insert|merge|drop|truncate|alter|create|replace|copy|grant|revoke)\b/i;

export function isWriteRequest(question: string): boolean {
  return WRITE_REQUEST.test(question);
}

function readTag(answer: string, tag: string): string | null {
  const m = answer.match(new RegExp(`\\[${tag}: (".*")\\]`));
  if (!m) return null;
  try {
    const v = JSON.parse(m[1]);
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}

/**
 * The core's fallback answer, read as what it is: the checks refused every
 * candidate. Null for any other answer.
 */
export function refusedByChecks(answer: string): { reason: string; sql: string | null } | null {
  if (!answer.trimStart().startsWith(CORE_FALLBACK_PREFIX)) return null;
  return { reason: readTag(answer, 'CHECK_FAILED') ?? 'no candidate was valid read-only SQL', sql: readTag(answer, 'REJECTED_SQL') };
}

/** A lint note the core appends to an accepted answer: "[Note: …]". */
const LINT_NOTE = /\n*\[Note: ([^\]]*)\]\s*$/;

/** The answer without its trailing lint note, and the note. */
export function splitLintNote(answer: string): { text: string; note: string | null } {
  const m = answer.match(LINT_NOTE);
  if (!m) return { text: answer, note: null };
  return { text: answer.slice(0, m.index).trimEnd(), note: m[1].trim() };
}

const PIPELINE_GOAL =
  /\b(build|create|design|set\s*up)\s+(?:me\s+)?(?:a\s+)?(?:data\s+)?pipeline\b|\brun\s+(?:the\s+)?pipeline\b|\bpipeline\s+(?:for|from|to)\b|\betl\s+pipeline\b/i;
const DASHBOARD_GOAL =
  /\b(build|create|design)\s+(?:me\s+)?(?:a\s+)?(?:an\s+)?(?:new\s+)?(?:executive\s+)?dashboard\b|\bdashboard\s+(?:for|about|showing)\b|\bexecutive\s+dashboard\b|\bbuild\s+(?:me\s+)?(?:a\s+)?report\s+board\b/i;
const AGENT_GOAL = /\b(use\s+)?agent\s+to\b|\brun\s+(?:the\s+)?agent\b|\blet\s+(?:the\s+)?agent\b|\bagent\s+run\b|\bautomate\s+(?:this|that|the)\b|\bhave\s+the\s+agent\b/i;
const DASHBOARD_REQUEST = /\bdashboard\b|\bmultiple charts?\b|\bmulti-chart\b|\bwidgets?\b/;
const DEEP_ANALYSIS = /\b(deep|decompose|step[- ]by[- ]step|root cause|investigate|diagnos|hypothesis)\b/i;
const WANTS_ROWS = /\b(show|list|find|count|sum|avg|average|trend|top|breakdown|compare|analy[sz]e|chart|plot|dashboard|query|sql|table|rows?)\b/;

export type GoalRoute = 'pipeline' | 'dashboard' | 'agent' | 'analytics';

/** Where a question goes before any model sees it. */
export function routeGoal(question: string): GoalRoute {
  const text = question.trim();
  if (PIPELINE_GOAL.test(text)) return 'pipeline';
  if (DASHBOARD_GOAL.test(text)) return 'dashboard';
  if (AGENT_GOAL.test(text)) return 'agent';
  return 'analytics';
}

const CONVERSATIONAL_PHRASES = [
  'what is this dataset', 'what is this data', 'what is this table', 'what is this database', "what's this dataset", "what's this data",
  'what does this dataset', 'what does this table', 'what does this database', 'what is the dataset', 'what is the schema',
  'tell me about this', 'tell me about the schema', 'tell me about the data', 'describe this', 'describe the schema',
  'describe the table', 'describe the data', 'overview of this', 'overview of the schema', 'overview of the data',
  'summarize this dataset', 'summarize the schema', 'summarize this data', 'explain this data', 'explain the schema',
  'explain the table', 'what tables are there', 'what tables exist', 'what tables do you', 'list the tables', 'list tables',
  'list all tables', 'what columns', 'what fields', 'what are the columns', 'what are the fields', 'what are the tables',
  'what does the schema', 'schema overview', 'what kind of data', 'what type of data', "what's in this", 'whats in this',
  'what is in this', 'about this dataset', 'about this data', 'about the schema',
];
const DATA_ASKS = [
  'show me', 'show the', 'give me', 'calculate', 'how many', 'how much', 'count the', 'count of', 'sum of', 'total ', 'average ',
  'top ', 'highest', 'lowest', 'most ', 'least ', 'filter', 'group by', 'order by', 'compare',
];

/** A question about the data itself, answered in prose rather than by a query. */
export function isConversational(question: string): boolean {
  const lower = question.toLowerCase();
  return CONVERSATIONAL_PHRASES.some((p) => lower.includes(p)) && !DATA_ASKS.some((p) => lower.includes(p));
}

export function isDashboardRequest(question: string, forced: boolean): boolean {
  return forced || DASHBOARD_REQUEST.test(question.toLowerCase());
}

/** "{prefix}_{ms}_{seven base-36 characters}". */
export function clockId(prefix: string, now: number, random: () => number): string {
  return `${prefix}_${now}_${random().toString(36).slice(2, 9).padEnd(7, '0')}`;
}

/** The schema text a turn grounds on and signs its semantic model with, from `get_schema_info`'s answer. */
export function schemaInfoText(answer: unknown): string {
  return typeof answer === 'string' ? answer : JSON.stringify(answer, null, 2);
}

export function groundedness(rows: number): number {
  return Math.min(1, 0.82 + Math.min(1, rows / 5000) * 0.18);
}

export interface ParsedAnswer {
  sqlBlocks: string[];
  chartTags: string[];
  titleTags: string[];
  /** The whole matched texts, in the same order, for taking them out of the reply. */
  whole: { sql: string[]; chart: string[]; title: string[] };
}

export function parseAnswer(answer: string): ParsedAnswer {
  const sql = Array.from(answer.matchAll(/```(?:sql)?\s*\n?([\s\S]*?)\n?```/gi));
  const chart = Array.from(answer.matchAll(/\[CHART_TYPE:\s*([a-zA-Z0-9_-]+)\]/gi));
  const title = Array.from(answer.matchAll(/\[TITLE:\s*(.+?)\]/gi));
  return {
    sqlBlocks: sql.map((m) => m[1]),
    chartTags: chart.map((m) => m[1]),
    titleTags: title.map((m) => m[1]),
    whole: { sql: sql.map((m) => m[0]), chart: chart.map((m) => m[0]), title: title.map((m) => m[0]) },
  };
}

function tidyReply(text: string): string {
  return text
    .replace(/\r\n/g, '\n')
    .replace(/[ \t]+\n/g, '\n')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

const fenced = (sql: string) => '```sql\n' + sql + '\n```';

// ---------------------------------------------------------------------------

interface HistoryEntry {
  role: string;
  text: string;
}

/** A failure that already told the analyst what happened and only ends the turn. */
class TurnEnded extends Error {}

/**
 * A failure that must end the turn now, whatever attempts are left. `sql` is
 * the last candidate query, offered for editing in SQL Lab.
 */
export class FinalFailure extends Error {
  constructor(
    message: string,
    readonly sql: string | null = null,
    /** Set when the failure is known better than its text tells. */
    readonly code: 'read_only' | null = null,
  ) {
    super(message);
  }
}

interface SchemaCache {
  key: string;
  text: string;
}

/** One model call as the core logged it. */
interface LlmCallRow {
  operation?: string;
  model?: string;
  prompt_tokens?: number;
  completion_tokens?: number;
  total_cost_usd?: number;
  latency_ms?: number;
  success?: boolean;
}

/** The inspector line of one model call: what it was for, the model, its tokens, cost and time. */
export function modelCallTrace(call: LlmCallRow): { message: string; detail: string } {
  const tokens = `${call.prompt_tokens ?? 0} + ${call.completion_tokens ?? 0} tokens`;
  const cost = `$${(call.total_cost_usd ?? 0).toFixed(4)}`;
  return {
    message: `Model call: ${call.operation ?? '?'} · ${call.model ?? '?'}${call.success === false ? ' · failed' : ''}`,
    detail: `${tokens} · ${cost} · ${call.latency_ms ?? 0} ms`,
  };
}

interface TurnRun {
  question: string;
  view: string;
  ops: AskTurnOps;
  turnId: string | null;
  counter: number;
  startedAt: number;
  schemaMs: number;
  sqlMs: number;
  forceDashboard: boolean;
  /** What of the chat before the question the model sees again: the start of the attempt history. */
  historyBase: HistoryEntry[];
  /** The newest logged model call when the turn began: the inspector lists those after it. */
  callsFrom?: Promise<number | null>;
  /** The last query of this turn that failed to run, when a later attempt repairs it. */
  lastFailure?: Repair | null;
}

/** What every generation attempt of a turn sends besides its history. */
interface GenerationInputs {
  catalog: string;
  grounding: string;
  generation: string | null;
  history: HistoryEntry[];
}

/**
 * The first SQL answer, asked for while the plan is still being made: without
 * a decomposition plan the generation does not depend on the plan, so the
 * model's first words show after one model's wait instead of two.
 */
interface EarlyAnswer {
  config: Promise<{ provider?: unknown } | null>;
  inputs: Promise<GenerationInputs>;
  /** The streamed answer; null when the provider runs in the page. */
  answer: Promise<string | null>;
  /** Once false, its chunks no longer reach the page. */
  live: { value: boolean };
}

function messageText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

function parseJsonText(v: unknown): unknown {
  if (typeof v !== 'string') return v ?? null;
  try {
    return JSON.parse(v);
  } catch {
    return null;
  }
}

interface AgentStep {
  tool_name?: string;
  status?: string;
  output_json?: string | null;
}

interface AgentRun {
  run_id?: string;
  lane?: string;
  status?: string;
  last_error?: string | null;
  steps?: AgentStep[];
  events?: Array<{ event_type?: string; payload_json?: string }>;
}

interface TraceSpan {
  tool_name?: string;
  duration_ms?: number | null;
  payload_json?: string | null;
  error?: string | null;
}

const AGENT_LANES = new Set(['sql_bi', 'timeseries_stats', 'forecast', 'ml_experimental']);
/** The lanes a plan can name; any other reads as a plain SQL/BI question. */
const KNOWN_LANES = new Set(['conversational', ...AGENT_LANES]);
/** Said beside the result when a lane would forecast but the result has nothing to forecast over. */
export const NO_FORECAST_NOTE = 'no forecast: the result has no time column with a measure';
const FINAL_RUN_STATES = new Set(['completed', 'failed', 'waiting_approval']);

/**
 * The page's Ask turns. One instance lives as long as the page: it holds
 * what turns share (the cancel flag, the turn counter, the schema text and
 * the local engine).
 */
export class AskTurnRunner {
  private cancelFlag = false;
  private turnCounter = 0;
  private schemaCache: SchemaCache | null = null;
  private localEngine: LocalLlmEngine | null = null;
  private localLoading = false;
  private lastTurnId: string | null = null;
  private dashboard: DashboardHooks | null = null;
  private readonly stopWaiters = new Set<() => void>();

  constructor(private readonly env: AskTurnEnv) {}

  /** The shell hands over the canvas once it exists; until then dashboard routes say they are not here. */
  attachDashboard(hooks: DashboardHooks | null): void {
    this.dashboard = hooks;
  }

  /** The schema text the turns use, for the dashboard run's signature and checks. */
  readSchemaText(): Promise<string> {
    return this.schemaText();
  }

  get counter(): number {
    return this.turnCounter;
  }

  /** Dashboard runs share the counter, so a superseded run knows it. */
  bumpCounter(): number {
    return ++this.turnCounter;
  }

  /** Called by the shell whenever the mounted path or table list changes. */
  clearSchemaCache(): void {
    this.schemaCache = null;
  }

  requestCancel(): void {
    this.env.askTurn.requestCancel();
    this.cancelFlag = true;
    this.env.toast(CANCEL_TOAST, 'info');
    for (const stop of [...this.stopWaiters]) stop();
  }

  /**
   * A model call the turn waits on, given up the moment Stop is pressed: a
   * slow model must not hold the turn until it answers. The call's late
   * answer, if any, reaches nobody (its chunks are no longer listened to).
   */
  private untilStopped<T>(run: TurnRun, call: Promise<T>, onStop?: () => void): Promise<T> {
    if (!run.turnId) return call;
    call.catch(() => undefined);
    let stop!: () => void;
    const stopped = new Promise<never>((_, reject) => {
      stop = () => {
        onStop?.();
        reject(new KorvuQueryCancelledError(RUN_STOPPED));
      };
    });
    stopped.catch(() => undefined);
    if (this.cancelFlag) stop();
    this.stopWaiters.add(stop);
    return Promise.race([call, stopped]).finally(() => this.stopWaiters.delete(stop));
  }

  recover(action: string): void {
    if (action === 'open_connect' || action === 'reconnect') {
      this.env.shell.open('connect');
      return;
    }
    if (action === 'open_llm_settings') {
      this.env.shell.open('llm_settings');
      return;
    }
    if (action === 'retry') {
      const text = this.env.askTurn.getState().intentText;
      if (text.trim()) void this.submit(text);
      return;
    }
    if (action === 'open_sql_lab') {
      const sql = this.env.askTurn.getState().error?.sql;
      if (sql) this.env.shell.openSqlLab(sql);
    }
  }

  /** "View run details": the inspector replays the last turn. */
  inspectReplay(): void {
    this.env.telemetry.setReplayTurn(this.lastTurnId);
    this.env.telemetry.openInspector();
  }

  async submit(passed?: string, options: SubmitOptions = {}): Promise<void> {
    const { env } = this;
    const explicit = typeof passed === 'string';
    const question = (explicit ? passed : env.input.get()).trim();
    if (!question) return;
    const view = env.shell.view();
    if (view === 'query' && isAskTurnBusy(env.askTurn.getState().phase)) {
      env.toast(BUSY_TOAST, 'warning');
      return;
    }
    const forceDashboard = options.forceDashboard === true;
    const run: TurnRun = {
      question,
      view,
      ops: env.askTurn.opsForTurn(view),
      turnId: null,
      counter: ++this.turnCounter,
      startedAt: env.now(),
      schemaMs: 0,
      sqlMs: 0,
      forceDashboard,
      historyBase: conversationForModel(env.chat.list(), this.schemaKey()),
    };
    env.chat.append({ role: 'user', text: question, schemaKey: this.schemaKey(), ...(forceDashboard ? { origin: 'dashboard' as const } : {}) });
    if (!explicit) env.input.clear();

    if (!forceDashboard) {
      const route = routeGoal(question);
      if (route !== 'analytics') return this.routeAway(route, question);
    }

    if (env.shell.mountedTables().length === 0) {
      run.ops.beginTurn(question);
      run.ops.failTurn(NO_MOUNT_FAILURE, 'engine_not_configured', ['open_connect']);
      env.chat.append({ role: 'system', text: NO_MOUNT_LINE });
      return;
    }

    if (view === 'query') {
      this.cancelFlag = false;
      run.turnId = clockId('ask', env.now(), env.random);
      this.lastTurnId = run.turnId;
      run.ops.beginTurn(question);
      env.telemetry.registerAskTurn({ turnId: run.turnId, label: cutChars(question, 80) });
      env.telemetry.pushTrace({ level: 'info', message: 'Ask turn started', detail: cutChars(question, 500), turnId: run.turnId, spanKind: 'plan' });
      run.callsFrom = env.invoke<{ last_id?: unknown } | null>('list_llm_calls', {}).then(
        (a) => (typeof a?.last_id === 'number' ? a.last_id : null),
        () => null,
      );
    }

    if (isWriteRequest(question)) {
      // No model is asked: the answer is the same whatever it would write.
      env.chat.append({ role: 'ai', text: READ_ONLY_ANSWER });
      run.ops.failTurn(READ_ONLY_ANSWER, 'read_only', []);
      return;
    }

    try {
      env.chat.append({ role: 'system', text: PLANNING_LINE });
      const schemaStart = env.now();
      const schema = await this.schemaText();
      run.schemaMs = env.now() - schemaStart;
      await this.afterSchema(run, schema);
    } catch (e) {
      if (!(e instanceof TurnEnded)) this.failTurn(run, e);
    } finally {
      await this.traceModelCalls(run);
    }
  }

  /** Every model call of the turn goes into the inspector, with its model, tokens, cost and time. */
  private async traceModelCalls(run: TurnRun): Promise<void> {
    const after = run.callsFrom ? await run.callsFrom : null;
    if (after === null || !run.turnId) return;
    try {
      const answer = await this.env.invoke<{ calls?: unknown } | null>('list_llm_calls', { afterId: after });
      const calls = Array.isArray(answer?.calls) ? (answer!.calls as LlmCallRow[]) : [];
      for (const call of calls) {
        const line = modelCallTrace(call);
        this.env.telemetry.pushTrace({ level: call.success === false ? 'warn' : 'info', ...line, turnId: run.turnId, spanKind: 'llm' });
      }
    } catch {
      // the calls are a courtesy; the answer stands without them
    }
  }

  private routeAway(route: Exclude<GoalRoute, 'analytics'>, question: string): void {
    if (route === 'dashboard' && this.dashboard) {
      this.dashboard.openFresh();
      this.env.chat.append({ role: 'ai', text: FRESH_CANVAS_LINE });
      return;
    }
    if (route === 'agent') {
      this.env.shell.open('agent', { text: question, nonce: this.env.now() });
      this.env.chat.append({ role: 'ai', text: AGENT_HANDOFF });
      return;
    }
    if (route === 'pipeline') {
      this.env.shell.open('pipelines');
      this.env.shell.requestPipelineDryRun?.();
      this.env.chat.append({ role: 'ai', text: PIPELINES_OPENED });
      return;
    }
    // These screens are not in this build: the view opens and says so, and the
    // chat says the same rather than promising work nothing will do.
    const screen = ({ pipeline: 'Pipelines', dashboard: 'Dashboards', agent: 'Agent' } as const)[route];
    this.env.shell.open(({ pipeline: 'pipelines', dashboard: 'dashboards', agent: 'agent' } as const)[route]);
    this.env.chat.append({ role: 'ai', text: NOT_IN_BUILD(screen) });
  }

  private schemaKey(): string {
    return `${this.env.shell.mountedPath() ?? ''}::${this.env.shell.mountedTables().join('|')}`;
  }

  private async schemaText(): Promise<string> {
    const key = this.schemaKey();
    if (this.schemaCache && this.schemaCache.key === key) return this.schemaCache.text;
    const text = schemaInfoText(await this.env.invoke<unknown>('get_schema_info', {}));
    this.schemaCache = { key, text };
    return text;
  }

  private checkCancel(run: TurnRun): void {
    if (run.turnId && this.cancelFlag) {
      this.cancelFlag = false;
      throw new KorvuQueryCancelledError(RUN_STOPPED);
    }
  }

  private failTurn(run: TurnRun, error: unknown): void {
    const classified = classifyFailure(error);
    const known = error instanceof FinalFailure ? error.code : null;
    // Asking again would only write again: a refused change has nothing to retry.
    const failure = known === 'read_only' ? { ...classified, code: known, recoverActions: [] } : classified;
    const cancelled = failure.code === 'query_cancelled';
    const sql = error instanceof FinalFailure && error.sql ? error.sql : null;
    this.env.shell.setStreamingText('');
    this.cancelFlag = false;
    // The last turn's table must not stand beside this turn's failure as if it answered it.
    this.env.shell.setAskResult({ result: null, sql: '', lintNote: null, forecast: null, question: '', repair: null, sentence: null });
    const actions = sql ? [...failure.recoverActions, 'open_sql_lab' as const] : failure.recoverActions;
    run.ops.failTurn(failure.message, cancelled ? 'cancelled' : failure.code, actions, sql);
    // The failure's own words where they say what to do; a wrapper would only hide it.
    const plain = failure.code === 'llm_unreachable' || failure.code === 'read_only';
    const line = cancelled ? 'Run stopped: query was cancelled.' : plain ? failure.message : `❌ Agent Sequence Failed: ${failure.message}`;
    this.env.chat.append({ role: 'system', text: line });
  }

  private async afterSchema(run: TurnRun, schema: string): Promise<void> {
    const { env } = this;
    if (isConversational(run.question)) return this.answerConversationally(run, schema);
    const mode = env.shell.analysisMode();
    if (run.view === 'query' && !run.forceDashboard && !isDashboardRequest(run.question, false) && mode === 'basic_sql') {
      return this.agentRun(run, schema);
    }
    const early = DEEP_ANALYSIS.test(run.question) ? null : this.startEarlyAnswer(run, schema, mode);
    let plan: AnalysisPlan;
    try {
      plan = await this.untilStopped(run, this.plan(run, schema, mode));
      this.checkCancel(run);
    } catch (e) {
      this.dropEarly(early);
      throw e;
    }
    run.ops.applyPlanFromAnalysis(plan, run.question);
    if (run.turnId) {
      env.telemetry.pushTrace({ level: 'info', message: `Planner lane: ${plan.lane}`, detail: plan.primary_reason ?? '', turnId: run.turnId, spanKind: 'plan' });
    }
    env.shell.setAskResult({ forecast: null, lintNote: null });
    const config = await (early?.config ?? env.invoke<{ provider?: unknown } | null>('get_llm_config', {}));
    const provider = typeof config?.provider === 'string' ? config.provider : '';
    const deep = mode !== 'basic_sql' && plan.lane === 'sql_bi' && (DEEP_ANALYSIS.test(run.question) || (mode === 'auto' && plan.should_decompose === true));
    let decomposition: string | null = null;
    if (deep) this.dropEarly(early);
    if (deep && provider !== 'local_embedded') {
      try {
        // Only the plan is used: executing its steps would ask the model for
        // queries the turn then throws away.
        const answer = await this.untilStopped(
          run,
          env.invoke<unknown>('decompose_analysis', {
            goal: decompositionGoal(run.question, env.shell.catalogTarget()),
            schema,
          }),
        );
        decomposition = typeof answer === 'string' && answer ? answer : null;
      } catch (e) {
        if (e instanceof KorvuQueryCancelledError) throw e;
        console.warn('[ask] decomposition failed; going on without a plan', e);
      }
      this.checkCancel(run);
    }
    await this.generate(run, schema, mode, plan, provider, deep ? decomposition : null, deep ? null : early);
  }

  private startEarlyAnswer(run: TurnRun, schema: string, mode: string): EarlyAnswer {
    const { env } = this;
    const live = { value: true };
    const config = env.invoke<{ provider?: unknown } | null>('get_llm_config', {});
    const inputs = this.generationInputs(run, schema, mode);
    const answer = (async () => {
      const provider = (await config)?.provider;
      if (provider === 'local_embedded') return null;
      const i = await inputs;
      return this.streamAnswer(run, schema, mode, i.catalog, i.grounding, i.generation, i.history, null, live);
    })();
    // Whoever uses the answer sees its failure; a dropped one fails unheard.
    for (const p of [config, inputs, answer]) p.catch(() => undefined);
    return { config, inputs, answer, live };
  }

  private dropEarly(early: EarlyAnswer | null): void {
    if (!early || !early.live.value) return;
    early.live.value = false;
    this.env.shell.setStreamingText('');
  }

  private async generationInputs(run: TurnRun, schema: string, mode: string): Promise<GenerationInputs> {
    const catalog = catalogGroundingDirective(this.env.shell.catalogTarget());
    const grounding = await schemaGroundingDirective(schema, run.question, (...call) => this.env.invoke(...call));
    return { catalog, grounding, generation: generationDirective(mode), history: [...run.historyBase, { role: 'user', text: run.question }] };
  }

  private async answerConversationally(run: TurnRun, schema: string): Promise<void> {
    const { env } = this;
    let answer: unknown;
    try {
      answer = await env.invoke('answer_conversationally_cmd', { userQuery: run.question, schemaJson: schema });
    } catch (e) {
      env.chat.append({ role: 'system', text: `Failed to answer: ${messageText(e)}` });
      run.ops.failTurn(messageText(e), 'llm_error', []);
      throw new TurnEnded();
    }
    const text = typeof answer === 'string' ? answer : messageText(answer);
    env.chat.replace((list) => list.filter((m) => !(m.role === 'system' && m.text === PLANNING_LINE)));
    env.chat.append({ role: 'ai', text });
    run.ops.applyPlanFromAnalysis(
      { lane: 'conversational', primary_reason: 'Descriptive question answered with prose.', reasons: [], recommended_horizon: 12, should_decompose: false },
      run.question,
    );
    run.ops.completeSuccess('Answered conversationally');
  }

  private async plan(run: TurnRun, schema: string, mode: string): Promise<AnalysisPlan> {
    const { env } = this;
    const parts = [run.question];
    const directive = plannerModeDirective(mode);
    if (directive) parts.push(`Planner mode directive: ${directive}`);
    parts.push(catalogGroundingDirective(env.shell.catalogTarget()));
    if (run.view === 'dashboards' || env.shell.screenMode() === 'dashboard') parts.push(DASHBOARD_TOOLS_DIRECTIVE);
    const answer = await env.invoke<AnalysisPlan | null>('plan_analysis_execution', { userQuery: parts.join('\n\n'), schema, analysisMode: mode });
    const plan: AnalysisPlan = {
      lane: typeof answer?.lane === 'string' && KNOWN_LANES.has(answer.lane) ? answer.lane : 'sql_bi',
      primary_reason: answer?.primary_reason ?? null,
      reasons: Array.isArray(answer?.reasons) ? answer!.reasons : [],
      recommended_horizon: typeof answer?.recommended_horizon === 'number' ? answer.recommended_horizon : 12,
      should_decompose: answer?.should_decompose === true,
    };
    if (plan.lane === 'conversational') return plan;
    if (mode === 'basic_sql') return { ...plan, lane: 'sql_bi', should_decompose: false };
    if (mode === 'advanced_sql') return { ...plan, should_decompose: true };
    if (mode === 'ml_analytics') return { ...plan, should_decompose: true, lane: plan.lane === 'forecast' ? 'forecast' : 'ml_experimental' };
    return plan;
  }

  // -------------------------------------------------------------------------
  // The agent-run route (basic SQL mode on the query view).

  private async agentRun(run: TurnRun, schema: string): Promise<void> {
    const { env } = this;
    const target = env.shell.catalogTarget();
    const goal = [
      agentGoalHead(run.question, target),
      `Planner mode directive: ${plannerModeDirective('basic_sql')}`,
      catalogGroundingDirective(target),
    ].join('\n\n');
    this.checkCancel(run);
    let detail = await env.invoke<AgentRun>('create_agent_run', { request: { goal, schema_json: schema, require_human_approval: false } });
    const runId = String(detail?.run_id ?? '');
    let steps = 0;
    while (!FINAL_RUN_STATES.has(String(detail?.status ?? '')) && steps < MAX_AGENT_STEPS) {
      detail = await env.invoke<AgentRun>('execute_agent_next_step', { request: { run_id: runId, schema_json: schema } });
      steps += 1;
    }
    this.checkCancel(run);
    const created = (detail?.events ?? []).find((e) => e?.event_type === 'run_created');
    const createdLane = (parseJsonText(created?.payload_json) as { lane?: unknown } | null)?.lane;
    const lane = typeof createdLane === 'string' && AGENT_LANES.has(createdLane) ? createdLane : 'sql_bi';
    run.ops.applyPlanFromAnalysis({ lane, primary_reason: detail?.lane ?? null, reasons: [], recommended_horizon: 12, should_decompose: false }, run.question);
    run.ops.startGenerateSql();
    run.ops.completeGenerateSql();
    run.ops.startExecute();
    const status = String(detail?.status ?? '');
    if (status === 'failed') throw new Error(detail?.last_error || 'Agent run failed');
    // A run that stopped short is not a finished one: say where it stands.
    if (status === 'waiting_approval') throw new Error(`Agent run ${runId} is waiting for approval.`);
    if (status !== 'completed') throw new Error(`Agent run ${runId} did not finish within ${MAX_AGENT_STEPS} steps.`);
    const list = detail?.steps ?? [];
    const executed = [...list].reverse().find((s) => s.tool_name === 'execute_query' && s.status === 'completed' && s.output_json != null);
    const result = executed ? (parseJsonText(executed.output_json) as QueryResult | null) : null;
    if (!result || typeof result !== 'object') throw new Error('Agent run completed without execute_query output.');
    const generated = [...list].reverse().find((s) => s.tool_name === 'generate_sql' && s.status === 'completed');
    const sqlValue = (parseJsonText(generated?.output_json) as { sql?: unknown } | null)?.sql;
    const sql = typeof sqlValue === 'string' ? sqlValue.trim() : '';
    if (!sql) throw new Error('Could not read SQL from generate_sql step.');
    const profile = profileResult(result);
    const allowed = allowedTypes(result, profile);
    const chartType = settleType(suggestChart(profile).primary, allowed, result, profile);
    env.shell.setAskResult({ result, chartType, sql, question: run.question, repair: null, sentence: narrateAnswer({ result, question: run.question, sql }) });
    env.shell.open('ask_result');
    const rows = typeof result.row_count === 'number' ? result.row_count : 0;
    env.chat.append({ role: 'ai', text: `Agent run **${runId}** completed (${steps} steps).` });
    env.chat.append({ role: 'system', text: `Query executed · ${rows} row(s)` });
    if (run.turnId) {
      try {
        const spans = await env.invoke<TraceSpan[]>('list_trace_spans', { runId, limit: 80 });
        for (const span of [...(Array.isArray(spans) ? spans : [])].reverse()) {
          const payload = parseJsonText(span.payload_json);
          const payloadError = payload && typeof payload === 'object' && (payload as { error?: unknown }).error;
          env.telemetry.pushTrace({
            level: typeof span.duration_ms === 'number' && span.duration_ms > 1500 ? 'warn' : 'info',
            message: `${span.tool_name ?? ''} · ${typeof span.duration_ms === 'number' ? span.duration_ms : '?'}ms`,
            detail: payloadError ? String(span.error ?? '') : cutChars(String(span.payload_json ?? ''), 400),
            turnId: run.turnId,
            spanKind: 'tool',
            toolName: span.tool_name,
          });
        }
      } catch {
        // the spans are a courtesy; the answer stands without them
      }
      env.telemetry.pushTrace({
        level: 'info',
        message: 'Ask agent run completed',
        detail: `run_id=${runId}; rows=${rows}`,
        turnId: run.turnId,
        spanKind: 'summary',
        groundedness: groundedness(rows),
        toolName: 'execute_query',
      });
    }
    run.ops.completeSuccess(`Agent run · ${rows} row(s)`);
  }

  // -------------------------------------------------------------------------
  // SQL generation attempts.

  private async generate(
    run: TurnRun,
    schema: string,
    mode: string,
    plan: AnalysisPlan,
    provider: string,
    decomposition: string | null,
    early: EarlyAnswer | null = null,
  ): Promise<void> {
    const { env } = this;
    const attempts = mode === 'basic_sql' ? 1 : 4;
    const { catalog, grounding, generation, history } = await (early?.inputs ?? this.generationInputs(run, schema, mode));
    const dashboard = isDashboardRequest(run.question, run.forceDashboard);

    for (let attempt = 1; attempt <= attempts; attempt += 1) {
      const left = attempt < attempts;
      this.checkCancel(run);
      if (attempt === 1) run.ops.startGenerateSql();

      let answer: string;
      if (provider === 'local_embedded') {
        const local = await this.localAnswer(run, schema, catalog, grounding, generation, history);
        // An overlapping turn is still loading the engine: end this one plainly
        // rather than leave its Plan section waiting on an answer that never comes.
        if (local === null) throw new FinalFailure(LOCAL_STILL_LOADING);
        answer = local;
        if (answer) {
          let verdict: { valid?: unknown; error?: unknown } | null;
          try {
            verdict = await env.invoke('validate_generated_sql', { responseText: answer, schema, analysisMode: mode });
          } catch (e) {
            if (!left) throw e;
            history.push({ role: 'user', text: feedback.localGuardrails(messageText(e)) });
            continue;
          }
          if (verdict?.valid !== true) {
            const reason = typeof verdict?.error === 'string' && verdict.error ? verdict.error : 'Local WebGPU SQL failed hard validation';
            if (!left) throw new Error(reason);
            history.push({ role: 'user', text: feedback.localValidation(reason) });
            continue;
          }
        }
      } else {
        const started = attempt === 1 && early ? await this.untilStopped(run, early.answer) : null;
        answer = started ?? (await this.streamAnswer(run, schema, mode, catalog, grounding, generation, history, decomposition));
        // The core gave up and wrote a stand-in query: that is a failure with
        // the checks' reason, never a table shown as the answer.
        const refused = refusedByChecks(answer);
        if (refused) {
          if (refused.sql && WRITE_SQL.test(refused.sql)) throw new FinalFailure(READ_ONLY_ANSWER, refused.sql, 'read_only');
          throw new FinalFailure(CHECKS_FAILED(refused.reason), refused.sql);
        }
      }

      const parsed = parseAnswer(answer);
      if (dashboard && parsed.sqlBlocks.length <= 1) {
        if (left) {
          history.push({ role: 'user', text: feedback.dashboardTooFew });
          continue;
        }
        throw new Error('Dashboard request did not return enough validated SQL blocks.');
      }
      // Several queries for a question that asked for no dashboard: the first
      // answers here and the rest are offered, never opened unasked.
      if ((parsed.sqlBlocks.length > 1 && dashboard) || run.forceDashboard) {
        const outcome = await this.dashboardBranch(run, schema, answer, parsed, history);
        if (outcome.failures.length === 0) return;
        history.push({ role: 'user', text: feedback.dashboardFailures(outcome.failures) });
        if (left) continue;
        throw new Error(
          `I wasn't able to build all the dashboard widgets after ${attempts} attempts. Some queries had errors that couldn't be resolved. Try simplifying your request.`,
        );
      }
      const done = await this.singleQuery(run, schema, plan, answer, parsed, history, left, attempts);
      if (done) {
        if (parsed.sqlBlocks.length > 1) this.offerDashboard(parsed);
        return;
      }
    }
  }

  private async streamAnswer(
    run: TurnRun,
    schema: string,
    mode: string,
    catalog: string,
    grounding: string,
    generation: string | null,
    history: HistoryEntry[],
    decomposition: string | null,
    live: { value: boolean } = { value: true },
  ): Promise<string> {
    const { env } = this;
    const messages = [
      { role: 'system', content: catalog },
      { role: 'system', content: grounding },
      ...(generation ? [{ role: 'system', content: generation }] : []),
      ...history.map((h) => ({ role: h.role, content: h.text })),
    ];
    let streamed = '';
    if (live.value) env.shell.setStreamingText('');
    const started = env.now();
    let answer: unknown;
    const requestId = clockId('sql_stream', env.now(), env.random);
    try {
      const call = generateSqlStream<unknown>(
        // The history is the chat as shown: the core adds none of its own remembered turns.
        { messages, schema, decompositionPlan: decomposition, compactSchema: true, analysisMode: mode, historyFromPage: true },
        (chunk) => {
          streamed += chunk;
          if (live.value) env.shell.setStreamingText(streamed);
        },
        {
          invoke: (...call) => env.invoke(...call),
          subscribe: (e, h) => env.subscribe(e, h),
          requestId,
        },
      );
      // Stop also ends the model call in the core, not only the wait for it.
      answer = await this.untilStopped(run, call, () => {
        env.invoke<boolean>('cancel_sql_generation', { requestId }).catch(() => undefined);
      });
    } finally {
      if (live.value) env.shell.setStreamingText('');
      // A stopped call may still send chunks: they show nowhere.
      live.value = false;
      run.sqlMs += env.now() - started;
    }
    this.checkCancel(run);
    return typeof answer === 'string' ? answer : answer == null ? '' : messageText(answer);
  }

  private async localAnswer(
    run: TurnRun,
    schema: string,
    catalog: string,
    grounding: string,
    generation: string | null,
    history: HistoryEntry[],
  ): Promise<string | null> {
    const { env } = this;
    if (!this.localEngine) {
      if (this.localLoading) return null;
      this.localLoading = true;
      env.shell.setLocalEngine({ loading: true, progress: '' });
      try {
        this.localEngine = await env.localRuntime.create(LOCAL_MODEL_ID, (progress) => env.shell.setLocalEngine({ loading: true, progress }));
      } catch (e) {
        this.localFailed(e);
      } finally {
        this.localLoading = false;
        env.shell.setLocalEngine({ loading: false, progress: '' });
      }
      env.chat.append({ role: 'system', text: '✅ WebGPU Engine Ready. Running offline.' });
    }
    const messages = [
      { role: 'system', content: `You are a SQL expert. Schema: ${schema}` },
      { role: 'system', content: catalog },
      { role: 'system', content: grounding },
      { role: 'system', content: OUTPUT_CONTRACT },
      ...(generation ? [{ role: 'system', content: generation }] : []),
      ...history.map((h) => ({ role: h.role === 'ai' ? 'assistant' : h.role, content: h.text })),
    ];
    let reply: Awaited<ReturnType<LocalLlmEngine['chat']>>;
    try {
      reply = await this.localEngine!.chat(messages, { maxTokens: 500, topP: 0.1, temperature: 0.1 });
    } catch (e) {
      if (e instanceof KorvuQueryCancelledError) throw e;
      this.localFailed(e);
    }
    this.checkCancel(run);
    const content = reply?.choices?.[0]?.message?.content;
    return typeof content === 'string' ? content : '';
  }

  private localFailed(e: unknown): never {
    const message = messageText(e);
    this.env.chat.append({ role: 'system', text: `❌ WebGPU Error: ${message}` });
    throw e instanceof Error ? e : new Error(message);
  }

  // -------------------------------------------------------------------------

  private async dashboardBranch(
    run: TurnRun,
    schema: string,
    answer: string,
    parsed: ParsedAnswer,
    history: HistoryEntry[],
  ): Promise<{ failures: Array<{ sql: string; error: string }> }> {
    const { env } = this;
    const candidates = parsed.sqlBlocks.map((block, i) => ({
      sql: block.trim(),
      chartType: (parsed.chartTags[i] ?? 'bar').toLowerCase(),
      title: parsed.titleTags[i]?.trim() || `Chart ${i + 1}`,
    }));
    const verdicts = await Promise.all(
      candidates.map((c) =>
        env.invoke<{ valid?: unknown; error_code?: unknown; user_hint?: unknown } | null>('validate_sql_plan', { sql: c.sql, schema }).catch(() => ({
          valid: false,
          error_code: 'validation_error',
          user_hint: 'Validation failed',
        })),
      ),
    );
    const failures: Array<{ sql: string; error: string }> = [];
    const widgets: typeof candidates = [];
    let reply = answer;
    candidates.forEach((c, i) => {
      const v = verdicts[i];
      if (v?.valid === true) {
        widgets.push(c);
        reply = reply.replace(parsed.whole.sql[i], '');
        if (parsed.whole.chart[i] !== undefined) reply = reply.replace(parsed.whole.chart[i], '');
        if (parsed.whole.title[i] !== undefined) reply = reply.replace(parsed.whole.title[i], '');
      } else {
        const code = typeof v?.error_code === 'string' && v.error_code ? v.error_code : 'invalid_sql';
        const hint = typeof v?.user_hint === 'string' && v.user_hint ? v.user_hint : 'Query failed guardrails';
        failures.push({ sql: c.sql, error: `${code}: ${hint}` });
      }
    });
    if (failures.length > 0) return { failures };
    const titles = widgets.map((w) => w.title).slice(0, 4);
    const n = widgets.length;
    const summary = `Prepared ${n} widget ${n === 1 ? 'query' : 'queries'} for execution.${titles.length > 0 ? ` Focus: ${titles.join(', ')}.` : ''}`;
    run.ops.completeGenerateSql();
    run.ops.startExecute();
    history.push({ role: 'ai', text: '[Dashboard Generated]' });
    env.chat.append({ role: 'ai', text: tidyReply(reply) || summary });
    this.checkCancel(run);
    // Without a canvas the widgets were checked, but nothing would show them.
    if (!this.dashboard) throw new FinalFailure(NOT_IN_BUILD('Dashboards'));
    const outcome = await this.dashboard.run(widgets, run.counter, run.turnId ? () => this.cancelFlag : undefined);
    for (const w of outcome.widgets) if (w.error) failures.push({ sql: w.sql, error: w.error });
    if (failures.length > 0) return { failures };
    env.chat.append({ role: 'ai', text: outcome.executorSummary });
    env.chat.append({
      role: 'system',
      text: `Perf: schema ${run.schemaMs}ms, sql ${run.sqlMs}ms, first widget ${outcome.firstWidgetMs}ms, dashboard ${env.now() - run.startedAt}ms.`,
    });
    env.shell.open('dashboards');
    run.ops.completeSuccess(`Dashboard · ${outcome.widgets.length} widget(s) materialized`);
    return { failures };
  }

  /** Returns true when the turn is over, false to try again. */
  private async singleQuery(
    run: TurnRun,
    schema: string,
    plan: AnalysisPlan,
    answer: string,
    parsed: ParsedAnswer,
    history: HistoryEntry[],
    left: boolean,
    attempts: number,
  ): Promise<boolean> {
    const { env } = this;
    const read = this.readSingleAnswer(run, answer, parsed, history, left);
    if (read === 'retry') return false;
    const { sql, shown, requested, note } = read;
    env.chat.append({ role: 'ai', text: shown });
    if (sql === null) {
      run.ops.completeSuccess('Answered conversationally');
      return true;
    }

    // One reading of the engine for both the check and the run: the text the
    // core accepted is the text that runs, whatever changes in between.
    const engineKind = env.shell.engineKind();
    const adjusted = await this.checkedSql(run, sql, schema, engineKind);
    run.ops.completeGenerateSql();
    run.ops.startExecute();
    env.shell.setAskResult({ sql: adjusted, lintNote: note, question: run.question, repair: run.lastFailure ?? null });
    try {
      // The aliases were settled above for this engine; the runner's own pass
      // over the same engine finds none left to change.
      const result = await runQueryJob(
        adjusted,
        {
          invoke: (...call) => env.invoke(...call),
          toast: env.toast,
          engineKind,
          sessionEpoch: env.shell.sessionEpoch(),
          // The model wrote it: the core runs it in a read-only transaction.
          readOnly: true,
          now: env.now,
          sleep: env.sleep,
        },
        run.view === 'query' ? () => this.cancelFlag : undefined,
      );
      await this.showSingleResult(run, plan, result, requested, adjusted, shown);
      return true;
    } catch (e) {
      const error = messageText(e);
      run.lastFailure = { failedSql: adjusted, error };
      history.push({ role: 'user', text: feedback.executionError(error) });
      if (left) return false;
      // A cancelled job on the last attempt still reads as a cancellation.
      if (e instanceof KorvuQueryCancelledError) throw e;
      throw new FinalFailure(`I wasn't able to run a working query after ${attempts} attempts. ${cutChars(error, 200)}`, adjusted);
    }
  }

  /**
   * The single answer's SQL (or none: a prose answer), the reply to show, the
   * chart type it asks for and the core's lint note; 'retry' when a question
   * that wants rows got none and attempts are left.
   */
  private readSingleAnswer(
    run: TurnRun,
    answer: string,
    parsed: ParsedAnswer,
    history: HistoryEntry[],
    left: boolean,
  ): { sql: string | null; shown: string; requested: string | null; note: string | null } | 'retry' {
    const { text: withoutNote, note } = splitLintNote(answer);
    let stripped = withoutNote;
    if (parsed.chartTags.length > 0) stripped = stripped.replace(/\[CHART_TYPE:\s*([a-zA-Z0-9_-]+)\]/i, '');
    if (parsed.titleTags.length > 0) stripped = stripped.replace(/\[TITLE:\s*(.+?)\]/i, '');
    const requested = parsed.chartTags.length > 0 ? canonicalType(parsed.chartTags[0]) : null;
    let sql: string | null = null;
    let reply = stripped;
    if (parsed.sqlBlocks.length > 0) {
      sql = parsed.sqlBlocks[0].trim();
      history.push({ role: 'ai', text: fenced(sql) });
      reply = stripped.replace(/```(?:sql)?\s*\n?[\s\S]*?\n?```/gi, '').trim() || QUERY_PREPARED;
    } else {
      // A question that wants rows gets the model's query or a failure: a
      // stand-in query over the first table would answer something else.
      if (WANTS_ROWS.test(run.question.toLowerCase())) {
        if (!left) throw new FinalFailure(NO_SQL_FAILURE);
        history.push({ role: 'ai', text: reply });
        history.push({ role: 'user', text: feedback.noSql });
        return 'retry';
      }
      history.push({ role: 'ai', text: reply });
    }
    const shown = reply.trim() ? reply : 'Here is the query:';
    return { sql, shown, requested, note };
  }

  /** The SQL with the engine's type aliases, once the core's plan check let it through. */
  private async checkedSql(run: TurnRun, sql: string, schema: string, engineKind: string | null): Promise<string> {
    const adjusted = normaliseTypeAliases(sql, engineKind);
    this.checkCancel(run);
    const verdict = await this.env.invoke<{ valid?: unknown; error_code?: unknown; user_hint?: unknown } | null>('validate_sql_plan', { sql: adjusted, schema });
    if (verdict?.valid !== true) {
      const code = typeof verdict?.error_code === 'string' && verdict.error_code ? verdict.error_code : 'invalid_sql';
      const hint = typeof verdict?.user_hint === 'string' && verdict.user_hint ? verdict.user_hint : 'Generated SQL did not pass safety checks';
      if (WRITE_SQL.test(adjusted)) throw new FinalFailure(READ_ONLY_ANSWER, adjusted, 'read_only');
      throw new FinalFailure(`${code}: ${hint}`, adjusted);
    }
    return adjusted;
  }

  /** The rows become the current Ask result, with their chart, forecast, sentence and evidence. */
  private async showSingleResult(run: TurnRun, plan: AnalysisPlan, result: QueryResult, requested: string | null, adjusted: string, shown: string): Promise<void> {
    const { env } = this;
    const profile = profileResult(result);
    const allowed = allowedTypes(result, profile);
    const wanted = requested ?? typeNamedInQuestion(run.question);
    // A type that does not suit these rows (the model repeating its tag for
    // the last result, say) is not forced on them: they get their own default.
    const chartType = wanted && allowed.allowed.includes(canonicalType(wanted)) ? canonicalType(wanted) : allowed.defaultType;
    env.shell.setAskResult({ result, chartType });
    env.shell.keepChartType(result, chartType);
    if (run.view !== 'query') env.shell.open('ask_result');
    let note = '';
    if (plan.lane !== 'sql_bi') {
      // A forecast needs periods to extend and a number to extend: without
      // them the forecaster would invent periods from category labels.
      if (profile && profile.timestampColumn !== null && profile.primaryMetric !== null) {
        await this.forecast(run, plan, result);
      } else {
        note = ` · ${NO_FORECAST_NOTE}`;
      }
    }
    // The sentence is made once, from every row; the bubble that only said
    // the query was on its way now says what it found.
    const sentence = narrateAnswer({ result: env.shell.askResult().result, question: run.question, sql: adjusted, repair: run.lastFailure ?? null });
    env.shell.setAskResult({ sentence });
    const stated = shown === QUERY_PREPARED && sentence ? this.restate(shown, sentence) : shown;
    // The count is the query's: forecast points are not rows it returned.
    const rows = typeof result.row_count === 'number' ? result.row_count : result.rows.length;
    run.ops.completeSuccess(`Query executed · ${rows} row(s)${note}`);
    if (run.turnId) this.recordEvidence(run.turnId, stated, adjusted, rows);
  }

  /** The executed SQL as the answer's citation, and the turn's closing trace entry. */
  private recordEvidence(turnId: string, stated: string, adjusted: string, count: number): void {
    const { env } = this;
    this.cancelFlag = false;
    const catalogTarget = env.shell.catalogTarget();
    const citation: ChatCitation = {
      evidenceId: `${turnId}_sql`,
      label: 'Executed SQL',
      sql: adjusted,
      datasetName: catalogTarget ? catalogTarget.name || catalogTarget.datasetId || '' : '',
      capturedAt: new Date(env.now()).toISOString(),
      chartType: env.shell.askResult().chartType,
    };
    this.attachCitation(stated, citation);
    env.telemetry.pushTrace({
      level: 'info',
      message: 'Ask query completed',
      detail: `${count} row(s); catalog=${catalogTarget ? catalogTarget.name || catalogTarget.datasetId : 'n/a'}`,
      turnId,
      spanKind: 'summary',
      groundedness: groundedness(count),
      toolName: 'execute_query',
      toolInputPreview: cutChars(adjusted, 140),
      toolOutputPreview: `${count} rows`,
    });
  }

  private async forecast(run: TurnRun, plan: AnalysisPlan, result: QueryResult): Promise<QueryResult | null> {
    const { env } = this;
    const answer = parseJsonText(
      await env.invoke<unknown>('run_advanced_forecast', {
        request: { query: run.question, lane: plan.lane, columns: result.columns, rows: result.rows, horizon: plan.recommended_horizon ?? 12 },
      }),
    ) as { points?: Array<Record<string, unknown>>; diagnostics?: ForecastDiagnostics } | null;
    const points = Array.isArray(answer?.points) ? answer!.points : [];
    if (points.length === 0) return null;
    const table: QueryResult = {
      columns: ['period', 'actual', 'forecast', 'lower', 'upper'],
      rows: points.map((p) => [p.period ?? null, p.actual ?? null, p.forecast ?? null, p.lower ?? null, p.upper ?? null]),
      row_count: points.length,
    };
    env.shell.setAskResult({ result: table, chartType: 'forecast-band', forecast: answer?.diagnostics ?? null });
    env.shell.keepChartType(table, 'forecast-band');
    return table;
  }

  /** The newest assistant message with this text now says `text`; returns what it says. */
  private restate(was: string, text: string): string {
    let done = false;
    this.env.chat.replace((list) => {
      const index = list.map((m) => m.role === 'ai' && m.text === was).lastIndexOf(true);
      if (index < 0) return list;
      done = true;
      const next = [...list];
      next[index] = { ...next[index], text };
      return next;
    });
    return done ? text : was;
  }

  /**
   * The "Executed SQL" of an earlier answer, run again: its rows become the
   * current Ask result, read in the light of the question it answered.
   */
  async rerun(evidenceId: string): Promise<void> {
    const { env } = this;
    const list = env.chat.list();
    const at = list.findIndex((m) => m.citations?.some((c) => c.evidenceId === evidenceId));
    const citation = at < 0 ? undefined : list[at].citations!.find((c) => c.evidenceId === evidenceId);
    const sql = (citation?.sql ?? '').trim();
    if (!sql) return;
    if (isAskTurnBusy(env.askTurn.getState().phase)) {
      env.toast(BUSY_TOAST, 'warning');
      return;
    }
    const question = [...list.slice(0, at)].reverse().find((m) => m.role === 'user')?.text ?? '';
    let result: QueryResult;
    try {
      result = await runQueryJob(sql, {
        invoke: (...call) => env.invoke(...call),
        toast: env.toast,
        engineKind: env.shell.engineKind(),
        sessionEpoch: env.shell.sessionEpoch(),
        readOnly: true,
        now: env.now,
        sleep: env.sleep,
      });
    } catch {
      // The job's own toast said why.
      return;
    }
    const profile = profileResult(result);
    // Drawn as the answer was, when that still suits the rows; else as the rows suggest.
    const allowed = allowedTypes(result, profile);
    const kept = citation?.chartType ? canonicalType(citation.chartType) : null;
    const chartType = kept && allowed.allowed.includes(kept) ? kept : settleType(suggestChart(profile).primary, allowed, result, profile);
    const sentence = narrateAnswer({ result, question, sql });
    env.shell.setAskResult({ result, chartType, sql, question, repair: null, lintNote: null, forecast: null, sentence });
    env.shell.keepChartType(result, chartType);
    env.shell.open('ask_result');
  }

  private offerDashboard(parsed: ParsedAnswer): void {
    const widgets = parsed.sqlBlocks.map((block, i) => ({
      sql: block.trim(),
      chartType: (parsed.chartTags[i] ?? 'bar').toLowerCase(),
      title: parsed.titleTags[i]?.trim() || `Chart ${i + 1}`,
    }));
    this.env.chat.append({ role: 'ai', text: DASHBOARD_OFFER(widgets.length), offer: { widgets } });
  }

  /** The person took the offer: the queries become a dashboard, and the canvas opens. */
  async openOffer(widgets: Array<{ sql: string; chartType: string; title: string }>): Promise<void> {
    if (!this.dashboard) {
      this.env.chat.append({ role: 'ai', text: NOT_IN_BUILD('Dashboards') });
      return;
    }
    const outcome = await this.dashboard.run(widgets, this.bumpCounter());
    this.env.chat.append({ role: 'ai', text: outcome.executorSummary });
  }

  private attachCitation(replyText: string, citation: ChatCitation): void {
    const wanted = replyText.trim();
    let attached = false;
    this.env.chat.replace((list) => {
      const index = list.map((m) => m.role === 'ai' && m.text.trim() === wanted).lastIndexOf(true);
      if (index < 0) return list;
      attached = true;
      const next = [...list];
      next[index] = { ...next[index], citations: [...(next[index].citations ?? []), citation] };
      return next;
    });
    if (!attached) this.env.chat.append({ role: 'ai', text: 'Execution evidence', citations: [citation] });
  }
}
