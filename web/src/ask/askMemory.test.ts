import { beforeEach, describe, expect, it } from 'vitest';
import type { ChatMessage } from '../lib/appTypes';
import { answerStorageKey, clearAnswerMemory, KEPT_ANSWER_CHARS, parseAnswer, readAnswer, writeAnswer, chatStorageKey, clearChatMemory, KEPT_MESSAGES, KEPT_TEXT_CHARS, MODEL_HISTORY_TURNS, conversationForModel, parseChat, readChat, writeChat } from './askMemory';

function memoryStore() {
  const data = new Map<string, string>();
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

describe('Ask conversation memory', () => {
  beforeEach(() => clearChatMemory());

  it('comes back after a reload from storage, bounded in count and length', () => {
    const store = memoryStore();
    const many: ChatMessage[] = Array.from({ length: KEPT_MESSAGES + 5 }, (_, i) => ({ role: i % 2 ? 'ai' : 'user', text: `m${i}` }));
    many.push({ role: 'ai', text: 'x'.repeat(KEPT_TEXT_CHARS + 10), citations: [{ evidenceId: 'e', label: 'Executed SQL', sql: 'SELECT 1', datasetName: '', capturedAt: '' }] });
    writeChat('ws1', many, store);
    clearChatMemory(); // a reload: only storage is left
    const back = readChat('ws1', store)!;
    expect(back).toHaveLength(KEPT_MESSAGES);
    expect(back.at(-1)!.text).toHaveLength(KEPT_TEXT_CHARS);
    expect(back.at(-1)!.citations?.[0].sql).toBe('SELECT 1');
    expect(readChat('ws2', store)).toBeNull();
  });

  it.each([
    ['not json', null],
    ['{"messages":"no"}', null],
    ['{"messages":[{"role":"robot","text":"x"},{"role":"user","text":"q","schemaKey":"k"}]}', [{ role: 'user', text: 'q', schemaKey: 'k' }]],
  ])('reads stored text %j leniently', (text, want) => {
    expect(parseChat(text)).toEqual(want);
  });

  it('keeps one key per workspace', () => {
    expect(chatStorageKey(null)).toBe('korvu_ask_chat_v1:default');
    expect(chatStorageKey('w')).toBe('korvu_ask_chat_v1:w');
  });

  it('sends the model at most the newest turns of the current schema', () => {
    const chat: ChatMessage[] = [];
    for (let i = 0; i < MODEL_HISTORY_TURNS + 2; i += 1) chat.push({ role: 'user', text: `q${i}`, schemaKey: 'k' }, { role: 'ai', text: `a${i}` });
    const sent = conversationForModel(chat, 'k');
    expect(sent).toHaveLength(MODEL_HISTORY_TURNS * 2);
    expect(sent[0]).toEqual({ role: 'user', text: 'q2' });
    expect(conversationForModel(chat, 'other')).toEqual([]);
  });

  it('leaves out turns another screen asked, and keeps that mark across a reload', () => {
    const chat: ChatMessage[] = [
      { role: 'user', text: 'q1', schemaKey: 'k' },
      { role: 'system', text: 'Planning analysis...' },
      { role: 'ai', text: 'a1' },
      { role: 'user', text: 'widgets please', schemaKey: 'k', origin: 'dashboard' },
      { role: 'ai', text: 'Prepared 2 widget queries for execution.' },
      { role: 'user', text: 'q2', schemaKey: 'k' },
    ];
    const want = [{ role: 'user', text: 'q1' }, { role: 'ai', text: 'a1' }, { role: 'user', text: 'q2' }];
    expect(conversationForModel(chat, 'k')).toEqual(want);
    const store = memoryStore();
    writeChat('w', chat, store);
    clearChatMemory();
    expect(conversationForModel(readChat('w', store)!, 'k')).toEqual(want);
  });

  it('keeps the current answer across a reload: question, SQL, chart, sentence and the first rows', () => {
    const store = memoryStore();
    const rows = Array.from({ length: 250 }, (_, i) => [`r${i}`, i]);
    const answer = {
      result: { columns: ['region', 'n'], rows, row_count: 250 },
      chartType: 'pie',
      sql: 'SELECT region, COUNT(*) AS n FROM t GROUP BY region',
      forecast: null,
      question: 'orders per region',
      repair: { failedSql: 'SELECT x', error: 'Binder Error' },
      sentence: 'r249 comes first with n 249; 250 region values in all, totalling 31,125.',
    };
    writeAnswer('w', answer, store);
    // Within the page the whole answer is kept.
    expect(readAnswer('w', store)!.result!.rows).toHaveLength(250);
    clearAnswerMemory();
    const back = readAnswer('w', store)!;
    expect(back.result!.rows).toHaveLength(200);
    expect(back.result!.row_count).toBe(250);
    expect({ ...back, result: null }).toEqual({ ...answer, result: null, lintNote: null });
    expect(readAnswer('other', store)).toBeNull();
    expect(answerStorageKey(null)).toBe('korvu_ask_answer_v1:default');
  });

  it('drops rows too large to store but keeps the question and SQL, and reads stored text leniently', () => {
    const store = memoryStore();
    const wide = { columns: ['t'], rows: Array.from({ length: 100 }, () => ['x'.repeat(KEPT_ANSWER_CHARS / 50)]), row_count: 100 };
    writeAnswer('w', { result: wide, chartType: 'table', sql: 'SELECT t FROM big', forecast: null, question: 'q', sentence: 's' }, store);
    clearAnswerMemory();
    const back = readAnswer('w', store)!;
    expect([back.result, back.sql, back.question, back.sentence]).toEqual([null, 'SELECT t FROM big', 'q', null]);
    expect(parseAnswer('not json')).toBeNull();
    expect(parseAnswer('{"result":{"columns":["a"],"rows":[[1],"bad"]}}')).toBeNull();
    expect(parseAnswer('{"sql":"SELECT 1","result":{"columns":["a"],"rows":[[1],"bad"]},"repair":{"failedSql":3}}')).toMatchObject({
      result: { columns: ['a'], rows: [[1]], row_count: 1 },
      repair: null,
      chartType: 'bar',
    });
  });
});
