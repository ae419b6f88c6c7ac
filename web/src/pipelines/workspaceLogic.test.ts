import { describe, expect, it } from 'vitest';
import { STARTER_SPEC } from './specModel';
import { canRedo, draftId, runBlockerLine, runBlockers, runFailureText, sampleRowsOf, draftingContext, draftOutcome, pushHistory, redo, sampleRowsSql, saveState, startHistory, undo } from './workspaceLogic';

describe('workspace rules', () => {
  it.each([
    ['p', 'x', [], 'Not saved'],
    ['p', 'x', [{ pipeline_id: 'p', name: 'P', spec_json: 'y' }], 'Unsaved changes'],
    ['p', 'x', [{ pipeline_id: 'p', name: 'P', spec_json: 'x' }], 'Saved'],
  ])('%s with %s among %j is %s', (id, text, saved, want) => {
    expect(saveState(id, text, saved)).toBe(want);
  });

  it('records a draft saved unchanged as accepted and any edit as edited', () => {
    expect(draftOutcome('{"a":1}', '{"a":1}')).toBe('accepted');
    expect(draftOutcome('{"a": 1}', '{"a":1}')).toBe('edited');
    expect(draftId('pipeline', 36 ** 3, () => 0.5)).toBe('nld_pipeline_1000_iiiiii');
  });

  it.each([
    ['sales', 'SELECT * FROM sales LIMIT 3'],
    ['Sales Q1', 'SELECT * FROM "Sales Q1" LIMIT 3'],
    ['we"ird', 'SELECT * FROM "we""ird" LIMIT 3'],
    ['select', 'SELECT * FROM "select" LIMIT 3'],
  ])('samples %s with %s', (table, sql) => {
    expect(sampleRowsSql(table)).toBe(sql);
  });

  it('hands sample rows to the drafter as text, one JSON text per row', () => {
    expect(sampleRowsOf('sales', { columns: [{ name: 'region' }, 'amount'], rows: [['north', 10], ['south', null]] })).toEqual({
      table: 'sales',
      columns: ['region', 'amount'],
      rows: ['["north",10]', '["south",null]'],
    });
    expect(sampleRowsOf('sales', 'nope')).toBeNull();
  });

  it('builds the drafting context without the default run target', () => {
    const c = draftingContext({
      engineKind: 'duckdb',
      schema: { tables: [] },
      datasets: [{ datasetId: 'd', name: 'orders', layer: null }],
      sinks: [{ profileId: 's', name: 'Lake', isDefault: true, landingPrefix: 'l/', curatedPrefix: '' }],
      samples: [],
      targets: [
        { run_target_id: 'rt_local_stub', kind: 'local_stub', name: 'Local' },
        { run_target_id: 'rt_glue', kind: 'aws_glue', name: 'Glue' },
      ],
    });
    expect(c).toMatchObject({
      dialect_note: 'Target engine: duckdb.',
      schema_json: '{"tables":[]}',
      datasets: [{ dataset_id: 'd', name: 'orders', layer: '', sink_uri: '', table_format: null, engine_table_binding: null }],
      sinks: [{ id: 's', kind: 'default', uri_prefix: 'l/', note: 'Lake (default)' }],
      run_targets: [{ id: 'rt_glue', kind: 'aws_glue', name: 'Glue' }],
      available_datasets: ['orders'],
      sink_profiles: ['Lake'],
    });
    expect(draftingContext({ engineKind: null, schema: null, datasets: [], sinks: [], samples: [], targets: [] })).toMatchObject({ dialect_note: '', schema_json: null });
  });

  it('keeps at most 50 texts and drops redo entries on a new edit', () => {
    let h = startHistory('t0');
    for (let i = 1; i <= 60; i++) h = pushHistory(h, `t${i}`);
    expect(h.entries).toHaveLength(50);
    expect(h.entries[0]).toBe('t11');
    h = undo(undo(h));
    expect(h.entries[h.cursor]).toBe('t58');
    h = pushHistory(h, 'new');
    expect(canRedo(h)).toBe(false);
    expect(h.entries.slice(-2)).toEqual(['t58', 'new']);
    expect(redo(h)).toBe(h);
  });
});

describe('what a draft needs before it runs', () => {
  const spec = (...nodes: object[]) => JSON.stringify({ version: 2, nodes, edges: [] });
  const sinkNeeded = 'fill in the Output / sink URI of step "promote"';
  it.each<[string, string, string[]]>([
    ['the starter draft', STARTER_SPEC, [sinkNeeded]],
    ['a filled-in curated table', spec({ id: 'promote', kind: 'sql', sql: 'SELECT 1', output_kind: 'curated_table', sink_uri: 'orders' }), []],
    ['a step without a kind is SQL', spec({ id: 'a' }), ['write the SQL of step "a"']],
    ['blank SQL', spec({ id: 'a', kind: 'SQL', sql: '  ' }), ['write the SQL of step "a"']],
    ['Python without a body', spec({ id: 'py', kind: 'python' }), ['write the Python of step "py"']],
    ['Iceberg without a sink', spec({ id: 'ice', sql: 'SELECT 1', table_format: 'iceberg' }), ['fill in the Output / sink URI of step "ice"']],
    ['an Iceberg sink on local disk', spec({ id: 'ice', sql: 'SELECT 1', table_format: 'iceberg', sink_uri: '/tmp/x' }),
      ['give step "ice" an s3://, gs:// or abfs:// Output / sink URI (Iceberg lives in object storage)']],
    ['an Iceberg sink in S3', spec({ id: 'ice', sql: 'SELECT 1', table_format: 'Iceberg', sink_uri: 's3://lake/t' }), []],
    ['an unknown format', spec({ id: 'f', sql: 'SELECT 1', table_format: 'orc' }), ['choose iceberg, delta, raw or native as the table format of step "f"']],
    ['SCD with nothing to merge by', spec({ id: 's', kind: 'scd' }), ['choose an SCD template id or write the SQL of step "s"']],
    ['no steps at all', JSON.stringify({ version: 2 }), ['add a step from the palette']],
    ['text that is not JSON is left to the core', '{', []],
  ])('%s', (_name, text, want) => expect(runBlockers(text)).toEqual(want));

  it('says the first blocker beside Run, and how many follow', () => {
    expect(runBlockerLine([])).toBeNull();
    expect(runBlockerLine(['do A'])).toBe('Before Run: do A.');
    expect(runBlockerLine(['do A', 'do B', 'do C'])).toBe('Before Run: do A (and 2 more).');
  });

  it.each([
    ['failed to persist draft before run: node promote output_kind=curated_table requires sink_uri', 'Run failed: fill in the Output / sink URI of step "promote".'],
    ['failed to persist draft before run: disk full', 'Run failed: disk full'],
    ['run target rt_x not found', 'Run failed: run target rt_x not found'],
  ])('a run failure in words: %s', (error, text) => expect(runFailureText(error)).toBe(text));
});
