import { describe, expect, it } from 'vitest';
import { addArgs, canSaveDefinition, parseGlossary } from './dictionaryLogic';

describe('data dictionary', () => {
  it.each<[string, string, boolean, boolean]>([
    ['Active Users', 'logins in 30 days', false, true],
    ['   ', 'blanks are a term', false, true],
    ['', 'no term', false, false],
    ['Term', '', false, false],
    ['Term', 'def', true, false],
  ])('term %j, definition %j, saving %s: save %s', (term, definition, saving, want) => {
    expect(canSaveDefinition(term, definition, saving)).toBe(want);
  });

  it('sends the texts untrimmed', () => {
    expect(addArgs('  MRR ', ' sum(amount) \n')).toEqual({ term: '  MRR ', definition: ' sum(amount) \n' });
  });

  it('reads the rows the core lists and skips what is not a row', () => {
    expect(
      parseGlossary([
        { id: 2, term: 'ARR', definition: 'MRR * 12', created_at: '2026-01-01 00:00:00' },
        { id: 3, term: 7 },
        null,
        { term: 'Churn' },
      ]),
    ).toEqual([
      { id: 2, term: 'ARR', definition: 'MRR * 12', created_at: '2026-01-01 00:00:00' },
      { id: 'Churn', term: 'Churn', definition: '', created_at: '' },
    ]);
    expect(parseGlossary({ rows: [] })).toEqual([]);
  });
});
