// The Ask view's small rules, kept pure: the chat column's bounds, the
// grouping of status lines under the message they led to, the ink effect's
// chunks, the chart encoding controls, the palette override, the forecast
// card and the pipeline stub it saves.

import type { ChatMessage } from '../lib/appTypes';
import { readStored, writeStored, type StorageLike } from '../lib/storage';
import type { OutcomeSpec } from './outcomeSpec';
import type { ForecastDiagnostics } from './turn';

export const CHAT_MAX_WIDTH = 720;
export const CHAT_MIN_WIDTH = 320;
/** Wide enough for an answer sentence to read as a line or two, not a word per line. */
export const CHAT_START_WIDTH = 420;
const CHAT_VIEW_SHARE = 0.45;
const CHAT_WIDTH_KEY = 'korvu_ask_chat_width_v1';

/** The chat column may take up to 45% of the view, never more than 720 px nor less than 320 (or the widest, when smaller). */
export function chatColumnBounds(viewWidth: number | null): { widest: number; narrowest: number } {
  const widest = viewWidth === null ? CHAT_MAX_WIDTH : Math.min(CHAT_MAX_WIDTH, Math.floor(CHAT_VIEW_SHARE * viewWidth));
  return { widest, narrowest: Math.min(CHAT_MIN_WIDTH, widest) };
}

/** The width the person last dragged the column to, or the start width. */
export function readChatWidth(store?: StorageLike | null): number {
  const n = Number(readStored(CHAT_WIDTH_KEY, store));
  return Number.isFinite(n) && n > 0 ? Math.round(n) : CHAT_START_WIDTH;
}

export function writeChatWidth(width: number, store?: StorageLike | null): void {
  writeStored(CHAT_WIDTH_KEY, String(Math.round(width)), store);
}

/** The narrowest the column gets while the plan or the examples are open: their cards need room to be read. */
export const CHAT_BUSY_MIN_WIDTH = 320;

/**
 * The shown width. While the plan or the examples are open the column keeps at
 * least 320 px (or two fifths of a view too small for that), whatever a fifth of the view allows.
 */
export function clampChatWidth(width: number, viewWidth: number | null, panelsOpen = false): number {
  const { widest, narrowest } = chatColumnBounds(viewWidth);
  const shown = Math.max(narrowest, Math.min(widest, width));
  if (!panelsOpen) return shown;
  const floor = viewWidth === null ? CHAT_BUSY_MIN_WIDTH : Math.min(CHAT_BUSY_MIN_WIDTH, Math.floor(0.4 * viewWidth));
  return Math.max(shown, floor);
}

export interface DisplayMessage extends ChatMessage {
  id: string;
  kind: 'status' | 'message';
  position: number;
}

export function displayMessages(list: readonly ChatMessage[]): DisplayMessage[] {
  return list.map((m, i) => ({
    ...m,
    id: `legacy_${i}_${m.role}_${m.text.slice(0, 24).replace(/\s+/g, '_')}`,
    kind: m.role === 'system' ? 'status' : 'message',
    position: i,
  }));
}

export interface MessageGroup {
  key: string;
  thinking: DisplayMessage[];
  /** The user or assistant message the status lines led to; none for the open group at the end. */
  final: DisplayMessage | null;
}

/** Each run of status lines belongs to the message after it; a run at the end is an open group. */
export function groupMessages(list: readonly DisplayMessage[]): MessageGroup[] {
  const groups: MessageGroup[] = [];
  let thinking: DisplayMessage[] = [];
  for (const m of list) {
    if (m.kind === 'status') {
      thinking.push(m);
      continue;
    }
    groups.push({ key: m.id, thinking, final: m });
    thinking = [];
  }
  if (thinking.length > 0) groups.push({ key: `open_${thinking[0].id}`, thinking, final: null });
  return groups;
}

export const INK_MAX_CHUNKS = 5;
export const INK_FRESH_MS = 240;

export interface InkChunk {
  text: string;
  /** When the chunk arrived; it shows as fresh for 240 ms. */
  at: number;
}

/**
 * The chunks of an ink-effect text after it changed to `text`: what was added
 * becomes a fresh chunk; a text that does not continue the previous one
 * starts over; older chunks merge so at most five remain.
 */
export function nextInkChunks(previous: readonly InkChunk[], text: string, now: number): InkChunk[] {
  const shown = previous.map((c) => c.text).join('');
  if (text === shown) return [...previous];
  if (!text.startsWith(shown) || previous.length === 0) return text ? [{ text, at: now }] : [];
  const chunks = [...previous, { text: text.slice(shown.length), at: now }];
  while (chunks.length > INK_MAX_CHUNKS) {
    const [a, b, ...rest] = chunks;
    chunks.splice(0, chunks.length, { text: a.text + b.text, at: b.at }, ...rest);
  }
  return chunks;
}

export type EncodingMode = 'none' | 'value' | 'xy';

const NO_ENCODING = new Set([
  'table', 'pivot-table', 'radar', 'heatmap', 'boxplot', 'parallel', 'treemap', 'sunburst', 'tree', 'sankey', 'graph', 'map', 'candlestick', 'forecast-band',
]);
const VALUE_ENCODING = new Set(['big-number', 'big-number-trendline', 'gauge']);

export function encodingMode(chartType: string): EncodingMode {
  if (NO_ENCODING.has(chartType)) return 'none';
  if (VALUE_ENCODING.has(chartType)) return 'value';
  return 'xy';
}

/** Encoding controls need two columns at least and a type that maps columns. */
export function showsEncodingControls(columns: readonly string[], chartType: string): boolean {
  return columns.length >= 2 && encodingMode(chartType) !== 'none';
}

export const PALETTE_OVERRIDE_KEY = 'korvu_ask_chart_palette_override';
export const TRACK_PALETTE = 'track';

/** The stored override: "track" (or nothing, or an unreadable store) follows the dashboard palette. */
export function readPaletteOverride(store: Pick<Storage, 'getItem'> | null): string | null {
  try {
    const v = store?.getItem(PALETTE_OVERRIDE_KEY) ?? null;
    return v && v !== TRACK_PALETTE ? v : null;
  } catch {
    return null;
  }
}

export function writePaletteOverride(store: Pick<Storage, 'setItem'> | null, palette: string | null): void {
  try {
    store?.setItem(PALETTE_OVERRIDE_KEY, palette ?? TRACK_PALETTE);
  } catch {
    // the override then lives as long as the page
  }
}

/** True when the draft is not what was last applied (the Plan section then warns). */
export function draftDiffers(applied: OutcomeSpec | null, draft: OutcomeSpec | null): boolean {
  return JSON.stringify(applied) !== JSON.stringify(draft);
}

/** A comma-separated field's items: trimmed, without empties. */
export function splitList(text: string): string[] {
  return text
    .split(',')
    .map((s) => s.trim())
    .filter((s) => s.length > 0);
}

/** The quality word for a forecast's MAPE, which the core already gives in percent. */
export function forecastQuality(mape: number | null | undefined): string {
  const pct = mape ?? 0;
  if (pct < 10) return 'Excellent';
  if (pct < 20) return 'Good';
  if (pct < 35) return 'Fair';
  return 'Poor';
}

export const FORECAST_STUB_NAME = 'forecast_pipeline_stub_v1';

/** The scheduled pipeline a forecast is saved as: one SQL node that runs the Ask query each morning. */
export function forecastPipelineSpec(diagnostics: ForecastDiagnostics | null, sql: string): string {
  const spec = {
    version: 2,
    description: `Forecast pipeline — model: ${diagnostics?.model ?? ''}`,
    target_layer: 'curated',
    target_dataset_id: '',
    nodes: [{ id: 'forecast_query', kind: 'sql', sql: sql || '-- paste your forecast query here', output_kind: 'curated_table', sink_uri: '' }],
    edges: [],
    quarantine: { enabled: false, partition: 'quarantine' },
    dry_run: { allow_writes: false },
    schedule: { cron: '0 6 * * *', timezone: 'UTC', upstream_pipeline_ids: [] },
  };
  return JSON.stringify(spec, null, 2);
}

/** What the busy chat says it is doing. */
export function busyLabel(opts: { blockedReason: string | null; blocked: boolean; engineProgress: string }): string {
  if (opts.blockedReason) return opts.blockedReason;
  if (opts.blocked) return 'Korvu is working on your request';
  if (opts.engineProgress) return opts.engineProgress;
  return 'Korvu is reasoning';
}

export const EXAMPLE_PROMPTS: ReadonlyArray<{ label: string; prompt: string }> = [
  { label: 'Build a pipeline', prompt: 'Build me a pipeline to promote landing sales data into curated tables with DQ checks.' },
  { label: 'Build a dashboard', prompt: 'Build me an executive dashboard for weekly revenue and regional breakdown.' },
  { label: 'Run the agent', prompt: 'Run the agent to validate my semantic model and surface any governance risks.' },
  { label: 'Forecast revenue (12w)', prompt: 'Forecast next 12 weeks of revenue by region.' },
  { label: 'Decompose + outliers', prompt: 'Run decomposition and outlier analysis for weekly orders.' },
  { label: 'ARIMA-style trend', prompt: 'Use ARIMA-style modeling for churn trend and explain uncertainty.' },
];

/** The chat window's first place: centred, a third of the free height down. */
export function chatWindowStart(width: number, height: number): { x: number; y: number } {
  return { x: Math.max(0, (width - 480) / 2), y: Math.max(0, (height - 560) / 3) };
}

/**
 * A chat line as a person reads it. The executor's summary of a dashboard run is
 * kept in the chat in the program's own form ("[Executor] …", "OK 1. … | rows: 2");
 * on screen it says the same in words. Any other line shows as it is.
 */
export function statusLineText(text: string): string {
  if (text === '[Executor] Dashboard execution finished with no widgets.') return 'The dashboard ran, but it has no widgets yet.';
  const lines = text.split('\n');
  if (lines[0] !== '[Executor] Dashboard execution complete') return text;
  const tally = /^Success: (\d+)\/(\d+)(?: \| Failed: (\d+))?$/.exec(lines[1] ?? '');
  if (!tally) return text;
  const [, ok, all, failed] = tally;
  const head = `The dashboard ran: ${ok} of ${all} widget${all === '1' ? '' : 's'} answered${failed ? `, ${failed} failed` : ''}.`;
  const rows = lines.slice(2).map((l) => {
    const good = /^OK (\d+)\. (.*) \| rows: (\d+)$/.exec(l);
    if (good) return `${good[1]}. ${good[2]}: ${good[3]} row${good[3] === '1' ? '' : 's'}`;
    const bad = /^ERR (\d+)\. (.*?) \| (.*)$/.exec(l);
    if (bad) return `${bad[1]}. ${bad[2]}: failed (${bad[3]})`;
    return l;
  });
  // A blank line between: the widget lines read as a list under the sentence.
  return rows.length ? `${head}\n\n${rows.join('\n')}` : head;
}
