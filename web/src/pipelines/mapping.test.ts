import { describe, expect, it } from 'vitest';
import { completeRows, studioDraftContext, studioProposal, suggestedRows, upstreamColumns } from './mapping';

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

describe('mapping studio', () => {
  it.each([
    ['both ends known', { datasetId: 'raw_users', layer: 'bronze' }, { datasetId: 'dim_customer', layer: 'gold' }, { source_dataset_id: 'raw_users', target_dataset_id: 'dim_customer', source_layer: 'bronze' }],
    ['neither end picked', undefined, undefined, { source_dataset_id: 'src_unknown', target_dataset_id: 'tgt_unknown', source_layer: 'raw' }],
    ['a source without a layer', { datasetId: 'a', layer: null }, undefined, { source_dataset_id: 'a', target_dataset_id: 'tgt_unknown', source_layer: 'raw' }],
  ])('context: %s', (_, source, target, want) =>
    expect(studioDraftContext(source, target, 'silver')).toEqual({ ...want, target_layer: 'silver', source_columns: [], target_columns: [] }));

  it('queues the JSON as drafted under a medium-risk title naming both ends', () => {
    const json = '{"mapping_id":"m1"}';
    const p = studioProposal('raw_users', '', json, 1700000000000);
    expect(p).toMatchObject({ requestId: 'ui:mapping_spec:1700000000000', title: 'Mapping: raw_users → tgt', riskTier: 'medium', priority: 70, proposedJson: json });
    expect(JSON.parse(p.costPreviewJson)).toEqual({ rows: 0, bytes: 0, usd_proxy: 0, seconds_estimate: 0 });
  });
});
