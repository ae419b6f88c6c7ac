import { describe, expect, it } from 'vitest';
import {
  agentGoalHead,
  catalogGroundingDirective,
  decompositionGoal,
  fallbackQuery,
  feedback,
  generationDirective,
  OUTPUT_CONTRACT,
  plannerModeDirective,
  reportAnnotationPrompt,
  schemaGroundingDirective,
  schemaSummary,
  widgetEncoding,
  widgetInsightPrompt,
} from './prompts';

const schema = (tables: unknown, engine: unknown = 'duckdb') => JSON.stringify({ engine_kind: engine, tables });

describe('mode directives', () => {
  it.each([
    ['auto', null, null],
    ['something_new', null, null],
    ['basic_sql', 'User selected BASIC SQL mode.', 'Generation mode: BASIC SQL.'],
    ['advanced_sql', 'User selected ADVANCED SQL mode.', 'Generation mode: ADVANCED SQL.'],
    ['ml_analytics', 'User selected ML ANALYTICS mode.', 'Generation mode: ML ANALYTICS.'],
    // A mode name that is an Object member must not answer a function's text.
    ['toString', null, null],
  ])('%s', (mode, planner, generation) => {
    const p = plannerModeDirective(mode);
    const g = generationDirective(mode);
    if (planner === null) expect(p).toBeNull();
    else expect(p?.startsWith(planner)).toBe(true);
    if (generation === null) expect(g).toBeNull();
    else expect(g?.startsWith(generation)).toBe(true);
  });
});

describe('output contract', () => {
  it('is the eight lines in order', () => {
    const lines = OUTPUT_CONTRACT.split('\n');
    expect(lines).toHaveLength(8);
    expect(lines[0]).toBe('Output contract:');
    expect(lines[1]).toBe('- Return SQL in fenced blocks: ```sql ... ```.');
    expect(lines[7]).toBe('- If unsure, use [CHART_TYPE: table].');
  });
});

describe('catalog grounding and goal prefixes', () => {
  const target = { datasetId: 'ds_1', name: 'Sales', layer: 'curated', sinkUri: 's3://b/sales' };
  it.each([
    [null, 'Agent catalog grounding: no catalog dataset currently selected. Prefer stable table names from current schema and avoid ad hoc connection switching.'],
    [
      target,
      'Agent catalog grounding: default to catalog dataset ID ds_1 (name=Sales, layer=curated, sink_uri=s3://b/sales). Use catalog IDs in reasoning and avoid ad hoc connection switching.',
    ],
    // An empty name still says "name=" with nothing after it.
    [
      { datasetId: 'ds_2', name: '', layer: 'raw', sinkUri: '' },
      'Agent catalog grounding: default to catalog dataset ID ds_2 (name=, layer=raw, sink_uri=). Use catalog IDs in reasoning and avoid ad hoc connection switching.',
    ],
  ])('%j', (t, text) => {
    expect(catalogGroundingDirective(t)).toBe(text);
  });

  it('puts the target in front of agent and decomposition goals', () => {
    expect(agentGoalHead('revenue?', target)).toBe('[CATALOG_TARGET_ID:ds_1] revenue?\nCatalog target name: Sales');
    expect(agentGoalHead('revenue?', null)).toBe('revenue?');
    expect(decompositionGoal('why?', target)).toBe('[CATALOG_TARGET_ID:ds_1] why?');
    expect(decompositionGoal('why?', null)).toBe('why?');
  });
});

describe('schema summary', () => {
  it('lists at most 12 tables of at most 16 columns', () => {
    const tables = Array.from({ length: 20 }, (_, t) => ({ name: `t${t}`, columns: Array.from({ length: 30 }, (_, c) => ({ name: `c${c}` })) }));
    const lines = schemaSummary(schema(tables)).split('\n');
    expect(lines).toHaveLength(13);
    expect(lines[0]).toBe('Schema grounding (engine=duckdb): use only these known tables/columns unless explicitly present in schema JSON.');
    expect(lines[12]).toBe(`- t11: ${Array.from({ length: 16 }, (_, c) => `c${c}`).join(', ')}`);
  });

  it.each([
    ['not json', 'Schema grounding: schema JSON could not be parsed; use only identifiers explicitly provided in schema text.'],
    [schema([]), 'Schema grounding: no parsed table metadata was found. Use only identifiers visible in provided schema JSON.'],
    ['null', 'Schema grounding: no parsed table metadata was found. Use only identifiers visible in provided schema JSON.'],
    [
      schema([{ columns: [{}, { name: 'b' }] }, { name: 'empty', columns: [] }], null),
      'Schema grounding (engine=unknown): use only these known tables/columns unless explicitly present in schema JSON.\n- unknown_table: unknown_col, b\n- empty: (no columns)',
    ],
  ])('%s', (text, summary) => {
    expect(schemaSummary(text)).toBe(summary);
  });

  it('uses the retrieved context when it has both parts, else the full summary', async () => {
    const full = schema([{ name: 'orders', columns: [{ name: 'id' }] }]);
    const narrow = schema([{ name: 'orders', columns: [{ name: 'order_date' }] }], 'DuckDB');
    const answered = await schemaGroundingDirective(full, 'q', async () => ({ summary: 'Relevant: orders', schema_json: narrow }));
    // The schema itself goes to the model in the same prompt: its columns are not listed twice.
    expect(answered).toBe(
      'Relevant: orders\nSchema grounding (engine=DuckDB): use only these known tables/columns unless explicitly present in schema JSON.',
    );
    const halfAnswer = await schemaGroundingDirective(full, 'q', async () => ({ summary: 'x' }));
    expect(halfAnswer).toBe(schemaSummary(full));
    const failed = await schemaGroundingDirective(full, 'q', async () => {
      throw 'Command retrieve_schema_context not found';
    });
    expect(failed).toBe(schemaSummary(full));
  });
});

describe('fallback query', () => {
  it.each([
    [schema([{ name: 'sales' }]), 'auto', 'SELECT * FROM "sales" LIMIT 200'],
    [schema([{ name: 'sales' }]), 'basic_sql', 'SELECT * FROM "sales" LIMIT 200'],
    [schema([{ name: 'sales' }]), 'advanced_sql', 'WITH base AS (SELECT * FROM "sales" LIMIT 500) SELECT * FROM base LIMIT 200'],
    [schema([{ name: 'sales' }]), 'ml_analytics', 'WITH base AS (SELECT * FROM "sales" LIMIT 500) SELECT * FROM base LIMIT 200'],
    // A quote in a name cannot end the identifier early.
    [schema([{ name: 'my "odd" t' }]), 'auto', 'SELECT * FROM "my ""odd"" t" LIMIT 200'],
    [schema([{ name: '' }, { name: 7 }, { name: 'second' }]), 'auto', 'SELECT * FROM "second" LIMIT 200'],
    [schema([]), 'auto', null],
    ['{oops', 'auto', null],
  ])('%s in %s', (text, mode, sql) => {
    expect(fallbackQuery(text, mode)).toBe(sql);
  });
});

describe('widget prompts', () => {
  it.each([
    [{ chartType: 'pie', xAxis: 'region', yAxis: ['region', 'sales'] }, 'Category=region • Value=sales'],
    [{ chartType: 'gauge', xAxis: null, yAxis: [] }, 'Category=— • Value=—'],
    [{ chartType: 'sankey', xAxis: 'a', yAxis: ['b'] }, 'Flow: source → target • value (edge list)'],
    [{ chartType: null, xAxis: 'month', yAxis: ['month', 'a', 'b'] }, 'X=month • Y=a, b'],
    [{ chartType: 'line', xAxis: null, yAxis: null }, 'X=— • Y=—'],
  ])('encoding %j', (w, text) => {
    expect(widgetEncoding(w)).toBe(text);
  });

  it('writes the insight and annotation prompts with their samples', () => {
    const rows = Array.from({ length: 30 }, (_, i) => [i]);
    const w = { title: 'Revenue', chartType: 'bar', xAxis: 'r', yAxis: ['v'], result: { rows, row_count: 1234 } };
    const insight = widgetInsightPrompt(w);
    expect(insight.startsWith('You are a business intelligence analyst.\n\nWidget title: Revenue\nChart type: bar\nData encoding: X=r • Y=v\n\n')).toBe(true);
    expect(insight).toContain(`Data sample (JSON rows): ${JSON.stringify(rows.slice(0, 15))}\n`);
    const note = reportAnnotationPrompt(w);
    expect(note).toContain(`Data Sample: ${JSON.stringify(rows.slice(0, 20))}\nRow Count: 1234\n\nWrite 2 concise sentences.`);
    expect(reportAnnotationPrompt({ title: 'x', result: { rows: [[1], [2]] } })).toContain('Row Count: 2\n');
  });
});

describe('feedback', () => {
  it('lists every failed dashboard query', () => {
    expect(feedback.dashboardFailures([{ sql: 'SELECT 1', error: 'e1' }, { sql: 'SELECT 2', error: 'e2' }])).toBe(
      'These dashboard queries failed:\nQuery: SELECT 1\nError: e1\n\nQuery: SELECT 2\nError: e2\nPlease fix them and return the full dashboard layout again.',
    );
  });
});
