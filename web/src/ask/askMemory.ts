// What the Ask view keeps of a conversation: the chat list, per workspace, in
// the page's memory across view changes and in local storage across reloads.
// The stored copy is bounded (the newest messages, each text cut) and holds
// only what the chat shows: questions, answers, status lines and the SQL of
// their evidence. No key or connection secret ever reaches a chat message.
import type { ChatCitation, ChatMessage } from '../lib/appTypes';
import { parseJsonObject } from '../lib/jsonText';
import { readStored, writeStored, type StorageLike } from '../lib/storage';
import { capResult, type KeptResult } from '../sqllab/workMemory';
import type { AskResult } from './askResult';

export const KEPT_MESSAGES = 80;
export const KEPT_TEXT_CHARS = 4000;
/** Turns of the conversation the model sees again; older ones are context it no longer needs. */
export const MODEL_HISTORY_TURNS = 6;
const KEY_PREFIX = 'korvu_ask_chat_v1';

export const chatStorageKey = (workspaceId: string | null | undefined) => `${KEY_PREFIX}:${workspaceId || 'default'}`;

const cut = (text: string) => (text.length > KEPT_TEXT_CHARS ? text.slice(0, KEPT_TEXT_CHARS) : text);

function asCitation(v: unknown): ChatCitation | null {
  if (!v || typeof v !== 'object') return null;
  const c = v as Record<string, unknown>;
  if (typeof c.evidenceId !== 'string' || typeof c.sql !== 'string') return null;
  return {
    evidenceId: c.evidenceId,
    label: typeof c.label === 'string' ? c.label : 'Executed SQL',
    sql: cut(c.sql),
    datasetName: typeof c.datasetName === 'string' ? c.datasetName : '',
    capturedAt: typeof c.capturedAt === 'string' ? c.capturedAt : '',
    ...(typeof c.chartType === 'string' && c.chartType ? { chartType: c.chartType } : {}),
  };
}

function asMessage(v: unknown): ChatMessage | null {
  if (!v || typeof v !== 'object') return null;
  const m = v as Record<string, unknown>;
  if ((m.role !== 'user' && m.role !== 'ai' && m.role !== 'system') || typeof m.text !== 'string') return null;
  const out: ChatMessage = { role: m.role, text: cut(m.text) };
  if (typeof m.schemaKey === 'string') out.schemaKey = m.schemaKey;
  if (m.origin === 'dashboard') out.origin = 'dashboard';
  if (Array.isArray(m.citations)) {
    const citations = m.citations.map(asCitation).filter((c): c is ChatCitation => c !== null);
    if (citations.length > 0) out.citations = citations;
  }
  return out;
}

/** The newest messages, each cut, in the form kept. */
export function boundChat(messages: readonly ChatMessage[]): ChatMessage[] {
  return messages.slice(-KEPT_MESSAGES).map((m) => asMessage(m)).filter((m): m is ChatMessage => m !== null);
}

export function parseChat(text: string | null): ChatMessage[] | null {
  const o = parseJsonObject(text);
  if (!o || !Array.isArray(o.messages)) return null;
  const messages = o.messages.map(asMessage).filter((m): m is ChatMessage => m !== null);
  return messages.length > 0 ? messages.slice(-KEPT_MESSAGES) : null;
}

export const serialiseChat = (messages: readonly ChatMessage[]) => JSON.stringify({ messages: boundChat(messages) });

const pageMemory = new Map<string, ChatMessage[]>();

/** The conversation of a workspace: the page's memory first, then what a reload left in storage. */
export function readChat(workspaceId: string | null | undefined, store?: StorageLike | null): ChatMessage[] | null {
  const key = chatStorageKey(workspaceId);
  const inPage = pageMemory.get(key);
  if (inPage) return inPage;
  const stored = parseChat(readStored(key, store));
  if (stored) pageMemory.set(key, stored);
  return stored;
}

export function writeChat(workspaceId: string | null | undefined, messages: readonly ChatMessage[], store?: StorageLike | null): void {
  const key = chatStorageKey(workspaceId);
  pageMemory.set(key, [...messages]);
  writeStored(key, serialiseChat(messages), store);
}

export function clearChatMemory(): void {
  pageMemory.clear();
}

/**
 * What of the chat the model sees again: the questions and answers of the
 * newest Ask turns asked over this same schema, as the chat shows them.
 * Status lines are the page's own, another screen's turns are not part of
 * this conversation, and a turn over another schema would ground the model in
 * tables that are gone, so none of them goes back.
 */
export function conversationForModel(messages: readonly ChatMessage[], schemaKey: string): Array<{ role: string; text: string }> {
  const turns: ChatMessage[][] = [];
  for (const m of messages) {
    if (m.role === 'user') turns.push([m]);
    else if (turns.length > 0) turns[turns.length - 1].push(m);
  }
  const kept: ChatMessage[][] = [];
  for (let i = turns.length - 1; i >= 0 && kept.length < MODEL_HISTORY_TURNS; i -= 1) {
    if (turns[i][0].schemaKey !== schemaKey) break;
    if (turns[i][0].origin === 'dashboard') continue;
    kept.unshift(turns[i]);
  }
  return kept.flat().filter((m) => m.role !== 'system').map((m) => ({ role: m.role, text: m.text }));
}

// ---------------------------------------------------------------------------
// The current answer: what the result pane shows, kept like the chat so that a
// view switch or a reload brings it back. The stored copy holds at most the
// first STORED_ROW_LIMIT rows (the sentence was made from all of them and is
// kept as it was) and is dropped to its question and SQL when it would still
// be too large. Nothing here is a secret: the SQL and the rows are the
// person's own answer.

export const KEPT_ANSWER_CHARS = 400_000;
const ANSWER_PREFIX = 'korvu_ask_answer_v1';

export const answerStorageKey = (workspaceId: string | null | undefined) => `${ANSWER_PREFIX}:${workspaceId || 'default'}`;

function asAnswer(v: unknown): AskResult | null {
  if (!v || typeof v !== 'object') return null;
  const o = v as Record<string, unknown>;
  if (typeof o.sql !== 'string') return null;
  const r = o.result as Record<string, unknown> | null | undefined;
  let result: KeptResult | null = null;
  if (r && Array.isArray(r.columns) && Array.isArray(r.rows)) {
    const rows = r.rows.filter((x): x is unknown[] => Array.isArray(x));
    result = { ...(r as object), columns: r.columns.map(String), rows, row_count: typeof r.row_count === 'number' ? r.row_count : rows.length } as KeptResult;
  }
  const repair = o.repair as Record<string, unknown> | null | undefined;
  return {
    result,
    chartType: typeof o.chartType === 'string' && o.chartType ? o.chartType : 'bar',
    sql: o.sql,
    lintNote: typeof o.lintNote === 'string' ? o.lintNote : null,
    forecast: o.forecast && typeof o.forecast === 'object' ? (o.forecast as AskResult['forecast']) : null,
    question: typeof o.question === 'string' ? o.question : '',
    repair: repair && typeof repair.failedSql === 'string' && typeof repair.error === 'string' ? { failedSql: repair.failedSql, error: repair.error } : null,
    sentence: typeof o.sentence === 'string' ? o.sentence : null,
  };
}

export function serialiseAnswer(answer: AskResult): string {
  const kept = { ...answer, result: answer.result ? capResult(answer.result) : null };
  const text = JSON.stringify(kept);
  return text.length <= KEPT_ANSWER_CHARS ? text : JSON.stringify({ ...kept, result: null, sentence: null });
}

export const parseAnswer = (text: string | null): AskResult | null => asAnswer(parseJsonObject(text));

const answerMemory = new Map<string, AskResult>();

/** The answer of a workspace: the page's memory (whole rows) first, then what a reload left in storage. */
export function readAnswer(workspaceId: string | null | undefined, store?: StorageLike | null): AskResult | null {
  const key = answerStorageKey(workspaceId);
  const inPage = answerMemory.get(key);
  if (inPage) return inPage;
  const stored = parseAnswer(readStored(key, store));
  if (stored) answerMemory.set(key, stored);
  return stored;
}

export function writeAnswer(workspaceId: string | null | undefined, answer: AskResult, store?: StorageLike | null): void {
  const key = answerStorageKey(workspaceId);
  answerMemory.set(key, answer);
  writeStored(key, serialiseAnswer(answer), store);
}

export function clearAnswerMemory(): void {
  answerMemory.clear();
}
