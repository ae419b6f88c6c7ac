import { describe, expect, it } from 'vitest';
import { completeRows, suggestedRows, upstreamColumns } from './mapping';

describe('suggestedRows', () => {
  it('keeps suggestions naming both columns, with what they carry', () => {
    expect(
      suggestedRows([
        { src: 'Email', tgt: 'email', expr: 'lower(Email)', cast: null, nullable: false, confidence: 0.9, rationale: 'name' },
        { src: 'id', tgt: '', expr: null, cast: null, nullable: true },
        { src: ' ', tgt: 'x' },
        { src: 'amt', tgt: 'amount', expr: '  ', cast: 'DECIMAL(18,2)', nullable: 'yes' },
        'junk',
      ]),
    ).toEqual([
      { src: 'Email', tgt: 'email', expr: 'lower(Email)', nullable: false },
      { src: 'amt', tgt: 'amount', cast: 'DECIMAL(18,2)' },
    ]);
  });
  it('answers nothing for an answer that is not a list', () => expect(suggestedRows({ src: 'a', tgt: 'b' })).toEqual([]));
});

describe('completeRows', () => {
  it('leaves out rows still being typed', () =>
    expect(completeRows([{ src: 'a', tgt: 'b' }, { src: 'a', tgt: ' ' }, { src: '', tgt: 'c' }])).toEqual([{ src: 'a', tgt: 'b' }]));
});

describe('upstreamColumns', () => {
  const spec = JSON.stringify({
    version: 2,
    nodes: [
      { id: 'own', kind: 'source', source_table: 'sales' },
      { id: 'bound', kind: 'source', dataset_id: 'ds_people' },
      { id: 'unknown', kind: 'source', source_table: 'never_sampled' },
      { id: 'map', kind: 'transform' },
      { id: 'other', kind: 'transform' },
    ],
    edges: [
      { from: 'own', to: 'map' },
      { from: 'bound', to: 'map' },
      { from: 'unknown', to: 'map' },
      { from: 'map', to: 'other' },
    ],
  });
  const tables = [
    { table: 'sales', columns: ['region', 'amount'] },
    { table: 'people', columns: ['region', 'email'] },
  ];
  const datasets = [{ datasetId: 'ds_people', engineTableBinding: 'people' }];
  it.each([
    ["the tables of the step's upstream sources, each column once", 'map', ['region', 'amount', 'email']],
    ['nothing below a step that reads no table', 'other', []],
    ['nothing for a step that is not there', 'gone', []],
  ])('%s', (_, step, want) => expect(upstreamColumns(spec, step, tables, datasets)).toEqual(want));
  it('nothing for a text that is not a spec', () => expect(upstreamColumns('{', 'map', tables)).toEqual([]));
});
