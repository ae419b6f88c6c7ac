import { describe, expect, it } from 'vitest';
import {
  addEdge,
  addNode,
  catalogTemplates,
  deleteNode,
  layoutDag,
  nameLikeness,
  newNodeId,
  nodeHint,
  parseSpec,
  previewSql,
  scheduleFields,
  scheduleOverlays,
  specForSave,
  STARTER_SPEC,
  stepKind,
  updateNode,
  type SpecEdge,
  type SpecNode,
} from './specModel';

const v2 = (nodes: unknown[], edges: unknown[] = [], extra: Record<string, unknown> = {}) => JSON.stringify({ version: 2, nodes, edges, ...extra });
const n = (id: string, kind = 'sql'): SpecNode => ({ id, kind });
const e = (from: string, to: string): SpecEdge => ({ from, to });

describe('parseSpec', () => {
  it.each([
    ['not json', '{', /^invalid pipeline spec JSON: /],
    ['an array', '[]', 'pipeline spec must be an object'],
    ['a node that is no object', v2([1]), 'each node must be an object'],
    ['a node with a blank id', v2([{ id: '  ' }]), 'each node requires a non-empty id'],
    ['two nodes with one id', v2([{ id: 'a' }, { id: ' a ' }]), 'duplicate node id: a'],
    ['an edge that is no object', v2([{ id: 'a' }], ['x']), 'each edge must be an object'],
    ['an edge without ends', v2([{ id: 'a' }], [{ from: 'a' }]), 'each edge requires from/to (or source/target)'],
    ['neither form', JSON.stringify({ version: 2 }), 'spec must include steps[] (v1) or nodes/edges (v2)'],
    ['version 1 with nodes only', JSON.stringify({ nodes: [] }), 'spec must include steps[] (v1) or nodes/edges (v2)'],
    ['a step that is no object', JSON.stringify({ steps: [3] }), 'each step must be an object'],
    ['201 nodes', v2(Array.from({ length: 201 }, (_, i) => ({ id: `n${i}` }))), 'too many nodes (max 200)'],
    ['501 edges', v2([{ id: 'a' }], Array.from({ length: 501 }, () => ({ from: 'a', to: 'a' }))), 'too many edges (max 500)'],
    ['201 steps', JSON.stringify({ steps: Array.from({ length: 201 }, () => ({})) }), 'too many steps (max 200)'],
  ])('refuses %s', (_, text, error) => {
    const r = parseSpec(text);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error).toMatch(error);
  });

  it('reads source/target edges and defaults a missing kind to sql', () => {
    const r = parseSpec(v2([{ id: 'a' }, { id: 'b', kind: 'dq' }], [{ source: 'a', target: 'b' }]));
    expect(r.ok && r.spec.edges).toEqual([e('a', 'b')]);
    expect(r.ok && r.spec.nodes.map((x) => x.kind)).toEqual(['sql', 'dq']);
  });

  it('draws a version-1 spec as a chain and writes version 2 on the first edit, keeping steps', () => {
    const v1 = JSON.stringify({ steps: [{ id: 'a' }, { id: '' }, { id: 'c', sql: 'SELECT 1' }] });
    const r = parseSpec(v1);
    expect(r.ok && r.spec.edges).toEqual([e('a', 's1'), e('s1', 'c')]);
    const edited = addNode(v1, n('d'));
    expect(edited.ok).toBe(true);
    const o = edited.ok ? JSON.parse(edited.text) : null;
    expect(o.version).toBe(2);
    expect(o.nodes.map((x: SpecNode) => x.id)).toEqual(['a', 's1', 'c', 'd']);
    expect(o.edges).toEqual([e('a', 's1'), e('s1', 'c')]);
    expect(o.steps).toHaveLength(3);
  });
});

describe('edits', () => {
  const base = v2([{ id: 'a', custom: 1, kind: 'source', dataset_id: 'ds' }, { id: 'b' }], [{ from: 'a', to: 'b' }], { schedule: { cron: 'x' } });

  it('drops unknown node fields and keeps unknown top-level keys at any rewrite', () => {
    const r = updateNode(base, { id: 'b', sql: 'SELECT 2' });
    const o = r.ok ? JSON.parse(r.text) : null;
    expect(o.nodes[0]).toEqual({ id: 'a', kind: 'source', dataset_id: 'ds' });
    expect(o.nodes[1]).toEqual({ id: 'b', kind: 'sql', sql: 'SELECT 2' });
    expect(o.schedule).toEqual({ cron: 'x' });
  });

  it.each([
    ['add an existing id', () => addNode(base, n('a')), 'duplicate node id: a'],
    ['update a missing node', () => updateNode(base, { id: 'zz' }), 'node not found: zz'],
  ])('fails to %s', (_, f, error) => {
    expect(f()).toEqual({ ok: false, error });
  });

  it('deleting a node removes its edges; connecting twice writes the edge twice', () => {
    const d = deleteNode(base, 'b');
    expect(d.ok && JSON.parse(d.text).edges).toEqual([]);
    const twice = addEdge(base, 'a', 'b');
    expect(twice.ok && JSON.parse(twice.text).edges).toEqual([e('a', 'b'), e('a', 'b')]);
  });

  it('keeps only mapping rows with both columns', () => {
    const r = updateNode(base, { id: 'b', column_map: [{ src: 'x', tgt: '' }, { src: ' y ', tgt: 'z', expr: ' ' }] });
    expect(r.ok && JSON.parse(r.text).nodes[1].column_map).toEqual([{ src: 'y', tgt: 'z' }]);
    const none = updateNode(base, { id: 'b', column_map: [{ src: 'x', tgt: '' }] });
    expect(none.ok && JSON.parse(none.text).nodes[1].column_map).toBeUndefined();
  });
});

describe('newNodeId', () => {
  it.each([
    ['sql', [], 'sql'],
    ['sql', ['sql'], 'sql_2'],
    ['clean_copy', ['clean', 'clean_copy'], 'clean_copy_2'],
    ['publish_sales.orders', [], 'publish_sales_orders'],
    ['__--__', [], 'x'],
  ])('%s among %j is %s', (hint, taken, want) => {
    expect(newNodeId(hint, taken)).toBe(want);
  });

  it('falls back to the clock after _999', () => {
    const taken = ['a', ...Array.from({ length: 998 }, (_, i) => `a_${i + 2}`)];
    expect(newNodeId('a', taken, () => 36 ** 2)).toBe('a_100');
  });
});

describe('layoutDag', () => {
  it.each([
    {
      name: 'a chain from a source',
      nodes: [n('s', 'source'), n('b'), n('c')],
      edges: [e('s', 'b'), e('b', 'c')],
      levels: { s: 0, b: 1, c: 2 },
      problems: {},
    },
    {
      name: 'a cycle and a node reached only through it',
      nodes: [n('s', 'source'), n('a'), n('b'), n('c')],
      edges: [e('a', 'b'), e('b', 'a'), e('b', 'c')],
      levels: { s: 0, a: 0, b: 0, c: 0 },
      problems: { a: 'cyclic', b: 'cyclic', c: 'cyclic' },
    },
    {
      name: 'no source at all',
      nodes: [n('a'), n('b')],
      edges: [e('a', 'b')],
      levels: { a: 0, b: 1 },
      problems: { a: 'unreachable', b: 'unreachable' },
    },
    {
      name: 'a branch the source does not reach, and an edge to a missing node',
      nodes: [n('s', 'SOURCE'), n('x'), n('y')],
      edges: [e('s', 'x'), e('y', 'ghost')],
      levels: { s: 0, x: 1, y: 0 },
      problems: { y: 'unreachable' },
    },
    {
      name: 'the longest path decides the level',
      nodes: [n('s', 'source'), n('a'), n('b')],
      edges: [e('s', 'a'), e('a', 'b'), e('s', 'b')],
      levels: { s: 0, a: 1, b: 2 },
      problems: {},
    },
  ])('$name', ({ nodes, edges, levels, problems }) => {
    const l = layoutDag(nodes, edges);
    expect(Object.fromEntries(l.level)).toEqual(levels);
    expect(Object.fromEntries(l.problems)).toEqual(problems);
  });

  it('places nodes by level and by index within the level', () => {
    const l = layoutDag([n('s', 'source'), n('a'), n('b')], [e('s', 'a'), e('s', 'b')]);
    expect(Object.fromEntries(l.position)).toEqual({ s: { x: 0, y: 0 }, a: { x: 300, y: 0 }, b: { x: 300, y: 130 } });
  });
});

describe('kinds, hints and preview', () => {
  it.each([
    ['SQL', 'SQL'],
    ['dq', 'Data Quality'],
    ['weird', 'weird'],
    ['', 'Step'],
  ])('kind %s reads %s', (kind, label) => {
    expect(stepKind(kind).label).toBe(label);
  });

  it.each([
    [{ id: 's', kind: 'source', dataset_id: 'ds', sink_uri: 'u' }, 'ds'],
    [{ id: 'p', kind: 'python', python: '  first\nsecond' }, 'first'],
    [{ id: 'q', kind: 'sql', sql: 'x'.repeat(53) }, `${'x'.repeat(49)}…`],
    [{ id: 'q', kind: 'sql', sql: 'x'.repeat(52) }, 'x'.repeat(52)],
    [{ id: 'o', kind: 'sql', output_kind: 'view' }, 'view'],
  ])('hint of %j', (node, hint) => {
    expect(nodeHint(node as SpecNode)).toBe(hint);
  });

  it.each([
    ['select * from t limit 5;', 'select * from t limit 5'],
    ['SELECT * FROM t', 'SELECT * FROM (SELECT * FROM t) AS _preview LIMIT 100'],
    ['SELECT 1;;', 'SELECT * FROM (SELECT 1;) AS _preview LIMIT 100'],
  ])('previews %s as %s', (sql, want) => {
    expect(previewSql(sql)).toBe(want);
  });
});

describe('save and schedule', () => {
  it('merges the schedule and recomputes source ids; a spec without sources loses the key', () => {
    const text = v2([{ id: 'a', kind: 'Source', dataset_id: ' d1 ' }, { id: 'b', kind: 'source', dataset_id: 'd1' }], [], { source_dataset_ids: ['old'] });
    const o = JSON.parse(specForSave(text, { cron: '* * * * *', timezone: 'UTC', upstream: ' p1, ,p2 ' }));
    expect(o.schedule).toEqual({ cron: '* * * * *', timezone: 'UTC', upstream_pipeline_ids: ['p1', 'p2'] });
    expect(o.source_dataset_ids).toEqual(['d1']);
    const none = JSON.parse(specForSave(v2([{ id: 'a' }], [], { source_dataset_ids: ['old'] }), scheduleFields('')));
    expect(none.source_dataset_ids).toBeUndefined();
  });

  it('saves text that is no JSON as typed', () => {
    expect(specForSave('not json', scheduleFields(STARTER_SPEC))).toBe('not json');
  });

  it('overlays the editor schedule and only the DataOps rows of this pipeline that differ', () => {
    const editor = { cron: '0 6 * * *', timezone: 'UTC', upstream: 'a, b' };
    const rows = [
      { pipelineId: 'p', cron: '0 6 * * *', timezone: 'UTC', upstream: 'a,b' },
      { pipelineId: 'p', cron: '0 7 * * *', timezone: 'UTC', upstream: '' },
      { pipelineId: 'other', cron: '0 8 * * *', timezone: 'UTC', upstream: '' },
    ];
    expect(scheduleOverlays('p', editor, rows).map((o) => o.id)).toEqual(['editor', 'dataops-p-0 7 * * *']);
  });
});

describe('catalogTemplates', () => {
  it('offers exactly the empty starter without datasets', () => {
    expect(catalogTemplates([]).map((t) => t.id)).toEqual(['empty_starter']);
  });

  it('pre-wires a target of the next layer by name likeness and joins the first pair of a layer', () => {
    const t = catalogTemplates([
      { datasetId: 'b1', name: 'raw_orders', layer: 'bronze' },
      { datasetId: 'b2', name: 'customers', layer: 'Bronze' },
      { datasetId: 's1', name: 'silver_orders_clean', layer: 'silver' },
    ]);
    expect(t.map((x) => x.name)).toEqual(['Promote raw_orders → silver_orders_clean', 'Promote customers', 'Promote silver_orders_clean', 'Join raw_orders × customers']);
    expect(t[0].spec.target_dataset_id).toBe('s1');
    expect((t[0].spec.nodes as SpecNode[]).map((x) => x.id)).toEqual(['src', 'clean', 'dq_not_empty', 'publish']);
  });

  it.each([
    ['raw_orders', 'orders_clean', 1],
    ['raw_sales_orders', 'orders', 1],
    ['ab_cd', 'orders', 0],
    ['sales_orders_eu', 'orders_us', 1],
    ['sales_orders_eu', 'sales_us_totals', 0.5],
  ])('likeness of %s and %s is %s', (a, b, want) => {
    expect(nameLikeness(a, b)).toBe(want);
  });
});
