import { describe, expect, it } from 'vitest';
import {
  canPublish,
  dashboardAge,
  dashboardThumbnail,
  diffLines,
  initialPublishForm,
  peekToast,
  publishedText,
  publishRequest,
  shortSink,
  snapshotSummary,
  tickToast,
  toggleSnapshot,
  assetMatches,
  formatFilters,
  type PublishedAsset,
} from './buildLogic';

const asset = (over: Partial<PublishedAsset> = {}): PublishedAsset => ({
  asset_id: 'orders_v1',
  dataset_id: 'ds_orders',
  name: 'orders',
  sink_uri: 's3://b/p/',
  version: 1,
  ...over,
});

describe('layout diff', () => {
  it('shows a change in the third line as "-" then "+" after two unchanged lines', () => {
    const before = JSON.stringify({ a: 1, b: 2 });
    const after = JSON.stringify({ a: 1, b: 3 });
    expect(diffLines(before, after)).toEqual([' {', '   "a": 1,', '-  "b": 2', '+  "b": 3', ' }']);
  });
  it('counts a missing line as empty', () => {
    const lines = diffLines('{"a":1}', '{"a":1,"b":2}');
    expect(lines).toEqual([' {', '-  "a": 1', '+  "a": 1,', '-}', '+  "b": 2', '-', '+}']);
  });
  it('throws on a configuration that is not JSON, which the dialog reports', () => {
    expect(() => diffLines('{', '{}')).toThrow();
  });
});

describe('snapshot selection', () => {
  it.each([
    [[], 'a', ['a']],
    [['a'], 'b', ['a', 'b']],
    [['a', 'b'], 'c', ['b', 'c']],
    [['a', 'b'], 'a', ['b']],
  ])('%j + %s → %j', (sel, id, want) => {
    expect(toggleSnapshot(sel, id)).toEqual(want);
  });
});

describe('publish request', () => {
  const withConfig = (over: Partial<ReturnType<typeof initialPublishForm>>, a: PublishedAsset) => ({
    ...initialPublishForm(a),
    configName: 'prod_glue',
    database: ' sales ',
    ...over,
  });
  it.each([
    ['delta without a pointer uses its log folder', asset({ table_format: 'DELTA' }), {}, 's3://b/p/_delta_log'],
    ['parquet without a pointer uses the storage folder', asset({ table_format: 'parquet' }), {}, 's3://b/p'],
    ['no format counts as parquet', asset({ table_format: null }), {}, 's3://b/p'],
    ['a typed pointer wins, trimmed', asset({ table_format: 'delta' }), { pointer: ' s3://x/y ' }, 's3://x/y'],
    ['iceberg keeps the asset pointer', asset({ table_format: 'iceberg', metadata_pointer: 's3://b/p/metadata/v1.json' }), {}, 's3://b/p/metadata/v1.json'],
  ])('%s', (_n, a, over, pointer) => {
    const req = publishRequest(withConfig(over, a), a, 'ws_1');
    expect(req.workspace_id).toBe('ws_1');
    expect(req.spec.storage_uri).toBe('s3://b/p');
    expect(req.spec.metadata_pointer).toBe(pointer);
    expect(req.spec.id).toEqual({ catalog: '', database: 'sales', table: 'orders' });
  });
  it.each([
    ['iceberg without a pointer', asset({ table_format: 'iceberg' }), {}, false],
    ['iceberg with a pointer', asset({ table_format: 'iceberg' }), { pointer: 's3://m.json' }, true],
    ['delta without a pointer', asset({ table_format: 'delta' }), {}, true],
    ['no config chosen', asset({ table_format: 'delta' }), { configName: '' }, false],
    ['blank database', asset({ table_format: 'delta' }), { database: '  ' }, false],
    ['blank table', asset({ table_format: 'delta' }), { table: ' ' }, false],
  ])('publish allowed: %s', (_n, a, over, want) => {
    expect(canPublish(withConfig(over, a))).toBe(want);
  });
  it('an unknown format starts as iceberg', () => {
    expect(initialPublishForm(asset({ table_format: 'hudi' })).format).toBe('iceberg');
  });
  it('reports the registration with its version token when there is one', () => {
    const a = asset({ table_format: 'delta' });
    const f = withConfig({ catalog: 'main' }, a);
    expect(publishedText(f, a, { version_token: '7' })).toBe('Registered main.sales.orders → s3://b/p/_delta_log (version 7)');
    expect(publishedText(f, a, null)).toBe('Registered main.sales.orders → s3://b/p/_delta_log');
  });
});

describe('asset cards', () => {
  it.each([
    ['s3://bucket/orders', 'bucket/orders'],
    ['file:///data/x.parquet', '/data/x.parquet'],
    [`s3://${'a'.repeat(49)}`, `…${'a'.repeat(46)}`],
    [`s3://${'a'.repeat(48)}`, 'a'.repeat(48)],
  ])('sink %s shows as %s', (uri, want) => {
    expect(shortSink(uri)).toBe(want);
  });
  it('filters by lower-cased format and by search over name, ids and sink', () => {
    const list = [asset({ table_format: 'Delta' }), asset({ asset_id: 'x', name: 'Customers', sink_uri: 'gs://c', table_format: null })];
    expect(formatFilters(list)).toEqual(['delta', 'parquet']);
    expect(list.filter((a) => assetMatches(a, 'delta', '')).map((a) => a.asset_id)).toEqual(['orders_v1']);
    expect(list.filter((a) => assetMatches(a, null, 'GS://')).map((a) => a.asset_id)).toEqual(['x']);
    expect(list.filter((a) => assetMatches(a, 'parquet', 'orders_v1'))).toEqual([]);
  });
  it.each([
    [{ rows: [[1], [2]], row_count: 9 }, 'Peeked orders — 2 rows'],
    [{ row_count: 9 }, 'Peeked orders — 9 rows'],
    [{}, 'Peeked orders — ok rows'],
  ])('peek answer %j toasts %s', (answer, want) => {
    expect(peekToast('orders', answer)).toBe(want);
  });
});

describe('snapshot summary', () => {
  it.each([
    ['{"added_data_files":"2","deleted_data_files":"0","total_records":"12345"}', '+2 files · 12,345 rows'],
    ['{"added_data_files":0,"deleted_data_files":3}', '-3 files'],
    ['not json at all '.repeat(10), 'not json at all '.repeat(10).slice(0, 80)],
  ])('%s', (text, want) => {
    expect(snapshotSummary(text)).toBe(want);
  });
});

describe('scheduler tick toast', () => {
  it.each([
    [['a'], 'Scheduler triggered 1 pipeline run.', 'success'],
    [['a', 'b'], 'Scheduler triggered 2 pipeline runs.', 'success'],
    [[], 'Scheduler tick: no pipelines due.', 'info'],
  ])('%j', (started, text, severity) => {
    expect(tickToast(started)).toEqual({ text, severity });
  });
});

describe('gallery cards', () => {
  const widget = (chartType: unknown, title = '') => ({ id: title, chartType, title, sql: 'select 1' });
  it.each<[string, string, ReturnType<typeof dashboardThumbnail>]>([
    ['an empty document has no tiles', JSON.stringify({ version: 2, widgets: [] }), { count: 0, tiles: [], more: 0 }],
    ['a document that does not parse counts as none', '{not json', { count: 0, tiles: [], more: 0 }],
    [
      'each chart its own tile, in order, by kind',
      JSON.stringify({ widgets: [widget('bar', 'Revenue'), widget('line', 'Trend'), widget('pie', 'Mix'), widget('table', 'Rows'), widget('kpi', 'Total')] }),
      {
        count: 5,
        tiles: [
          { kind: 'bar', title: 'Revenue' },
          { kind: 'line', title: 'Trend' },
          { kind: 'pie', title: 'Mix' },
          { kind: 'table', title: 'Rows' },
          { kind: 'number', title: 'Total' },
        ],
        more: 0,
      },
    ],
    [
      'a bare widget list, an unknown type and charts past the sixth',
      JSON.stringify([widget('heatmap'), ...Array.from({ length: 7 }, () => widget('area')), 'junk']),
      { count: 9, tiles: [{ kind: 'other', title: '' }, ...Array.from({ length: 5 }, () => ({ kind: 'line' as const, title: '' }))], more: 3 },
    ],
  ])('%s', (_, configuration, expected) => {
    expect(dashboardThumbnail(configuration)).toEqual(expected);
  });
  const now = Date.parse('2026-12-19T12:00:00Z');
  it.each([
    ['2026-12-19 11:59:30', 'just now'],
    ['2026-12-19 11:15:00', '45m ago'],
    ['2026-12-19 02:00:00', '10h ago'],
    ['2026-12-16 12:00:00', '3d ago'],
    ['2026-11-28 12:00:00', '3w ago'],
  ])('created %s (UTC) reads %s', (at, want) => {
    expect(dashboardAge(at, now)).toBe(want);
  });
});
