import { describe, expect, it } from 'vitest';
import { textHash, textHashString } from './textHash';

describe('textHash', () => {
  // Reference values of 32-bit FNV-1a; for ASCII the code units are the bytes.
  it.each([
    ['', 0x811c9dc5 | 0],
    ['a', 0xe40c292c | 0],
    ['foobar', 0xbf9cf968 | 0],
  ])('%j', (text, signed) => expect(textHash(text)).toBe(Math.abs(signed)));

  it('hashes UTF-16 code units, not UTF-8 bytes', () => {
    // "é" is one code unit (0xE9); a byte-wise hash would see 0xC3 0xA9.
    let h = 0x811c9dc5;
    h ^= 0xe9;
    h = Math.imul(h, 0x01000193);
    expect(textHash('é')).toBe(Math.abs(h | 0));
    // A character outside the BMP counts as its two surrogates.
    expect(textHash('😀')).toBe(textHash('\ud83d\ude00'));
    expect(textHash('😀')).not.toBe(textHash('\ud83d'));
  });

  it('is never negative and writes decimal or base 36', () => {
    for (const t of ['SELECT 1', 'schema_unknown', 'orders|customers', 'x'.repeat(1000)]) {
      const h = textHash(t);
      expect(h).toBeGreaterThanOrEqual(0);
      expect(textHashString(t)).toBe(String(h));
      expect(textHashString(t, 36)).toBe(h.toString(36));
    }
  });
});
