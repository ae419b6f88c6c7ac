import { describe, expect, it } from 'vitest';
import { proposalCards, proposeArgs, transformInputs } from './palette';

const spec = (nodes: unknown[], extra: Record<string, unknown> = {}) => JSON.stringify({ version: 2, nodes, edges: [], ...extra });

describe('transformInputs', () => {
  it.each([
    ['no source step', spec([{ id: 'p', kind: 'publish', dataset_id: 't' }]), null],
    ['a source without a target', spec([{ id: 's', kind: 'source', dataset_id: 'a' }]), null],
    ['a source step without a dataset', spec([{ id: 's', kind: 'source' }, { id: 'p', kind: 'publish', dataset_id: 't' }]), null],
    ['not JSON', '{', null],
    [
      'sources once each, any case of kind, the first publish wins',
      spec([
        { id: 's1', kind: 'Source', dataset_id: 'a' },
        { id: 's2', kind: 'source', dataset_id: 'a' },
        { id: 's3', kind: 'source', dataset_id: 'b' },
        { id: 'p1', kind: 'publish', dataset_id: 't1' },
        { id: 'p2', kind: 'publish', dataset_id: 't2' },
      ], { target_dataset_id: 'spec_target' }),
      { sourceDatasetIds: ['a', 'b'], targetDatasetId: 't1' },
    ],
    [
      "the spec's target when no publish step names one",
      spec([{ id: 's', kind: 'source', dataset_id: 'a' }, { id: 'p', kind: 'publish' }], { target_dataset_id: 'tgt' }),
      { sourceDatasetIds: ['a'], targetDatasetId: 'tgt' },
    ],
  ])('%s', (_, text, want) => expect(transformInputs(text)).toEqual(want));
});

describe('proposeArgs', () => {
  const inputs = { sourceDatasetIds: ['a'], targetDatasetId: 't' };
  it.each([
    [null, undefined, { userHint: null, runTargetKind: 'local_datafusion' }],
    ['  dedupe by email ', 'aws_glue', { userHint: 'dedupe by email', runTargetKind: 'aws_glue' }],
    ['   ', null, { userHint: null, runTargetKind: 'local_datafusion' }],
  ])('hint %j on %j', (hint, kind, want) => expect(proposeArgs(inputs, hint, kind)).toEqual({ ...inputs, ...want }));
});

describe('proposalCards', () => {
  it('reads each proposal as the model wrote it and skips unusable ones', () => {
    const cards = proposalCards([
      { node: { id: ' dedupe ', kind: 'sql', sql: 'SELECT DISTINCT * FROM src' }, rationale: 'Emails repeat.', confidence: 'high' },
      { node: { kind: 'python', python: 'result = 1', _rationale: 'own reason' }, rationale: 'Spark only.', confidence: 'LOW' },
      { node: { id: 'x' }, rationale: '', confidence: 'med' },
      { node: 'not a node', rationale: 'r', confidence: 'high' },
      null,
    ]);
    expect(cards.map((c) => [c.title, c.kind, c.tone, c.idHint])).toEqual([
      ['dedupe', 'sql', 'success', 'dedupe'],
      ['(no id)', 'python', 'default', 'python'],
      ['x', 'sql', 'info', 'x'],
    ]);
    expect(cards[0].partial).toEqual({ _rationale: 'Emails repeat.', kind: 'sql', sql: 'SELECT DISTINCT * FROM src' });
    // A reason written into the node itself is kept over the proposal's.
    expect(cards[1].partial._rationale).toBe('own reason');
    expect(cards[0].partial).not.toHaveProperty('id');
  });
  it('answers nothing for an answer that is not a list', () => expect(proposalCards({ error: 'x' })).toEqual([]));
});
