import { describe, expect, it } from 'vitest';
import {
  answerTables,
  answerWarnings,
  canActivate,
  keyStatus,
  ambientChips,
  ambientPrompt,
  capabilityEntries,
  canRotate,
  managerRowLine,
  providerMark,
  connectorFamily,
  filterConnectors,
  galleryLastUsed,
  managerLastUsed,
  managerLocator,
  cardLocator,
  parsePublicConfig,
  profileKeyFrom,
  providerChip,
  sortManagerRows,
  sortSavedByLastUse,
  type ConnectionProfileRow,
  type ConnectorDescriptor,
} from './sourcesLogic';

// The nine connectors the core lists, as far as the view reads them.
const C = (id: string, label: string, category: string, tags: string[]): ConnectorDescriptor => ({ id, label, category, description: '', tags });
const CONNECTORS = [
  C('postgres', 'PostgreSQL / Amazon Aurora', 'Warehouse', ['postgres', 'aurora', 'rds', 'sql', 'relational']),
  C('redshift', 'Amazon Redshift', 'Warehouse', ['redshift', 'aws', 'sql', 'warehouse']),
  C('bigquery', 'Google BigQuery', 'Warehouse', ['bigquery', 'gcp', 'google', 'sql', 'bq']),
  C('trino', 'Trino', 'Warehouse', ['trino', 'presto', 'hive', 'sql', 'federated']),
  C('mongodb', 'MongoDB', 'NoSQL', ['mongo', 'nosql', 'document']),
  C('lakehouse_aws', 'AWS S3 Object Storage', 'Files', ['s3', 'aws', 'parquet', 'csv', 'lake', 'files']),
  C('lakehouse_gcp', 'Google Cloud Storage', 'Files', ['gcs', 'gs', 'google', 'parquet', 'lake', 'files']),
  C('rest_json', 'REST API (JSON)', 'API', ['rest', 'http', 'api', 'json', 'webhook', 'fetch']),
  C('local', 'Local Files', 'Files', ['local', 'csv', 'parquet', 'excel', 'folder', 'files']),
];
const ids = (list: ConnectorDescriptor[]) => list.map((c) => c.id);

describe('connector families', () => {
  it.each([
    ['postgres', 'cloud_db'],
    ['redshift', 'aws'],
    ['bigquery', 'gcp'],
    ['trino', 'cloud_db'],
    ['mongodb', 'cloud_db'],
    ['lakehouse_aws', 'aws'],
    ['lakehouse_gcp', 'gcp'],
    ['rest_json', 'api'],
    ['local', 'local'],
  ])('%s → %s', (id, family) => {
    expect(connectorFamily(CONNECTORS.find((c) => c.id === id)!)).toBe(family);
  });
  it('matches words, not fragments', () => {
    expect(connectorFamily(C('xbq', 'Thing', 'db', ['awsome']))).toBe('cloud_db');
  });
});

describe('gallery filter', () => {
  it.each([
    ['all', '', ids(CONNECTORS)],
    ['warehouse', '', ['redshift', 'bigquery']],
    ['database', '', ['postgres', 'redshift', 'bigquery', 'trino', 'mongodb']],
    ['file', '', ['lakehouse_aws', 'lakehouse_gcp', 'local']],
    // substring match: the tag "presto" holds "rest"
    ['api', '', ['trino', 'rest_json']],
    ['stream', '', []],
    ['all', '  PARQUET ', ['lakehouse_aws', 'lakehouse_gcp', 'local']],
    ['warehouse', 'google', ['bigquery']],
  ] as const)('chip %s, search %j', (chip, search, expected) => {
    expect(ids(filterConnectors(CONNECTORS, chip, search))).toEqual(expected);
  });
});

describe('relative times', () => {
  const now = Date.parse('2026-06-01T12:00:00Z');
  const ago = (ms: number) => new Date(now - ms).toISOString().replace('T', ' ').replace(/\.\d+Z$/, '');
  const MIN = 60_000;
  const DAY = 24 * 60 * MIN;
  it.each([
    [null, 'Never used'],
    ['not a time', 'Never used'],
    [ago(30_000), 'Just now'],
    [ago(5 * MIN), '5m ago'],
    [ago(3 * 60 * MIN), '3h ago'],
    [ago(2 * DAY), '2d ago'],
    [ago(20 * DAY), '2w ago'],
    [ago(45 * DAY), '1mo ago'],
    [ago(400 * DAY), '1y ago'],
  ])('gallery %j → %s', (text, expected) => {
    expect(galleryLastUsed(text, now)).toBe(expected);
  });
  it.each([
    [null, 'never'],
    ['garbage', 'garbage'],
    [ago(10_000), 'just now'],
    [ago(59 * MIN), '59m ago'],
    [ago(13 * DAY), '13d ago'],
    [ago(15 * DAY), new Date(now - 15 * DAY).toLocaleDateString()],
  ])('manager %j → %s', (text, expected) => {
    expect(managerLastUsed(text, now)).toBe(expected);
  });
});

const row = (o: Partial<ConnectionProfileRow>): ConnectionProfileRow => ({ profile_key: 'k', label: 'L', provider: 'local', has_secret: false, ...o });

describe('ordering', () => {
  const rows = [
    row({ profile_key: 'old', last_used_at: '2026-01-01 10:00:00' }),
    row({ profile_key: 'never', last_used_at: null, updated_at: '2026-03-01 10:00:00' }),
    row({ profile_key: 'new', last_used_at: '2026-05-01 10:00:00' }),
  ];
  it('gallery: newest use first, never used last', () => {
    expect(sortSavedByLastUse(rows).map((r) => r.profile_key)).toEqual(['new', 'old', 'never']);
  });
  it('manager: active first even when another was used later, then by last use or update', () => {
    expect(sortManagerRows(rows, 'old').map((r) => r.profile_key)).toEqual(['old', 'new', 'never']);
    expect(sortManagerRows(rows, null).map((r) => r.profile_key)).toEqual(['new', 'never', 'old']);
  });
});

describe('locators and labels', () => {
  it.each([
    ['postgres', { host: 'db.local', port: 5432, database: 'sales' }, 'db.local / sales'],
    ['postgres', { host: 'db.local', port: '6543', database: 'sales' }, 'db.local:6543 / sales'],
    ['bigquery', { projectId: 'p', datasetId: 'd' }, 'p / d'],
    ['trino', { host: 'h', port: '8080', catalog: 'hive', trinoSchema: 'web' }, 'h:8080 · hive.web'],
    ['mongodb', { database: 'app' }, 'app'],
    ['lakehouse_aws', { bucketUri: 's3://b/x' }, 's3://b/x'],
    ['rest_json', { url: 'https://api/x' }, 'https://api/x'],
    ['local', { directory: '/data' }, '/data'],
  ])('manager locator of %s %j', (provider, cfg, expected) => {
    expect(managerLocator(row({ provider, public_config_json: JSON.stringify(cfg) }))).toBe(expected);
  });
  it.each(['not json', '[1,2]', '"text"', null])('public config %j reads as empty', (text) => {
    expect(parsePublicConfig(text)).toEqual({});
    expect(cardLocator(row({ provider: 'postgres', public_config_json: text }))).toBe('postgres');
  });
  it.each([
    ['rest_json', 'manager', 'REST JSON'],
    ['rest_json', 'topbar', 'REST'],
    ['local_stub', 'manager', 'Local'],
    ['snowflake', 'manager', 'snowflake'],
  ] as const)('provider chip %s (%s)', (provider, where, label) => {
    expect(providerChip(provider, where).label).toBe(label);
  });
  it('rotation only for providers with machine credentials', () => {
    expect(['postgres', 'rest_json', 'local', 'lakehouse_aws', 'lakehouse_gcp', 'bigquery'].filter(canRotate)).toEqual([
      'lakehouse_aws',
      'lakehouse_gcp',
      'bigquery',
    ]);
  });
  it.each([
    ['My Sales DB!', 'my_sales_db'],
    ['__Data -- 2026__', 'data_2026'],
    ['Ünïcode', 'n_code'],
  ])('profile key of %j', (text, key) => {
    expect(profileKeyFrom(text)).toBe(key);
  });
});

describe('provider marks', () => {
  it.each([
    ['lakehouse_aws', 'AWS', '#FF9900'],
    ['S3', 'AWS', '#FF9900'],
    ['redshift', 'Amazon Redshift', '#8C4FFF'],
    ['lakehouse_gcp', 'Google Cloud', '#4285F4'],
    ['bigquery', 'BigQuery', '#4285F4'],
    ['synapse', 'Azure', '#0078D4'],
    ['snowflake', 'Snowflake', '#29B5E8'],
    ['PostgreSQL', 'PostgreSQL', '#336791'],
    ['mongodb', 'MongoDB', '#13AA52'],
    ['trino', 'Trino', '#DD3523'],
    ['rest', 'REST API', '#8B5CF6'],
    ['local_stub', 'Local files', '#10B981'],
    ['duckdb', 'DuckDB', '#FFC832'],
    ['kafka', 'kafka', '#6B7280'],
  ])('%s → %s %s', (provider, vendor, colour) => {
    expect(providerMark(provider)).toEqual({ vendor, colour });
  });
});

describe('probe record', () => {
  it('names the engine in words', () => {
    expect(capabilityEntries({ engine_kind: 'local_datafusion', capabilities: {} })).toEqual([['engine', 'Files on this machine']]);
  });
  it('lists the engine kind first, then every capability in its order', () => {
    const record = {
      engine_kind: 'local',
      capabilities: { provider: 'local', query_language: 'sql', supports_forecasting: true, hdfs_probe: false, lake_zones: [], bigquery_batch: null },
    };
    expect(capabilityEntries(record)).toEqual([
      ['engine', 'local'],
      ['provider', 'local'],
      ['query language', 'sql'],
      ['supports forecasting', 'yes'],
      ['hdfs probe', 'no'],
      ['lake zones', '—'],
      ['bigquery batch', '—'],
    ]);
  });
  it.each([null, 'text', 3])('%j gives nothing to list', (v) => {
    expect(capabilityEntries(v)).toEqual([]);
  });
});

describe('ambient Ask bar of the Sources view', () => {
  const detail = { label: 'Sales DB', provider: 'postgres' };
  it.each([
    [detail, 9, [{ label: 'Sales DB' }, { label: 'postgres', hint: 'provider' }]],
    [null, 9, [{ label: '9 connectors', hint: 'catalog' }]],
    [null, 0, []],
  ] as const)('chips for %j with %i connectors', (d, n, chips) => {
    expect(ambientChips(d, n)).toEqual(chips);
  });
  it.each([
    [detail, 0, '  how big is it? ', '[postgres · Sales DB] how big is it?'],
    [null, 1, 'what next', '[1 connection] what next'],
    [null, 3, 'what next', '[3 connections] what next'],
    [null, 0, 'what next', 'what next'],
  ] as const)('prompt in %j with %i profiles', (d, n, text, prompt) => {
    expect(ambientPrompt(text, d, n)).toBe(prompt);
  });
});

it.each([
  ['db.local / sales', 'just now', 'db.local / sales · used just now'],
  ['', 'never', 'used never'],
])('manager row line %j', (locator, used, line) => {
  expect(managerRowLine(locator, used)).toBe(line);
});

describe('local sources activate without a secret', () => {
  it.each([
    // provider, has_secret, can activate, key line
    ['local', false, true, 'No key needed'],
    ['local_stub', false, true, 'No key needed'],
    ['local', true, true, 'Key saved'],
    ['postgres', false, false, 'Needs key'],
    ['postgres', true, true, 'Key saved'],
    ['bigquery', false, false, 'Needs key'],
  ] as const)('%s with has_secret %s', (provider, has_secret, activates, line) => {
    expect(canActivate({ provider, has_secret })).toBe(activates);
    expect(keyStatus({ provider, has_secret })).toBe(line);
  });

  it.each([
    ['a list of tables', ['sales', 'orders'], ['sales', 'orders'], []],
    ['an object with warnings', { tables: ['sales'], warnings: ['broken.json: not JSON', '', 3] }, ['sales'], ['broken.json: not JSON']],
    ['an activation answer', { profileKey: 'k', label: 'L', engineKind: 'local', tables: ['a'], warnings: [] }, ['a'], []],
    ['nothing', null, [], []],
    ['warnings of the wrong type', { tables: 'x', warnings: 'x' }, [], []],
  ])('reads %s', (_name, answer, tables, warnings) => {
    expect(answerTables(answer)).toEqual(tables);
    expect(answerWarnings(answer)).toEqual(warnings);
  });
});
