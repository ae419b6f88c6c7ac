import { describe, expect, it } from 'vitest';
import { parseChatDockOpen, parseRecentItems, pushRecent, readJsonObject, readStored, writeStored, type StorageLike } from './storage';
import { parseDensity, parseStoredAppearance } from './appearance/presets';

class Broken implements StorageLike {
  getItem(): string | null {
    throw new Error('SecurityError');
  }
  setItem(): void {
    throw new Error('QuotaExceededError');
  }
  removeItem(): void {
    throw new Error('SecurityError');
  }
}

class Memory implements StorageLike {
  m = new Map<string, string>();
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, v);
  }
  removeItem(k: string) {
    this.m.delete(k);
  }
}

describe('storage that fails', () => {
  it('reads as absent and swallows writes', () => {
    const s = new Broken();
    expect(readStored('korvu_x', s)).toBeNull();
    expect(() => writeStored('korvu_x', 'v', s)).not.toThrow();
    expect(readJsonObject('korvu_x', s)).toBeNull();
  });

  it('reads only JSON objects as objects', () => {
    const s = new Memory();
    for (const [text, out] of [['{"a":1}', { a: 1 }], ['[1]', null], ['null', null], ['nope', null], ['"x"', null]] as const) {
      s.setItem('k', text);
      expect(readJsonObject('k', s), text).toEqual(out);
    }
  });
});

describe('recent catalog items', () => {
  it.each([
    [null, []],
    ['', []],
    ['not json', []],
    ['{"a":1}', []],
    ['["dataset:a", 3]', []],
    ['["dataset:a","table:b"]', ['dataset:a', 'table:b']],
    ['["a","a","b"]', ['a', 'b']],
    [JSON.stringify(Array.from({ length: 12 }, (_, i) => `table:t${i}`)), Array.from({ length: 8 }, (_, i) => `table:t${i}`)],
  ])('%s reads as %j', (text, items) => expect(parseRecentItems(text)).toEqual(items));

  it('moves a pushed item to the front, keeps no duplicates and at most eight', () => {
    let items: string[] = [];
    for (let i = 0; i < 10; i++) items = pushRecent(items, `table:t${i}`);
    expect(items).toHaveLength(8);
    expect(items[0]).toBe('table:t9');
    items = pushRecent(items, 'table:t5');
    expect(items[0]).toBe('table:t5');
    expect(items.filter((x) => x === 'table:t5')).toHaveLength(1);
    expect(items).toHaveLength(8);
  });
});

describe('versioned appearance and density values', () => {
  it.each([
    [null, true, { mode: 'dark', themePresetKey: 'korvu2026' }],
    [null, false, { mode: 'light', themePresetKey: 'korvu2026' }],
    ['{not json', true, { mode: 'dark', themePresetKey: 'korvu2026' }],
    ['[]', false, { mode: 'light', themePresetKey: 'korvu2026' }],
    ['{"mode":"purple","themePresetKey":""}', false, { mode: 'light', themePresetKey: 'korvu2026' }],
    [
      '{"mode":"dark","themePresetKey":"dracula","accentOverride":"#7c5cff","chartPaletteDefault":"pastel"}',
      false,
      { mode: 'dark', themePresetKey: 'dracula', accentOverride: '#7c5cff', chartPaletteDefault: 'pastel' },
    ],
    ['{"mode":"light","accentOverride":"red"}', true, { mode: 'light', themePresetKey: 'korvu2026' }],
  ])('%s (system dark: %s)', (text, dark, out) => expect(parseStoredAppearance(text, dark)).toEqual(out));

  it.each([
    ['compact', 'compact'], ['comfortable', 'comfortable'], ['tiny', 'comfortable'], [null, 'comfortable'], ['COMPACT', 'comfortable'],
  ] as const)('density %s reads as %s', (text, d) => expect(parseDensity(text)).toBe(d));

  it.each([
    [null, true], ['true', true], ['false', false], ['0', true], ['', true],
  ])('docked chat flag %s reads as %s', (text, open) => expect(parseChatDockOpen(text)).toBe(open));
});
