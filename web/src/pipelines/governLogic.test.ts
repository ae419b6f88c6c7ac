import { describe, expect, it } from 'vitest';
import { blockerTexts, indentedJson, mappingDraftContext, mappingStudioProposal, policyForm } from './governLogic';

describe('governance panels', () => {
  it.each([
    [null, { prefix: '', ttl: '86400', cleanup: 'delete_prefix', allow: false }],
    [{ temp_prefix_uri: '/tmp/x', retention_ttl_seconds: 60, cleanup_policy: 'expire_only', allow_temp_writes: 1 }, { prefix: '/tmp/x', ttl: '60', cleanup: 'expire_only', allow: true }],
    [{ allow_temp_writes: 0 }, { prefix: '', ttl: '86400', cleanup: 'delete_prefix', allow: false }],
  ])('policy %j reads as %j', (row, want) => expect(policyForm(row)).toEqual(want));

  it.each([
    ['["needs approval","breaks readers"]', ['needs approval', 'breaks readers']],
    ['{"a":1}', []],
    ['', []],
  ])('blockers of %s', (json, want) => expect(blockerTexts(json)).toEqual(want));

  it('indents JSON and keeps other text as stored', () => {
    expect(indentedJson('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(indentedJson('plain')).toBe('plain');
  });
});

describe('mapping studio', () => {
  it.each<[string, Parameters<typeof mappingDraftContext>, Partial<ReturnType<typeof mappingDraftContext>>]>([
    ['nothing chosen', [undefined, '', 'silver'], { source_dataset_id: 'src_unknown', target_dataset_id: 'tgt_unknown', source_layer: 'raw', target_layer: 'silver' }],
    ['a source without a layer', [{ datasetId: 'ds_a', layer: null }, 'ds_b', 'gold'], { source_dataset_id: 'ds_a', target_dataset_id: 'ds_b', source_layer: 'raw', target_layer: 'gold' }],
    ['a bronze source', [{ datasetId: 'ds_a', layer: 'bronze' }, 'ds_b', 'silver'], { source_layer: 'bronze' }],
  ])('%s', (_, args, want) => {
    const got = mappingDraftContext(...args);
    expect(got).toMatchObject(want);
    expect([got.source_columns, got.target_columns]).toEqual([[], []]);
  });

  it('sends the drafted JSON as the proposal, named by both datasets or their stand-ins', () => {
    const p = mappingStudioProposal(7, 'ds_a', '', '{"mapping_id":"m"}');
    expect(p).toMatchObject({ requestId: 'ui:mapping_spec:7', kind: 'mapping_spec', title: 'Mapping: ds_a → tgt', riskTier: 'medium', priority: 70, owner: 'ui', sourceTool: 'mapping_studio.ui', proposedJson: '{"mapping_id":"m"}' });
    expect(JSON.parse(p.costPreviewJson)).toEqual({ rows: 0, bytes: 0, usd_proxy: 0, seconds_estimate: 0 });
    expect(mappingStudioProposal(7, '', '', '{}').title).toBe('Mapping: src → tgt');
  });
});
