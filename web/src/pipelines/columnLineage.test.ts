import { describe, expect, it } from 'vitest';
import { confidence, datasetLabel, splitLineage, stepRef } from './columnLineage';

describe('column lineage', () => {
  it.each([
    ['orders', 'clean', 'pipe_orders::step::clean'],
    ['pipe_orders', 'clean', 'pipe_orders::step::clean'],
  ])('step %s/%s is recorded as %s', (p, s, ref) => expect(stepRef(p, s)).toBe(ref));

  it('splits rows into edges into the step and out of it', () => {
    const ref = stepRef('p', 's');
    const rows = [
      { dataset_id: ref, column_name: 'a', upstream_dataset_id: 'ds' },
      { dataset_id: 'pipe_p::step::t', column_name: 'b', upstream_dataset_id: ref },
      { dataset_id: 'other', column_name: 'c' },
    ];
    const { upstream, downstream } = splitLineage(rows, ref);
    expect(upstream.map((r) => r.column_name)).toEqual(['a']);
    expect(downstream.map((r) => r.column_name)).toEqual(['b']);
  });

  it.each([
    ['pipe_p::step::clean', 'clean'],
    ['pipeline:p:step:publish', 'publish'],
    ['ds_orders', 'ds_orders'],
    [null, '—'],
  ])('dataset %s reads %s', (id, want) => expect(datasetLabel(id)).toBe(want));

  it.each([
    ['{"confidence":0.9}', { text: '90%', tone: 'success' }],
    ['{"confidence":0.6}', { text: '60%', tone: 'plain' }],
    ['{"confidence":0.594}', { text: '59%', tone: 'warning' }],
    ['{}', null],
    ['not json', null],
  ])('confidence of %s', (payload_json, want) => expect(confidence({ dataset_id: 'd', column_name: 'c', payload_json })).toEqual(want));
});
