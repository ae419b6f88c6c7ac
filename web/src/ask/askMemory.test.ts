import { beforeEach, describe, expect, it } from 'vitest';
import type { ChatMessage } from '../lib/appTypes';
import { chatStorageKey, clearChatMemory, KEPT_MESSAGES, KEPT_TEXT_CHARS, MODEL_HISTORY_TURNS, conversationForModel, parseChat, readChat, writeChat } from './askMemory';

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
});
