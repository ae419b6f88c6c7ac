import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown } from './markdown';

describe('notebook markdown', () => {
  it('parses the block forms', () => {
    const src = ['# Title', '', 'one', 'two', '> q1', '> q2', '- a', '* b', '1. x', '2. y', '```sql', 'SELECT 1;', '```', '####### not a heading'].join('\n');
    expect(parseMarkdown(src).map((b) => b.kind)).toEqual(['heading', 'p', 'quote', 'ul', 'ol', 'code', 'p']);
    const blocks = parseMarkdown(src);
    expect(blocks[1]).toEqual({ kind: 'p', inline: [{ kind: 'text', text: 'one two' }] });
    expect(blocks[5]).toEqual({ kind: 'code', language: 'sql', text: 'SELECT 1;' });
  });

  it('keeps an unclosed code block to the end', () => {
    expect(parseMarkdown('```\na\nb')).toEqual([{ kind: 'code', language: '', text: 'a\nb' }]);
  });

  it('parses inline code, bold, italics and safe links only', () => {
    expect(parseInline('`x` **b** *i* [ok](https://e.org) [mail](mailto:a@b.c)')).toEqual([
      { kind: 'code', text: 'x' },
      { kind: 'text', text: ' ' },
      { kind: 'bold', text: 'b' },
      { kind: 'text', text: ' ' },
      { kind: 'italic', text: 'i' },
      { kind: 'text', text: ' ' },
      { kind: 'link', text: 'ok', href: 'https://e.org' },
      { kind: 'text', text: ' ' },
      { kind: 'link', text: 'mail', href: 'mailto:a@b.c' },
    ]);
    expect(parseInline('[x](javascript:alert(1))')[0]).toEqual({ kind: 'text', text: '[x](javascript:alert(1)' });
  });

  it('leaves markup-looking text as text', () => {
    expect(parseInline('<img src=x onerror=alert(1)>')).toEqual([{ kind: 'text', text: '<img src=x onerror=alert(1)>' }]);
  });
});
