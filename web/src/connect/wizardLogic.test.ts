import { describe, expect, it } from 'vitest';
import {
  buildRegistration,
  deriveProfileKey,
  detectionApplies,
  fieldsFor,
  mergeDetected,
  probeRequest,
  runProbe,
  splitValues,
  stepsFor,
  stepValid,
  type WizardValues,
} from './wizardLogic';

const ids = (connector: string) => fieldsFor(connector).map((f) => f.id);

describe('fieldsFor', () => {
  it.each([
    ['local', ['path']],
    ['local_stub', ['path']],
    ['file', ['path']],
    ['lakehouse_aws', ['bucket', 'prefix', 'region', 'access_key_id', 'secret_access_key', 'session_token']],
    ['my_s3_mirror', ['bucket', 'prefix', 'region', 'access_key_id', 'secret_access_key', 'session_token']],
    // Cloud Storage, not BigQuery, although the id contains "gcp".
    ['lakehouse_gcp', ['bucket', 'prefix', 'project_id', 'credentials_json']],
    ['azure_blob', ['container', 'prefix', 'account_name', 'sas_token']],
    ['bigquery', ['project_id', 'dataset', 'credentials_json']],
    ['snowflake', ['account', 'warehouse', 'database', 'schema', 'user', 'password']],
    ['mongodb', ['uri', 'database']],
    ['rest_json', ['url', 'jsonPointer', 'tableName', 'bearerToken']],
    ['postgres', ['host', 'port', 'database', 'user', 'password']],
    ['trino', ['host', 'port', 'database', 'user', 'password']],
    ['LOCAL', ['path']],
  ])('%s', (connector, expected) => {
    expect(ids(connector)).toEqual(expected);
  });

  it('marks secrets with the keys activation reads', () => {
    const secrets = (c: string) => fieldsFor(c).filter((f) => f.secret).map((f) => f.id);
    expect(secrets('postgres')).toEqual(['password']);
    expect(secrets('mongodb')).toEqual(['uri']);
    expect(secrets('lakehouse_gcp')).toEqual(['credentials_json']);
    expect(secrets('rest_json')).toEqual(['bearerToken']);
    expect(fieldsFor('local')[0]).toMatchObject({ kind: 'path', required: true });
  });
});

describe('steps', () => {
  it('leaves out the kind step when a connector is preselected', () => {
    expect(stepsFor('').map((s) => s.id)).toEqual(['kind', 'credentials', 'test', 'name']);
    expect(stepsFor('postgres').map((s) => s.id)).toEqual(['credentials', 'test', 'name']);
  });

  const base: WizardValues = { connectorId: 'lakehouse_aws', values: {}, displayName: '', profileKey: '', useDetected: false };

  it('needs every required field, except secrets while detected credentials are in use', () => {
    const some = { bucket: 'b', region: ' us-east-1 ' };
    expect(stepValid('credentials', { ...base, values: some })).toBe(false);
    expect(stepValid('credentials', { ...base, values: some, useDetected: true })).toBe(true);
    expect(stepValid('credentials', { ...base, values: { ...some, access_key_id: 'A', secret_access_key: 'S' } })).toBe(true);
    expect(stepValid('credentials', { ...base, values: { ...some, bucket: '   ' }, useDetected: true })).toBe(false);
    // A required secret field is still required when detection found nothing.
    expect(stepValid('credentials', { ...base, connectorId: 'mongodb', values: {} })).toBe(false);
  });

  it('checks the kind and name steps; the test step is always passable', () => {
    expect(stepValid('kind', { ...base, connectorId: '' })).toBe(false);
    expect(stepValid('kind', base)).toBe(true);
    expect(stepValid('test', base)).toBe(true);
    expect(stepValid('name', { ...base, displayName: 'Lake', profileKey: ' ' })).toBe(false);
    expect(stepValid('name', { ...base, displayName: ' ', profileKey: 'lake' })).toBe(false);
    expect(stepValid('name', { ...base, displayName: 'Lake', profileKey: 'lake' })).toBe(true);
  });
});

describe('deriveProfileKey', () => {
  it.each([
    ['Acme Analytics — prod', 'postgres', 'acme_analytics_prod'],
    ['  Sales  files ', 'local', 'sales_files'],
    ['__Hello__World__', 'local', 'hello_world'],
  ])('%s', (name, connector, key) => {
    expect(deriveProfileKey(name, connector, 1_700_000_123_456)).toBe(key);
  });

  it('falls back to the connector id and a number below 100000', () => {
    expect(deriveProfileKey('!!!', 'postgres', 1_700_000_123_456)).toBe('postgres_23456');
    expect(deriveProfileKey('', '', 1_700_000_000_007)).toBe('connection_7');
  });
});

describe('registration', () => {
  const pg: WizardValues = {
    connectorId: 'postgres',
    values: { host: ' db.internal ', port: '5432', database: 'sales', user: 'ana', password: ' pw ' },
    displayName: 'Sales DB',
    profileKey: 'sales_db',
    useDetected: false,
  };

  it('splits filled values into public settings and secrets; ports become numbers', () => {
    expect(splitValues('postgres', pg.values)).toEqual({
      publicConfig: { host: 'db.internal', port: 5432, database: 'sales', user: 'ana' },
      secrets: { password: 'pw' },
    });
    expect(splitValues('lakehouse_aws', { bucket: 'lake', prefix: '', region: 'eu-west-2', access_key_id: 'AK', secret_access_key: 'SK' })).toEqual({
      publicConfig: { bucket: 'lake', region: 'eu-west-2' },
      secrets: { access_key_id: 'AK', secret_access_key: 'SK' },
    });
    // Values of fields the connector does not have are dropped.
    expect(splitValues('local', { path: '/data', password: 'x' })).toEqual({ publicConfig: { path: '/data' }, secrets: {} });
  });

  it('asks for a secret only when one is entered', () => {
    expect(buildRegistration(pg, null, 0)).toEqual({
      profileKey: 'sales_db',
      label: 'Sales DB',
      provider: 'postgres',
      publicConfigJson: '{"host":"db.internal","port":5432,"database":"sales","user":"ana"}',
      hasSecret: true,
      secretPayload: '{"password":"pw"}',
    });
    const noPassword = buildRegistration({ ...pg, values: { host: 'h' } }, null, 0);
    expect(noPassword.hasSecret).toBe(false);
    expect(noPassword).not.toHaveProperty('secretPayload');
  });

  it('with detected credentials sends no payload and has a secret only when the credentials were stored', () => {
    const s3: WizardValues = {
      connectorId: 'lakehouse_aws',
      values: { bucket: 'lake', region: 'us-east-1', access_key_id: 'typed-but-hidden' },
      displayName: 'Lake',
      profileKey: 'lake',
      useDetected: true,
    };
    expect(buildRegistration(s3, true, 0)).toMatchObject({ hasSecret: true, publicConfigJson: '{"bucket":"lake","region":"us-east-1"}' });
    expect(buildRegistration(s3, true, 0)).not.toHaveProperty('secretPayload');
    expect(buildRegistration(s3, false, 0).hasSecret).toBe(false);
  });

  it('derives the key from the name when the key field is empty, and the label from the connector', () => {
    expect(buildRegistration({ ...pg, profileKey: '  ' }, null, 0).profileKey).toBe('sales_db');
    expect(buildRegistration({ ...pg, displayName: '', profileKey: '', connectorLabel: 'PostgreSQL' }, null, 42).label).toBe('PostgreSQL');
    expect(buildRegistration({ ...pg, displayName: '', profileKey: '' }, null, 100_042).profileKey).toBe('postgres_42');
  });

  it.each([
    [{ provider: 'aws', detected: true }, true],
    [{ provider: 'gcp', detected: true }, true],
    [{ provider: 'aws', detected: false }, false],
    // Cloud settings found while asking about a database are no stand-in for its password.
    [{ provider: 'generic', detected: true }, false],
  ])('detection %o applies: %s', (d, applies) => {
    expect(detectionApplies({ sourceHints: [], publicConfig: {}, ...d })).toBe(applies);
    expect(detectionApplies(null)).toBe(false);
  });

  it('lays detected public values over the form', () => {
    const detection = { provider: 'aws', detected: true, sourceHints: [], publicConfig: { region: 'eu-west-1', n: 3, gone: null } };
    expect(mergeDetected({ bucket: 'b', region: 'us-east-1' }, detection)).toEqual({ bucket: 'b', region: 'eu-west-1', n: '3' });
  });
});

describe('runProbe', () => {
  it.each<[string, () => Promise<unknown>, Awaited<ReturnType<typeof runProbe>>]>([
    [
      'a record lists the engine kind and its capabilities',
      async () => ({ engine_kind: 'duckdb', capabilities: { supports_sql_generation: true, lake_zones: [], snapshot_ops: false } }),
      {
        status: 'succeeded',
        entries: [
          ['engine', 'duckdb'],
          ['supports sql generation', 'yes'],
          ['lake zones', '—'],
          ['snapshot ops', 'no'],
        ],
        message: null,
      },
    ],
    [
      'the tables a connection shows follow its kind',
      async () => ({ engine_kind: 'postgresql', capabilities: { query_language: 'sql' }, table_count: 3 }),
      {
        status: 'succeeded',
        entries: [
          ['engine', 'PostgreSQL'],
          ['tables found', '3'],
          ['query language', 'sql'],
        ],
        message: null,
      },
    ],
    ['no record', async () => null, { status: 'failed', entries: [], message: 'Probe returned no data. Your credentials may be incorrect.' }],
    ['an empty record', async () => ({}), { status: 'failed', entries: [], message: 'Probe returned no data. Your credentials may be incorrect.' }],
    [
      "the core's error text",
      () => Promise.reject('Command probe_connector_capabilities not found'),
      { status: 'failed', entries: [], message: 'Command probe_connector_capabilities not found' },
    ],
    ['a thrown error', () => Promise.reject(new Error('engine gone')), { status: 'failed', entries: [], message: 'engine gone' }],
  ])('%s', async (_, probe, expected) => {
    expect(await runProbe(probe)).toEqual(expected);
  });
});

describe('probeRequest', () => {
  const pg = { host: ' 127.0.0.1 ', port: '5433', database: 'sales', user: 'ana', password: 'pw-1' };
  it.each<[string, Parameters<typeof probeRequest>[0], ReturnType<typeof probeRequest>]>([
    [
      'the typed settings, the password apart and the port a number',
      { connectorId: 'postgres', values: pg, useDetected: false },
      {
        provider: 'postgres',
        publicConfigJson: JSON.stringify({ host: '127.0.0.1', port: 5433, database: 'sales', user: 'ana' }),
        secretPayload: JSON.stringify({ password: 'pw-1' }),
      },
    ],
    [
      'no secret document when no secret was typed',
      { connectorId: 'postgres', values: { ...pg, password: '  ' }, useDetected: false },
      { provider: 'postgres', publicConfigJson: JSON.stringify({ host: '127.0.0.1', port: 5433, database: 'sales', user: 'ana' }) },
    ],
    [
      'detected machine credentials stand in for the secret fields',
      { connectorId: 'lakehouse_aws', values: { bucket: 'b', region: 'eu-west-2', secret_access_key: 'typed-before' }, useDetected: true },
      { provider: 'lakehouse_aws', publicConfigJson: JSON.stringify({ bucket: 'b', region: 'eu-west-2' }) },
    ],
  ])('%s', (_, input, expected) => {
    expect(probeRequest(input)).toEqual(expected);
  });
});
