import { describe, expect, it } from 'vitest';
import {
  applySecretPayload,
  bucketFieldError,
  configureCall,
  credentialKey,
  DEFAULT_FORM,
  editKey,
  FALLBACK_CONNECTORS,
  formFromProfile,
  pickerConnectors,
  profileLabel,
  publicConfig,
  readRememberedSettings,
  rememberedSettings,
  SECRET_FIELDS,
  SECRET_MASK,
  secretPayload,
  testSuccessMessage,
  type DbForm,
} from './connectionDialogLogic';

const form = (over: Partial<DbForm>): DbForm => ({ ...DEFAULT_FORM, ...over });

// Every secret field filled with a recognisable canary.
const ALL_SECRETS = Object.fromEntries(SECRET_FIELDS.map((f) => [f, `canary-${f}`])) as Partial<DbForm>;

describe('remembered settings', () => {
  it('never hold a secret, whatever the provider', () => {
    for (const provider of ['postgres', 'trino', 'bigquery', 'mongodb', 'lakehouse_aws', 'lakehouse_gcp', 'rest_json']) {
      const text = JSON.stringify(rememberedSettings(form({ ...ALL_SECRETS, provider, trinoUser: 'canary-user' })));
      expect(text).not.toMatch(/canary/);
    }
  });

  it('read back with defaults, and ignore unreadable text and secret keys', () => {
    const f = form({ provider: 'trino', host: 'h', port: 8080, restUrl: 'https://x' });
    expect(readRememberedSettings(JSON.stringify(rememberedSettings(f)))).toMatchObject({ provider: 'trino', host: 'h', port: 8080, restUrl: 'https://x' });
    expect(readRememberedSettings('{"port":"abc","password":"p","sslMode":7}')).toMatchObject({
      provider: 'postgres',
      host: 'localhost',
      port: 5432,
      sslMode: 'require',
      trinoCatalog: 'hive',
      rememberCredentials: true,
    });
    expect(readRememberedSettings('{"password":"p"}')).not.toHaveProperty('password');
    // The REST fields are taken only when present.
    expect(readRememberedSettings('{}')).not.toHaveProperty('restTableName');
    expect(readRememberedSettings('not json')).toEqual({});
    expect(readRememberedSettings('[1]')).toEqual({});
    expect(readRememberedSettings(null)).toEqual({});
  });
});

describe('credential key and label', () => {
  it.each([
    [{ provider: 'postgres', host: 'localhost', port: 5432, database: 'sales', username: 'ana' }, 'postgres:localhost:5432:sales:ana'],
    [{ provider: 'redshift', host: 'rs', port: 5439, database: '', username: '' }, 'redshift:rs:5439::'],
    [{ provider: 'trino', host: 't', port: 8080, trinoUser: 'bob' }, 'trino:t:8080:hive:default:bob'],
    [{ provider: 'bigquery', projectId: 'p', datasetId: 'd' }, 'bigquery:p:d'],
    [{ provider: 'mongodb', mongoDatabase: 'app' }, 'mongodb:app'],
    [{ provider: 'lakehouse_aws', bucketUri: 's3://b/x' }, 'lakehouse_aws:s3://b/x'],
    [{ provider: 'rest_json', restUrl: 'https://api/x', restTableName: '' }, 'rest_json:https://api/x:api_dataset'],
    [{ provider: 'snowflake' }, 'snowflake'],
  ] as Array<[Partial<DbForm>, string]>)('%o', (over, key) => {
    expect(credentialKey(form(over))).toBe(key);
  });

  it('changes with the host, so a different key loads a different secret', () => {
    expect(credentialKey(form({ host: 'a' }))).not.toBe(credentialKey(form({ host: 'b' })));
  });

  it("an edited profile keeps its own key while its provider stays", () => {
    const saved = { provider: 'postgres', profile_key: 'sales_db' };
    expect(editKey(form({ host: 'moved' }), saved)).toBe('sales_db');
    expect(editKey(form({ provider: 'trino', host: 't' }), saved)).toBe('trino:t:5432:hive:default:');
    expect(editKey(form({}), null)).toBe('postgres:localhost:5432::');
  });

  it.each([
    [{ provider: 'postgres', database: 'sales', host: 'db' }, 'PG · sales@db'],
    [{ provider: 'postgres', database: '', host: 'db' }, 'PG · db'],
    [{ provider: 'bigquery', projectId: 'p', datasetId: '' }, 'PG · p'],
    [{ provider: 'trino', host: 't', port: 8080, trinoSchema: '' }, 'PG · t:8080 · hive'],
    [{ provider: 'mongodb', mongoDatabase: '' }, 'PG'],
    [{ provider: 'lakehouse_gcp', bucketUri: 'gs://b' }, 'PG · gs://b'],
    [{ provider: 'rest_json', restTableName: '' }, 'PG · api_dataset'],
  ] as Array<[Partial<DbForm>, string]>)('label %o', (over, label) => {
    expect(profileLabel(form(over), 'PG')).toBe(label);
  });
});

describe('one secret vocabulary with activation', () => {
  it.each([
    ['postgres', { password: 'canary-password' }],
    ['redshift', { password: 'canary-password' }],
    ['trino', { password: 'canary-trinoPassword' }],
    ['bigquery', { credentials_json: 'canary-serviceAccountKey' }],
    ['lakehouse_aws', { access_key_id: 'canary-awsAccessKey', secret_access_key: 'canary-awsSecretKey' }],
    ['lakehouse_gcp', { credentials_json: 'canary-gcpKey' }],
    ['mongodb', { uri: 'canary-mongoUri' }],
    ['rest_json', { bearerToken: 'canary-restBearer', extraHeadersJson: 'canary-restExtraHeaders' }],
  ])('%s keeps only its own secrets, under the keys activation reads', (provider, expected) => {
    const f = form({ ...ALL_SECRETS, provider });
    expect(secretPayload(f)).toEqual(expected);
    // What was stored fills the same fields again, and nothing else.
    const blank = form({ provider, ...Object.fromEntries(SECRET_FIELDS.map((k) => [k, ''])) });
    expect(secretPayload(applySecretPayload(blank, JSON.stringify(secretPayload(f))))).toEqual(expected);
  });

  it('leaves out empty secrets; unreadable stored documents change nothing', () => {
    expect(secretPayload(form({ provider: 'postgres', password: '' }))).toEqual({});
    const f = form({ password: 'keep' });
    expect(applySecretPayload(f, 'not json')).toBe(f);
    expect(applySecretPayload(f, null)).toBe(f);
    expect(applySecretPayload(f, '{"password":5}').password).toBe('keep');
  });

  it.each([
    ['postgres', { password: SECRET_MASK }, 'password'],
    ['lakehouse_aws', { access_key_id: SECRET_MASK, secret_access_key: SECRET_MASK }, 'awsSecretKey'],
    ['rest_json', { bearerToken: SECRET_MASK }, 'restBearer'],
  ] as const)('%s shows the masks the core answers and sends them back untouched', (provider, masked, field) => {
    const loaded = applySecretPayload(form({ provider, ...Object.fromEntries(SECRET_FIELDS.map((k) => [k, ''])) }), JSON.stringify(masked));
    expect(loaded[field]).toBe(SECRET_MASK);
    // Saved as loaded: the masks go back, so the core keeps the stored values.
    expect(secretPayload(loaded)).toEqual(masked);
    // Retyping one field sends that one value and the other masks.
    const retyped = { ...loaded, [field]: 'new-value' };
    expect(Object.values(secretPayload(retyped))).toContain('new-value');
  });

  it('names the profile behind masked secrets when it configures, and only then', () => {
    const rest = form({ provider: 'rest_json', restUrl: 'http://h/x', restBearer: SECRET_MASK });
    expect(configureCall(rest, 'rest_json:http://h/x:api_dataset').args).toMatchObject({
      bearerToken: SECRET_MASK,
      profileKey: 'rest_json:http://h/x:api_dataset',
    });
    expect(configureCall({ ...rest, restBearer: 'typed' }, 'k').args).not.toHaveProperty('profileKey');
    const lake = form({ provider: 'lakehouse_aws', bucketUri: 's3://b', awsAccessKey: SECRET_MASK, awsSecretKey: 'typed' });
    expect(configureCall(lake, 'lake').args).toMatchObject({ awsAccessKey: SECRET_MASK, awsSecretKey: 'typed', profileKey: 'lake' });
    expect(configureCall(lake).args).not.toHaveProperty('profileKey');
  });

  it('never puts a secret into the public configuration', () => {
    for (const provider of ['postgres', 'trino', 'bigquery', 'mongodb', 'lakehouse_aws', 'lakehouse_gcp', 'rest_json', 'other']) {
      expect(JSON.stringify(publicConfig(form({ ...ALL_SECRETS, provider })))).not.toMatch(/canary/);
    }
  });

  it('writes the public names activation reads and none of another provider', () => {
    expect(publicConfig(form({ provider: 'lakehouse_aws', bucketUri: ' s3://b ', awsRegion: 'eu-west-2' }))).toEqual({
      provider: 'lakehouse_aws',
      bucketUri: 's3://b',
      awsRegion: 'eu-west-2',
      region: 'eu-west-2',
    });
    expect(publicConfig(form({ provider: 'rest_json', restUrl: 'https://x', restJsonPointer: '/data', restTableName: '' }))).toEqual({
      provider: 'rest_json',
      restUrl: 'https://x',
      restJsonPointer: '/data',
      restTableName: '',
      jsonPointer: '/data',
      tableName: 'api_dataset',
    });
    expect(publicConfig(form({ provider: 'trino', username: 'pg-user', trinoUser: 'bob' }))).toMatchObject({ username: 'bob' });
    expect(publicConfig(form({ provider: 'postgres', port: 5433 }))).toMatchObject({ host: 'localhost', port: 5433, sslMode: 'require' });
  });
});

describe('editing a saved profile', () => {
  it('takes the profile over whatever was remembered', () => {
    const pg = form({ provider: 'postgres', host: 'db', port: 5433, database: 'sales', username: 'ana' });
    const row = { provider: 'postgres', public_config_json: JSON.stringify(publicConfig(pg)), has_secret: true };
    const merged = { ...form({ provider: 'bigquery', projectId: 'p' }), ...formFromProfile(row) };
    expect(merged).toMatchObject({ provider: 'postgres', host: 'db', port: 5433, database: 'sales', username: 'ana', rememberCredentials: true });
  });

  it('reads the names of both forms and defaults the rest', () => {
    expect(formFromProfile({ provider: 'trino', public_config_json: '{"host":"t","port":"8081","username":"bob","trinoCatalog":""}', has_secret: false })).toEqual({
      provider: 'trino',
      rememberCredentials: false,
      host: 't',
      port: 8081,
      trinoUser: 'bob',
      trinoCatalog: 'hive',
    });
    expect(formFromProfile({ provider: 'rest_json', public_config_json: '{"url":"https://x","tableName":""}', has_secret: false })).toMatchObject({
      restUrl: 'https://x',
      restTableName: 'api_dataset',
    });
    expect(formFromProfile({ provider: 'x', public_config_json: 'broken', has_secret: false })).toEqual({ provider: 'x', rememberCredentials: false });
  });

  // Profiles made in the Add-source wizard keep their settings under the wizard's field ids.
  it.each<[string, string, Partial<DbForm>]>([
    ['lakehouse_aws', '{"bucket":"lake","prefix":"/curated/orders/","region":"eu-west-2"}', { bucketUri: 's3://lake/curated/orders/', awsRegion: 'eu-west-2' }],
    ['lakehouse_gcp', '{"bucket":"lake","project_id":"p1"}', { bucketUri: 'gs://lake', projectId: 'p1' }],
    ['lakehouse_aws', '{"bucketUri":"s3://given","bucket":"other"}', { bucketUri: 's3://given' }],
    ['mongodb', '{"database":"app"}', { mongoDatabase: 'app' }],
  ])('reads a wizard-made %s profile: %s', (provider, json, expected) => {
    expect(formFromProfile({ provider, public_config_json: json, has_secret: true })).toMatchObject(expected);
  });

  it('builds no bucket URI for other providers or without a bucket', () => {
    expect(formFromProfile({ provider: 'postgres', public_config_json: '{"bucket":"b"}', has_secret: false })).not.toHaveProperty('bucketUri');
    expect(formFromProfile({ provider: 'lakehouse_aws', public_config_json: '{"prefix":"x"}', has_secret: false })).not.toHaveProperty('bucketUri');
  });
});

describe('configuration commands', () => {
  it.each([
    [
      { provider: 'postgres', database: 'd', username: 'u', password: 'p' },
      'configure_postgres_engine',
      { host: 'localhost', port: 5432, database: 'd', username: 'u', password: 'p', sslMode: 'require' },
    ],
    [{ provider: 'redshift' }, 'configure_redshift_engine', { host: 'localhost', port: 5432, database: '', username: '', password: '', sslMode: 'require' }],
    [{ provider: 'bigquery', projectId: 'p' }, 'configure_bigquery_engine', { projectId: 'p', datasetId: '', serviceAccountKey: '' }],
    [{ provider: 'mongodb', mongoDatabase: 'app' }, 'configure_mongodb_engine', { connectionUri: 'mongodb://localhost:27017', database: 'app' }],
    [
      { provider: 'trino', port: 8080 },
      'configure_trino_engine',
      { host: 'localhost', port: 8080, catalog: 'hive', schema: 'default', username: null, password: null },
    ],
    [
      { provider: 'lakehouse_aws', bucketUri: ' s3://b/p ', awsAccessKey: ' AK ', awsSecretKey: 'SK', awsRegion: ' us-east-1 ', gcpKey: 'ignored' },
      'configure_lakehouse_engine',
      { bucketUri: 's3://b/p', awsAccessKey: 'AK', awsSecretKey: 'SK', awsRegion: 'us-east-1', gcpKey: '' },
    ],
    [
      { provider: 'lakehouse_gcp', bucketUri: 'gcs://b', awsAccessKey: 'ignored', gcpKey: '{}' },
      'configure_lakehouse_engine',
      { bucketUri: 'gcs://b', awsAccessKey: '', awsSecretKey: '', awsRegion: '', gcpKey: '{}' },
    ],
    [
      { provider: 'rest_json', restUrl: ' https://x ', restTableName: ' ', restBearer: ' t ' },
      'configure_rest_json_engine',
      { url: 'https://x', jsonPointer: null, tableName: null, bearerToken: 't', extraHeadersJson: null },
    ],
  ] as Array<[Partial<DbForm>, string, Record<string, unknown>]>)('%o', (over, command, args) => {
    expect(configureCall(form(over))).toEqual({ command, args });
  });

  it('checks the bucket URI before any command', () => {
    expect(() => configureCall(form({ provider: 'lakehouse_aws', bucketUri: 'gcs://x' }))).toThrow(
      'Bucket URI must start with s3:// (e.g. s3://my-bucket/prefix)',
    );
    expect(() => configureCall(form({ provider: 'lakehouse_gcp', bucketUri: 's3://x' }))).toThrow(
      'Bucket URI must start with gs:// (e.g. gs://my-bucket/prefix)',
    );
    // The live field check lets gcs:// pass for AWS; connecting still refuses it.
    expect(bucketFieldError('lakehouse_aws', 'gcs://x')).toBeNull();
    expect(bucketFieldError('lakehouse_aws', 'http://x')).toBe('URI must start with s3:// (e.g. s3://my-bucket/prefix)');
    expect(bucketFieldError('lakehouse_gcp', '')).toBeNull();
  });
});

describe('connector picker and messages', () => {
  it('never offers local files and sorts by category, then label', () => {
    const list = pickerConnectors([...FALLBACK_CONNECTORS, { id: 'local', label: 'Local Files', category: 'Files', description: '', tags: [] }]);
    expect(list.map((c) => c.id)).toEqual(['rest_json', 'lakehouse_aws', 'lakehouse_gcp', 'mongodb', 'redshift', 'bigquery', 'postgres', 'trino']);
  });

  it('counts tables in words', () => {
    expect(testSuccessMessage(1)).toBe('Connection works — 1 table discovered. Click Connect to save.');
    expect(testSuccessMessage(0)).toBe('Connection works — 0 tables discovered. Click Connect to save.');
  });
});
