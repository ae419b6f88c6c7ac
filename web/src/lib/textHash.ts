/**
 * 32-bit FNV-1a over the text's UTF-16 code units, read as a signed 32-bit
 * number and made absolute. Signatures and identifiers made in the page use
 * it, so it must agree with every other place that hashes the same text.
 */
export function textHash(text: string): number {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return Math.abs(h | 0);
}

export function textHashString(text: string, base: 10 | 36 = 10): string {
  return textHash(text).toString(base);
}
