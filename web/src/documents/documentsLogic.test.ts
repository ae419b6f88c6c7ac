import { describe, expect, it } from 'vitest';
import { artifactLine, chunkPreview, ingestTextInput, mimeChip } from './documentsLogic';

describe('the artifact a note is stored under', () => {
  const now = 1_766_000_000_000;
  it.each([
    ['', 'Board memo (Q3)', 'board_memo_q3', 'Board memo (Q3)'],
    ['  memo_1 ', 'Board memo', 'memo_1', 'Board memo'],
    ['', '  ', `artifact_${now}`, `artifact_${now}`],
    ['', '(((', `artifact_${now}`, '((('],
    ['typed', '   ', 'typed', 'typed'],
  ])('id %j, title %j → %s titled %s', (id, title, wantId, wantTitle) => {
    const input = ingestTextInput(id, title, ' body ', now);
    expect(input).toEqual({
      artifactId: wantId,
      title: wantTitle,
      mimeType: 'text/plain',
      sourceUri: 'corpus://manual',
      bodyText: ' body ',
      maxChunkChars: 512,
    });
  });
});

describe('lists', () => {
  it('cuts a chunk of 401 characters to 400 and an ellipsis, and keeps one of 400', () => {
    expect(chunkPreview('x'.repeat(401))).toBe(`${'x'.repeat(400)}…`);
    expect(chunkPreview('x'.repeat(400))).toBe('x'.repeat(400));
  });
  it.each([
    ['text/markdown', 'md'],
    ['text/plain', 'txt'],
    ['application/pdf', 'txt'],
  ])('%s chip %s', (mime, want) => {
    expect(mimeChip(mime)).toBe(want);
  });
  it('names the source unless the text was pasted', () => {
    const row = { artifactId: 'a', title: 't', mimeType: 'text/plain', sourceUri: 'corpus://manual' };
    expect(artifactLine(row)).toBe('a');
    expect(artifactLine({ ...row, sourceUri: '/docs/a.md' })).toBe('a · /docs/a.md');
  });
});
