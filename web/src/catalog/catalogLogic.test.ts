import { describe, expect, it } from 'vitest';
import {
  askChips,
  askPrompt,
  autoDiscoverMessage,
  boundDatasetIds,
  catalogLine,
  datasetIdFor,
  datasetInput,
  finalizeAllowed,
  gateProposal,
  glueConfig,
  glueLoadReady,
  layerFilter,
  mappingProposal,
  nextActionButton,
  parseZone,
  payloadPreview,
  peekRowLimit,
  promotionGraph,
  readOverview,
  searchLineage,
  splitEvidence,
  stepStates,
  type GateForm,
  type GlueForm,
  type MappingForm,
  snapshotLine,
} from './catalogLogic';
import { sha256Hex } from './sha256';
import { schemaInfoText } from '../ask/turn';

describe('dataset registration', () => {
  it.each<[string, string]>([
    ['Orders (EU)', 'ds_orders_eu'],
    ['  __Sales--2024__ ', 'ds_sales_2024'],
    ['Événements', 'ds_v_nements'],
    ['***', 'dataset_42'],
  ])('%s is registered as %s', (name, id) => {
    expect(datasetIdFor(name, 42)).toBe(id);
  });

  it('a new dataset sends the trimmed location, version 1 and nulls for what the form has not', () => {
    const input = datasetInput({ name: 'Orders (EU)', layer: 'bronze', sinkUri: ' file:///lake/orders ', owner: ' ', openTableFormat: '' }, null, 7);
    expect(input).toEqual({
      datasetId: 'ds_orders_eu',
      name: 'Orders (EU)',
      layer: 'bronze',
      sinkUri: 'file:///lake/orders',
      schemaHash: null,
      version: 1,
      owner: null,
      tagsJson: null,
      catalogUri: null,
      warehouseUri: null,
      lastSnapshotId: null,
      openTableFormat: null,
    });
  });

  it('an edit keeps the id, name, version and the stored fields the form does not show', () => {
    const edited = { datasetId: 'ds_x', name: 'X', layer: 'bronze', sinkUri: 's3://a', version: 4, schemaHash: 'h', tagsJson: '["t"]', lastSnapshotId: '9' };
    const input = datasetInput({ name: 'ignored', layer: 'silver', sinkUri: 's3://b', owner: 'ana', openTableFormat: 'delta' }, edited, 7);
    expect(input).toMatchObject({ datasetId: 'ds_x', name: 'X', layer: 'silver', sinkUri: 's3://b', version: 4, schemaHash: 'h', tagsJson: '["t"]', lastSnapshotId: '9', owner: 'ana', openTableFormat: 'delta' });
  });

  it.each<[string, string | null]>([
    ['bronze ', 'bronze'],
    ['   ', null],
    ['', null],
  ])('the tier filter %j is sent as %j', (typed, sent) => {
    expect(layerFilter(typed)).toBe(sent);
  });

  it.each<[object, string, string]>([
    [{ registered: [{}], already_present: 0, errors: [] }, 'Registered 1 new bronze dataset.', 'success'],
    [{ registered: [], already_present: 3, errors: [] }, 'Registered 0 new bronze datasets · 3 already in catalog.', 'success'],
    [{ registered: [{}, {}], already_present: 1, errors: ['x'] }, 'Registered 2 new bronze datasets · 1 already in catalog · 1 failed.', 'warning'],
  ])('auto-discovery %j reads %s', (report, text, severity) => {
    expect(autoDiscoverMessage(report)).toEqual({ text, severity });
  });
});

describe('lake zones', () => {
  it.each<[string, string | null]>([
    [' Silver ', 'silver'],
    ['REPORTING', 'reporting'],
    ['platinum', null],
  ])('%j reads as %j', (name, zone) => {
    const z = parseZone(name);
    if (zone) expect(z).toMatchObject({ zone });
    else expect((z as { error: string }).error).toContain('raw|bronze|silver|gold|reporting');
  });
});

describe('data-plane next steps', () => {
  it.each<[string, string[]]>([
    ['add_connection', ['current', 'upcoming', 'upcoming', 'upcoming', 'upcoming', 'upcoming']],
    ['register_bronze_dataset', ['done', 'done', 'current', 'upcoming', 'upcoming', 'upcoming']],
    ['all_set', ['done', 'done', 'done', 'done', 'done', 'done']],
  ])('%s marks the steps', (action, states) => {
    expect(stepStates(action)).toEqual(states);
  });

  it.each<[string, string | null, object | null]>([
    ['register_bronze_dataset', 'Register a dataset', { kind: 'in_page', label: 'Register a dataset' }],
    ['register_silver_or_gold_target', null, null],
    ['add_connection', 'Register a dataset', { kind: 'navigate', label: 'Open Sources', stage: 'connect' }],
    ['configure_run_target', null, { kind: 'navigate', label: 'Open Monitor', stage: 'operate' }],
    ['author_contract', null, { kind: 'navigate', label: 'Open Govern', stage: 'quality' }],
    ['draft_pipeline', null, { kind: 'navigate', label: 'Open Pipelines', stage: 'wrangle' }],
    ['all_set', null, { kind: 'done', label: 'All set' }],
  ])('%s on the catalog with in-page action %j', (action, inPage, button) => {
    expect(nextActionButton(action, 'model', inPage)).toEqual(button);
  });

  it('counts datasets over the layers and names each count', () => {
    const o = readOverview({ connections: [], layers: [{ layer: 'bronze', count: 2, sample: [] }, { layer: 'gold', count: 1, sample: [] }], pipelines: [{}], contracts: { total: 0 }, next_action: 'all_set' });
    expect(o && catalogLine(o)).toBe('Catalog · 3 datasets · 1 pipeline · 0 contracts');
  });
});

const gate = (over: Partial<GateForm>): GateForm => ({ promotionId: 'p1', status: 'unknown', rulePack: '', evidence: 'evidence:dq_profile_latest', reason: '', ...over });

describe('quality gates', () => {
  it('evidence "a, ,b" links the two ids a and b', () => {
    expect(splitEvidence('a, ,b')).toEqual(['a', 'b']);
  });

  it.each<[GateForm['status'], string, boolean]>([
    ['unknown', '', false],
    ['unknown', '   ', false],
    ['unknown', 'owner signed off', true],
    ['fail', 'known gap', true],
    ['fail', '', false],
    ['pass', '', true],
  ])('status %s with reason %j may finalize: %s', (status, reason, allowed) => {
    expect(finalizeAllowed(status, reason)).toBe(allowed);
  });

  it.each<['detail' | 'scorecard', Partial<GateForm>, object]>([
    ['detail', { status: 'pass' }, { kind: 'dq_gate', title: 'DQ gate: p1', riskTier: 'medium', priority: 70, sourceTool: 'catalog.dq_gate', requestId: 'catalog:dq_gate:5' }],
    ['detail', { status: 'fail' }, { riskTier: 'high', priority: 88 }],
    ['scorecard', { promotionId: '  ', status: 'unknown' }, { title: 'DQ gate: draft', sourceTool: 'catalog.dq_scorecard', requestId: 'catalog:dq:5', riskTier: 'high' }],
  ])('the %s gate proposal %j', (from, form, expected) => {
    expect(gateProposal(gate(form), 5, from)).toMatchObject({ owner: 'catalog', criticReasonsJson: '[]', ...expected });
  });

  it('the proposal carries the gate as JSON text with split evidence, a null blank reason and the finalize preview', () => {
    const p = gateProposal(gate({ evidence: 'a, ,b', rulePack: ' ', reason: ' ' }), 5, 'detail');
    expect(JSON.parse(p.proposedJson)).toEqual({ promotion_id: 'p1', dq_gate: { status: 'unknown', rule_pack: 'core_integrity_pack', evidence_ids: ['a', 'b'], override_reason: null } });
    expect(JSON.parse(p.beforeJson)).toEqual({ promotion_id: 'p1', dq_gate: { status: 'unknown' } });
    expect(JSON.parse(p.afterPreviewJson)).toEqual({ finalize_allowed: false, evidence_linked: true });
    expect(JSON.parse(p.costPreviewJson)).toEqual({ rows: 0, bytes: 0, usd_proxy: 0, seconds_estimate: 2 });
    expect(JSON.parse(gateProposal(gate({}), 5, 'scorecard').costPreviewJson).seconds_estimate).toBe(1);
  });
});

const mapping = (over: Partial<MappingForm>): MappingForm => ({
  mappingId: '',
  sourceId: ' bronze_orders ',
  targetId: 'silver_orders',
  targetLayer: '',
  mergeStrategy: '',
  ruleId: '',
  quarantineUri: '',
  ...over,
});

describe('mapping proposals', () => {
  it('a studio draft without an id is titled draft while its spec is named from source and target', () => {
    const p = mappingProposal(mapping({}), 9, 'studio');
    expect(p.title).toBe('Mapping spec: draft');
    const spec = JSON.parse(p.proposedJson);
    expect(spec.mapping_id).toBe('map_bronze_orders_to_silver_orders');
    expect(spec).not.toHaveProperty('lineage');
    expect(spec.quarantine).toEqual({ mode: 'off', sink_uri: null });
    expect(JSON.parse(p.beforeJson)).toEqual({ status: 'draft' });
    expect(p).toMatchObject({ requestId: 'catalog:mapping:9', sourceTool: 'catalog.mapping_studio', riskTier: 'high', priority: 85 });
  });

  it('the studio cuts a long title to 80 characters', () => {
    expect(mappingProposal(mapping({ mappingId: 'm'.repeat(120) }), 9, 'studio').title).toHaveLength(80);
  });

  it('the detail editor names the plan, its quarantine reason column and its lineage', () => {
    const p = mappingProposal(mapping({ quarantineUri: ' s3://q/ ', targetLayer: 'gold', mergeStrategy: 'append', ruleId: 'r1' }), 9, 'detail');
    const spec = JSON.parse(p.proposedJson);
    expect(p.title).toBe('Mapping spec: map_bronze_orders_to_silver_orders');
    expect(spec).toMatchObject({
      version: 1,
      source: { dataset_id: 'bronze_orders', layer: 'bronze' },
      target: { dataset_id: 'silver_orders', layer: 'gold' },
      validation: { rules: [{ rule_id: 'r1', type: 'not_null', severity: 'error' }] },
      quarantine: { mode: 'reject_row', sink_uri: 's3://q/', reason_code_column: 'dq_reason' },
      merge: { strategy: 'append', keys: ['id'], watermark_column: 'updated_at', delete_mode: 'soft_delete' },
      lineage: { depends_on: ['bronze_orders'] },
    });
    expect(JSON.parse(p.afterPreviewJson)).toEqual({ mapping_id: 'map_bronze_orders_to_silver_orders', status_if_approved: 'active', promotion_gate: 'requires_dq_pass' });
    expect(JSON.parse(p.costPreviewJson)).toEqual({ rows: 15000, bytes: 3000000, usd_proxy: 0.08, seconds_estimate: 18 });
  });
});

describe('lineage', () => {
  it('a 200-character payload shows 180 characters and an ellipsis; a short one is whole', () => {
    expect(payloadPreview('x'.repeat(200))).toBe(`${'x'.repeat(180)}…`);
    expect(payloadPreview('x'.repeat(180))).toBe('x'.repeat(180));
  });

  it.each<[string, string[]]>([
    ['', ['a', 'b', 'c']],
    ['AMOUNT', ['a']],
    ['derive', ['b']],
    ['eu-west', ['c']],
  ])('the search %j keeps %j', (q, ids) => {
    const events = [
      { eventId: 'a', columnName: 'amount', edgeKind: 'promote', payloadJson: '{}' },
      { eventId: 'b', columnName: 'id', edgeKind: 'derive', payloadJson: null },
      { eventId: 'c', columnName: 'region', edgeKind: 'promote', payloadJson: '{"zone":"EU-WEST"}' },
    ];
    expect(searchLineage(events, q).map((e) => e.eventId)).toEqual(ids);
  });

  it('the promotion graph puts row i at y 110 i, sources at x 0 and targets at x 260', () => {
    const g = promotionGraph([{ fromZone: 'bronze', toZone: 'silver' }, { fromZone: 'silver', toZone: 'gold' }]);
    expect(g.nodes.map((n) => [n.data.label, n.position.x, n.position.y])).toEqual([
      ['bronze', 0, 0],
      ['silver', 260, 0],
      ['silver', 0, 110],
      ['gold', 260, 110],
    ]);
    expect(g.edges.map((e) => e.label)).toEqual(['promote', 'promote']);
  });
});

describe('snapshot lines', () => {
  const at = Date.UTC(2026, 0, 1, 9, 30);
  const local = new Date(at).toLocaleString('en-US', { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });
  it.each<[{ snapshot_id: string; committed_at_ms?: number | null; parent_snapshot_id?: string | null }, string]>([
    [{ snapshot_id: '0', committed_at_ms: at }, `Snapshot 0 · committed ${local}`],
    [{ snapshot_id: '1', committed_at_ms: at, parent_snapshot_id: '0' }, `Snapshot 1 · committed ${local} · after snapshot 0`],
    [{ snapshot_id: '2', committed_at_ms: null }, 'Snapshot 2 · commit time unknown'],
  ])('%j', (s, want) => expect(snapshotLine(s)).toBe(want));
});

describe('snapshot peek, Glue and semantic bindings', () => {
  it.each<[string, number]>([
    ['0', 200],
    ['', 200],
    ['ten', 200],
    ['-5', 200],
    ['50', 50],
  ])('row limit %j is sent as %d', (typed, sent) => {
    expect(peekRowLimit(typed)).toBe(sent);
  });

  const glue = (over: Partial<GlueForm>): GlueForm => ({ region: 'us-east-1', accessKeyId: 'AKIA1', secretAccessKey: 's', sessionToken: '', endpoint: '', catalogId: '', ...over });
  it.each<[Partial<GlueForm>, boolean]>([
    [{ secretAccessKey: '   ' }, true],
    [{ accessKeyId: '   ' }, false],
    [{ region: ' ' }, false],
    [{ secretAccessKey: '' }, false],
  ])('Glue form %j may load databases: %s', (over, ready) => {
    expect(glueLoadReady(glue(over), false, false)).toBe(ready);
  });

  it('the Glue config trims what may be trimmed, keeps the secret as typed and nulls empty options', () => {
    expect(glueConfig(glue({ region: ' eu-west-1 ', accessKeyId: ' AKIA1 ', secretAccessKey: ' s ', endpoint: ' http://127.0.0.1:4566 ' }))).toEqual({
      region: 'eu-west-1',
      access_key_id: 'AKIA1',
      secret_access_key: ' s ',
      session_token: null,
      endpoint: 'http://127.0.0.1:4566',
      catalog_id: null,
    });
  });

  it.each<[string | null, string[]]>([
    ['{"catalog_dataset_ids":["ds_a","ds_b"],"entities":[]}', ['ds_a', 'ds_b']],
    ['{"entities":[]}', []],
    ['["ds_a"]', []],
    ['not json', []],
    [null, []],
  ])('semantic model %j binds %j', (text, ids) => {
    expect(boundDatasetIds(text)).toEqual(ids);
  });

  it.each<[string, string]>([
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['a'.repeat(64), 'ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb'],
    ['é', '4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c'],
  ])('the schema signature of %j is its SHA-256', (text, hex) => {
    expect(sha256Hex(text)).toBe(hex);
  });

  it('the signature signs the same schema text an Ask turn grounds on', () => {
    const answer = { tables: [{ name: 'orders', columns: [{ name: 'id' }] }] };
    expect(schemaInfoText(answer)).toBe(JSON.stringify(answer, null, 2));
    expect(schemaInfoText('raw text')).toBe('raw text');
  });
});

describe('the ambient Ask bar on the catalog', () => {
  it.each<[number, string[], string]>([
    [0, ['Datasets'], '[Datasets] which tables feed revenue?'],
    [1, ['Datasets', '1 dataset'], '[Datasets · 1 datasets] which tables feed revenue?'],
    [12, ['Datasets', '12 datasets'], '[Datasets · 12 datasets] which tables feed revenue?'],
  ])('%d datasets: chips %j and the question %s', (n, chips, prompt) => {
    expect(askChips('Datasets', n).map((c) => c.label)).toEqual(chips);
    expect(askPrompt('Datasets', n, 'which tables feed revenue?')).toBe(prompt);
  });
});
