import { describe, expect, it } from 'vitest';
import { shortDateTime } from '../lib/dates';
import {
  attributeRows,
  edgeStyle,
  emphasized,
  glanceDismissed,
  lensPinned,
  lensStageLabel,
  nodeHint,
  parseGraphAnswer,
  parsePack,
  pinnedPayload,
  reasonLabel,
  registrationText,
  snapshotLabel,
  togglePinned,
  type Reason,
} from './graphModel';

describe('reason labels', () => {
  it.each<[Reason, string]>([
    [{ kind: 'pinned' }, 'Pinned'],
    [{ kind: 'lexical_match', score: 0.456 }, 'Lexical · 46%'],
    [{ kind: 'embedding_match', score: 0.994 }, 'Embedding · 99%'],
    [{ kind: 'lineage_hop', from: 'orders', hops: 2 }, 'Lineage from orders (2h)'],
    [{ kind: 'catalog_registered' }, 'Catalog'],
    [{ kind: 'inferred_fk_neighbor', via_column: 'customer_id' }, 'FK via customer_id'],
    [{ kind: 'fallback' }, 'Fallback'],
    [{ kind: 'lexical_match' }, 'Lexical · 0%'],
  ])('%j reads %s', (reason, label) => expect(reasonLabel(reason)).toBe(label));
});

describe('pinned tables', () => {
  const prefs = (payload: string) => [{ name: 'other', payload: '{"tables":["x"]}' }, { name: 'nl_pipeline_pinned_tables', payload }];
  it.each<[string, string, string[]]>([
    ['an object with tables', '{"tables":["Orders","customers"]}', ['orders', 'customers']],
    ['a bare array of names', '["Orders","LineItems"]', ['orders', 'lineitems']],
    ['unreadable text', '{not json', []],
    ['names that are not text', '{"tables":[1,null,"Ok"]}', ['ok']],
  ])('reads %s', (_n, payload, want) => expect([...lensPinned(prefs(payload))]).toEqual(want));

  it('pins by the lower-cased name and writes the whole set as an object', () => {
    const pinned = togglePinned(new Set(['customers']), 'Orders');
    expect(pinnedPayload(pinned)).toBe('{"tables":["customers","orders"]}');
    expect(pinnedPayload(togglePinned(pinned, 'ORDERS'))).toBe('{"tables":["customers"]}');
  });
});

describe('graph answers', () => {
  const answer = {
    nodes: [
      { node: { kind: 'table', id: 'orders' }, label: 'orders', attributes: { column_count: 3, columns: [{ name: 'id' }] } },
      { node: { kind: 'column', id: 'orders.id' }, label: 'id', attributes: { data_type: 'BIGINT', nullable: null } },
      { node: { kind: 'catalog_dataset', id: 'ds_x' }, label: 'X', attributes: { layer: 'bronze' } },
      { node: { id: 'no kind' }, label: 'dropped' },
    ],
    edges: [
      { kind: 'has_column', from: { kind: 'table', id: 'orders' }, to: { kind: 'column', id: 'orders.id' } },
      { kind: 'soft_fk', from: { kind: 'table', id: 'orders' } },
    ],
    summary: '1 tables',
  };
  const g = parseGraphAnswer(answer);
  it('keys nodes by kind and id and keeps readable edges only', () => {
    expect(g.nodes.map((n) => n.key)).toEqual(['table:orders', 'column:orders.id', 'catalog_dataset:ds_x']);
    expect(g.edges).toEqual([{ from: 'table:orders', to: 'column:orders.id', kind: 'has_column' }]);
    expect(g.summary).toBe('1 tables');
    expect(parseGraphAnswer(null)).toEqual({ nodes: [], edges: [], summary: null });
  });
  it('hints by the graph drawn', () => {
    expect(g.nodes.map((n) => nodeHint(n, 'schema'))).toEqual(['3 columns', 'BIGINT', null]);
    expect(nodeHint(g.nodes[2], 'catalog')).toBe('bronze');
    expect(nodeHint(g.nodes[0], 'catalog')).toBeNull();
  });
  it.each<[Record<string, unknown>, string]>([
    [{ data_type: 'Int64' }, 'BIGINT'],
    [{ data_type: 'Utf8' }, 'VARCHAR'],
    [{ data_type: 'Date32' }, 'DATE'],
    [{ data_type: 'Timestamp(Microsecond, None)', raw_data_type: 'TIMESTAMP' }, 'TIMESTAMP'],
    [{ data_type: 'geometry' }, 'geometry'],
  ])('a schema column with %o is hinted %s', (attributes, hint) => {
    expect(nodeHint({ ...g.nodes[1], attributes }, 'schema')).toBe(hint);
  });
  it('emphasizes pinned schema tables, compared in lower case', () => {
    expect(emphasized({ ...g.nodes[0], ref: { kind: 'table', id: 'Orders' } }, 'schema', new Set(['orders']))).toBe(true);
    expect(emphasized(g.nodes[1], 'schema', new Set(['orders.id']))).toBe(false);
  });
  it('lists attributes without nulls, objects as indented JSON', () => {
    expect(attributeRows(g.nodes[0].attributes)).toEqual([
      ['column_count', '3'],
      ['columns', '[\n  {\n    "name": "id"\n  }\n]'],
    ]);
    expect(attributeRows(g.nodes[1].attributes)).toEqual([['data_type', 'BIGINT']]);
  });
  it.each<[string, object]>([
    ['soft_fk', { stroke: '#64748b', strokeDasharray: '4 3' }],
    ['pipeline_consumes', { stroke: '#6366f1', strokeWidth: 1.5, strokeDasharray: '5 3' }],
    ['rule_applies', { stroke: '#94a3b8' }],
  ])('draws %s edges', (kind, style) => expect(edgeStyle(kind)).toEqual(style));
});

describe('evidence packs', () => {
  const pack = JSON.stringify({
    query: 'q',
    nodes: [
      { node: { node: { kind: 'table', id: 'orders' }, label: 'orders', attributes: {} }, score: 1, reasons: [{ kind: 'pinned' }] },
      { node: { node: { kind: 'table', id: 'items' }, label: 'items', attributes: {} }, score: 0.4, reasons: [{ kind: 'lexical_match', score: 0.4 }] },
    ],
    edges: [{ kind: 'soft_fk', from: { kind: 'table', id: 'items' }, to: { kind: 'table', id: 'orders' } }],
    dropped_tables: ['audit_log'],
  });
  it('reads nodes with their reasons, edges and dropped tables', () => {
    const r = parsePack(pack);
    if (!r.ok) throw new Error(r.error);
    expect(r.graph.nodes.map((n) => [n.key, n.reasons.map(reasonLabel), emphasized(n, 'evidence', new Set())])).toEqual([
      ['table:orders', ['Pinned'], true],
      ['table:items', ['Lexical · 40%'], false],
    ]);
    expect(r.graph.edges).toHaveLength(1);
    expect(r.dropped).toEqual(['audit_log']);
  });
  it('says why a pack cannot be read', () => {
    const r = parsePack('{oops');
    expect(r.ok).toBe(false);
    expect(!r.ok && r.error.startsWith('Failed to parse snapshot pack_json: ')).toBe(true);
  });
  const newYear = shortDateTime(Date.UTC(2026, 0, 1));
  it.each<[string, string, string]>([
    ['', '2026-01-01T00:00:00Z', `(no query) · nl_pipeline · ${newYear}`],
    ['orders by day', '2026-01-01 00:00:00', `orders by day · nl_pipeline · ${newYear}`],
    ['q', 'yesterday', 'q · nl_pipeline · yesterday'],
  ])('labels a snapshot of query %j made at %s', (query, createdAt, label) => {
    expect(snapshotLabel({ snapshot_id: 's', surface: 'nl_pipeline', query, pack_json: '', created_at: createdAt })).toBe(label);
  });
});

describe('schema glance', () => {
  it.each<[object, string, string]>([
    [{ registered: [{}], already_present: 0, errors: [] }, 'Registered 1 new bronze dataset.', 'success'],
    [{ registered: [{}, {}], already_present: 0, errors: [] }, 'Registered 2 new bronze datasets.', 'success'],
    [{ registered: [], already_present: 2, errors: [] }, 'Registered 0 new bronze datasets · 2 already in catalog.', 'success'],
    [{ registered: [{}], already_present: 1, errors: ['x: boom'] }, 'Registered 1 new bronze dataset · 1 already in catalog · 1 failed (see console).', 'warning'],
  ])('reports %j', (report, text, severity) => expect(registrationText(report)).toEqual({ text, severity }));

  it.each<[unknown, boolean]>([
    [[{ name: 'schema_reveal_dismissed', payload: '{"dismissed":true,"dismissed_at":"2026-01-01T00:00:00.000Z"}' }], true],
    [[{ name: 'schema_reveal_dismissed', payload: '{"dismissed":false}' }], false],
    [[{ name: 'schema_reveal_dismissed', payload: 'broken' }], false],
    [[{ name: 'other', payload: '{"dismissed":true}' }], false],
    [null, false],
  ])('reads the dismissed flag from %j', (prefs, want) => expect(glanceDismissed(prefs)).toBe(want));

  it.each<[string | null, string | null]>([
    ['home', null],
    ['model', 'Model'],
    [null, null],
  ])('names stage %s as %s', (stage, want) => expect(lensStageLabel(stage)).toBe(want));
});
