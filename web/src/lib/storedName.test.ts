import { describe, expect, it } from 'vitest';
import { hasBidiControls, revealBidiControls, splitBidiControls } from './storedName';

describe('direction controls in stored names', () => {
  it.each([
    ['plain name', 'orders_daily', false, 'orders_daily'],
    ['override and pop', '\u202eevil\u202c txt', true, '[U+202E]evil[U+202C] txt'],
    ['isolates', 'a\u2066b\u2069c', true, 'a[U+2066]b[U+2069]c'],
    ['marks', '\u200eleft\u200fright\u061c', true, '[U+200E]left[U+200F]right[U+061C]'],
    // Right-to-left letters are text, not controls: an Arabic or Hebrew name is left as it is.
    ['right-to-left letters', 'שלום مرحبا', false, 'שלום مرحبا'],
    ['zero-width joiner is no control', 'a\u200db', false, 'a\u200db'],
    ['empty', '', false, ''],
  ])('%s', (_label, text, has, revealed) => {
    expect(hasBidiControls(text)).toBe(has);
    expect(revealBidiControls(text)).toBe(revealed);
  });

  it('splits a text into its runs and controls in order, with their names', () => {
    expect(splitBidiControls('\u202eevil\u202c txt')).toEqual([
      { kind: 'control', code: 'U+202E', name: 'right-to-left override' },
      { kind: 'text', text: 'evil' },
      { kind: 'control', code: 'U+202C', name: 'pop directional formatting' },
      { kind: 'text', text: ' txt' },
    ]);
    // Two controls side by side leave no empty run between them.
    expect(splitBidiControls('\u202b\u202dx').map((p) => p.kind)).toEqual(['control', 'control', 'text']);
  });
});
