import { describe, expect, it } from 'vitest';
import { draftCall, outcomeTone, recentDrafts, seedArgs, submitsDraft } from './draftBox';

describe('draft box', () => {
  it.each<[Parameters<typeof draftCall>, ReturnType<typeof draftCall>]>([
    [['pipeline', ' totals by region '], { command: 'draft_pipeline_from_nl', args: { goal: 'totals by region' } }],
    [['dq', 'amount present', { table: null, columns: [], dialect_note: '' }], { command: 'draft_dq_rule_from_nl', args: { intent: 'amount present', context: { table: null, columns: [], dialect_note: '' } } }],
    [['mapping', 'map ids', {}], { command: 'draft_mapping_from_nl', args: { intent: 'map ids', context: {} } }],
    [['wrangle', 'drop flag', { dataset_id: 'd1', columns: [] }], { command: 'draft_wrangle_patch_from_nl', args: { intent: 'drop flag', context: { dataset_id: 'd1', columns: [] } } }],
  ])('%j', (args, want) => expect(draftCall(...args)).toEqual(want));

  it('records warnings as a JSON array text, none as null', () => {
    expect(seedArgs('d', 'dq', 'i', '{}', ['a "b"']).warningsJson).toBe('["a \\"b\\""]');
    expect(seedArgs('d', 'dq', 'i', '{}', [])).toEqual({ draftId: 'd', kind: 'dq', intent: 'i', generatedJson: '{}', warningsJson: null, model: null });
  });

  it('reads recent drafts, leaving out what is not a draft row', () => {
    const row = { draft_id: 'nld_dq_1', kind: 'dq', intent: '<b>x</b>', generated_json: '{}', outcome: 'edited', created_at: '2026-01-02 03:04:05' };
    expect(recentDrafts([row, null, 'x', { intent: 'no id' }, { draft_id: 'nld_dq_2', intent: 7 }])).toEqual([
      { draftId: 'nld_dq_1', intent: '<b>x</b>', json: '{}', outcome: 'edited', createdAt: '2026-01-02 03:04:05' },
      { draftId: 'nld_dq_2', intent: '', json: '', outcome: '', createdAt: '' },
    ]);
    expect(recentDrafts({ error: 'x' })).toEqual([]);
  });

  it.each([
    ['accepted', 'success'],
    ['edited', 'warning'],
    ['rejected', 'error'],
    ['drafted', 'default'],
    ['', 'default'],
  ])('outcome %j is %s', (outcome, tone) => expect(outcomeTone(outcome)).toBe(tone));

  it.each<[string, boolean, boolean]>([
    ['Enter', false, true],
    ['Enter', true, false],
    ['a', false, false],
  ])('%s with shift %s submits: %s', (key, shift, want) => expect(submitsDraft(key, shift)).toBe(want));
});
