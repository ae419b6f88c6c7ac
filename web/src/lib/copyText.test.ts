import { describe, expect, it } from 'vitest';
import { copyText } from './copyText';

function fakeDocument(execResult: boolean | 'throw') {
  const copied: string[] = [];
  const children: unknown[] = [];
  const doc = {
    body: { appendChild: (el: unknown) => children.push(el) },
    createElement: () => {
      const el = {
        value: '',
        style: {},
        setAttribute() {},
        select() {
          copied.push(el.value);
        },
        remove() {
          children.splice(children.indexOf(el), 1);
        },
      };
      return el;
    },
    execCommand: () => {
      if (execResult === 'throw') throw new Error('denied');
      return execResult;
    },
  };
  return { doc: doc as unknown as Document, copied, children };
}

describe('copyText', () => {
  it('uses the clipboard when it accepts the text', async () => {
    const written: string[] = [];
    const nav = { clipboard: { writeText: async (t: string) => void written.push(t) } } as unknown as Navigator;
    expect(await copyText('abc', { navigator: nav })).toBe(true);
    expect(written).toEqual(['abc']);
  });
  it.each([
    ['the copy command works', true, true],
    ['the copy command refuses', false, false],
    ['the copy command throws', 'throw' as const, false],
  ])('falls back to a hidden text area when the clipboard refuses: %s', async (_n, exec, want) => {
    const nav = { clipboard: { writeText: async () => Promise.reject(new Error('no focus')) } } as unknown as Navigator;
    const { doc, copied, children } = fakeDocument(exec);
    expect(await copyText('secret-free text', { navigator: nav, document: doc })).toBe(want);
    expect(copied).toEqual(['secret-free text']);
    expect(children).toEqual([]);
  });
  it('reports false with neither clipboard nor document', async () => {
    expect(await copyText('x', {})).toBe(false);
  });
});
