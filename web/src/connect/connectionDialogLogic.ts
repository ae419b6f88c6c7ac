// Pure rules of the connection dialog: the form and its defaults, the
// remembered settings (never a secret), the credential key of a connection,
// its label, and the configuration command each provider runs.
//
// Secrets and public settings are written in the vocabulary that activating
// a saved profile reads (secret keys password, uri, credentials_json,
// access_key_id, secret_access_key, bearerToken), so a connection saved here
// can later be made active from the Connection Manager with its secret.

import type { ConnectionProfileRow, ConnectorDescriptor } from './sourcesLogic';
import { parsePublicConfig } from './sourcesLogic';
import { parseJsonObject } from '../lib/jsonText';
import { type CommandRequest, type CommandCallWithArgs, callOf } from '../lib/bridge';

export interface DbForm {
  provider: string;
  host: string;
  port: number;
  database: string;
  username: string;
  password: string;
  sslMode: string;
  projectId: string;
  datasetId: string;
  serviceAccountKey: string;
  bucketUri: string;
  awsAccessKey: string;
  awsSecretKey: string;
  awsRegion: string;
  gcpKey: string;
  mongoUri: string;
  mongoDatabase: string;
  trinoCatalog: string;
  trinoSchema: string;
  trinoUser: string;
  trinoPassword: string;
  restUrl: string;
  restJsonPointer: string;
  restTableName: string;
  restBearer: string;
  restExtraHeaders: string;
  rememberCredentials: boolean;
}

export const DEFAULT_FORM: Readonly<DbForm> = {
  provider: 'postgres',
  host: 'localhost',
  port: 5432,
  database: '',
  username: '',
  password: '',
  sslMode: 'require',
  projectId: '',
  datasetId: '',
  serviceAccountKey: '',
  bucketUri: '',
  awsAccessKey: '',
  awsSecretKey: '',
  awsRegion: '',
  gcpKey: '',
  mongoUri: 'mongodb://localhost:27017',
  mongoDatabase: '',
  trinoCatalog: 'hive',
  trinoSchema: 'default',
  trinoUser: '',
  trinoPassword: '',
  restUrl: '',
  restJsonPointer: '',
  restTableName: 'api_dataset',
  restBearer: '',
  restExtraHeaders: '',
  rememberCredentials: true,
};

/**
 * The form fields that hold secrets: shown masked, never remembered in web
 * storage. The Trino user name is not one of them: activation reads it from
 * the public configuration, as it does every other user name.
 */
export const SECRET_FIELDS = [
  'password',
  'serviceAccountKey',
  'gcpKey',
  'awsAccessKey',
  'awsSecretKey',
  'mongoUri',
  'trinoPassword',
  'restBearer',
  'restExtraHeaders',
] as const satisfies ReadonlyArray<keyof DbForm>;

/**
 * What the core answers in place of each stored secret value. The form shows
 * it as is; sent back unchanged (to save or to connect), it stands for the
 * stored value, so the page never holds the secret itself.
 */
export const SECRET_MASK = '********';

/** Whether any secret field of the form still holds the mask of a stored value. */
export function hasMaskedSecret(form: DbForm): boolean {
  return SECRET_FIELDS.some((f) => form[f] === SECRET_MASK);
}

export const REMEMBERED_SETTINGS_KEY = 'korvu_db_conn_settings_v2';

/** The remembered settings: the form without any secret. */
export function rememberedSettings(form: DbForm): Record<string, unknown> {
  return {
    provider: form.provider,
    host: form.host,
    port: form.port,
    database: form.database,
    username: form.username,
    sslMode: form.sslMode,
    projectId: form.projectId,
    datasetId: form.datasetId,
    bucketUri: form.bucketUri,
    awsRegion: form.awsRegion,
    mongoDatabase: form.mongoDatabase,
    trinoCatalog: form.trinoCatalog,
    trinoSchema: form.trinoSchema,
    rememberCredentials: form.rememberCredentials,
    restUrl: form.restUrl,
    restJsonPointer: form.restJsonPointer,
    restTableName: form.restTableName,
  };
}

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const portOf = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN;
  return Number.isInteger(n) && n >= 0 && n <= 65535 ? n : 5432;
};

/** Reads the remembered settings; unreadable text changes nothing. Secret keys in it are ignored. */
export function readRememberedSettings(stored: string | null): Partial<DbForm> {
  if (!stored) return {};
  let v: unknown;
  try {
    v = JSON.parse(stored);
  } catch {
    return {};
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const o = v as Record<string, unknown>;
  const out: Partial<DbForm> = {
    provider: text(o.provider, 'postgres') || 'postgres',
    host: text(o.host, 'localhost'),
    port: portOf(o.port),
    database: text(o.database),
    username: text(o.username),
    sslMode: text(o.sslMode, 'require'),
    projectId: text(o.projectId),
    datasetId: text(o.datasetId),
    bucketUri: text(o.bucketUri),
    awsRegion: text(o.awsRegion),
    mongoDatabase: text(o.mongoDatabase),
    trinoCatalog: text(o.trinoCatalog, 'hive'),
    trinoSchema: text(o.trinoSchema, 'default'),
    rememberCredentials: typeof o.rememberCredentials === 'boolean' ? o.rememberCredentials : true,
  };
  for (const k of ['restUrl', 'restJsonPointer', 'restTableName'] as const) if (typeof o[k] === 'string') out[k] = o[k] as string;
  return out;
}

/**
 * The bucket URI of an object-store profile made in the Add-source wizard,
 * which keeps bucket and prefix apart; built the way activation builds it.
 */
function wizardBucketUri(provider: string, cfg: Record<string, unknown>): string | undefined {
  const scheme = provider === 'lakehouse_aws' ? 's3' : provider === 'lakehouse_gcp' ? 'gs' : null;
  const bucket = typeof cfg.bucket === 'string' ? cfg.bucket.trim() : '';
  if (!scheme || !bucket) return undefined;
  const prefix = typeof cfg.prefix === 'string' ? cfg.prefix.trim().replace(/^\/+/, '') : '';
  return prefix ? `${scheme}://${bucket}/${prefix}` : `${scheme}://${bucket}`;
}

/** The values of a saved profile to edit, from its public configuration. */
export function formFromProfile(row: Pick<ConnectionProfileRow, 'provider' | 'public_config_json' | 'has_secret'>): Partial<DbForm> {
  const cfg = parsePublicConfig(row.public_config_json);
  const out: Partial<DbForm> = { provider: row.provider, rememberCredentials: row.has_secret === true };
  const pick = (...keys: string[]) => keys.map((k) => cfg[k]).find((v) => typeof v === 'string') as string | undefined;
  const set = <K extends keyof DbForm>(field: K, value: DbForm[K] | undefined) => {
    if (value !== undefined) out[field] = value;
  };
  set('host', pick('host'));
  if ('port' in cfg) out.port = portOf(cfg.port);
  set('database', pick('database'));
  if (row.provider === 'trino') set('trinoUser', pick('username', 'user'));
  else set('username', pick('username', 'user'));
  if ('sslMode' in cfg) out.sslMode = pick('sslMode') || 'require';
  set('projectId', pick('projectId', 'project_id'));
  set('datasetId', pick('datasetId', 'dataset_id', 'dataset'));
  set('bucketUri', pick('bucketUri', 'bucket_uri') ?? wizardBucketUri(row.provider, cfg));
  set('awsRegion', pick('awsRegion', 'region'));
  // A profile made in the Add-source wizard names its MongoDB database `database`.
  set('mongoDatabase', pick('mongoDatabase', ...(row.provider === 'mongodb' ? ['database'] : [])));
  if ('trinoCatalog' in cfg || 'catalog' in cfg) out.trinoCatalog = pick('trinoCatalog', 'catalog') || 'hive';
  if ('trinoSchema' in cfg || 'schema' in cfg) out.trinoSchema = pick('trinoSchema', 'schema') || 'default';
  set('restUrl', pick('restUrl', 'url'));
  set('restJsonPointer', pick('restJsonPointer', 'jsonPointer', 'json_pointer'));
  if ('restTableName' in cfg || 'tableName' in cfg || 'table_name' in cfg)
    out.restTableName = pick('restTableName', 'tableName', 'table_name') || 'api_dataset';
  return out;
}

const restTable = (form: DbForm) => form.restTableName.trim() || 'api_dataset';

/**
 * The key of a connection being edited: the saved profile's own key while the
 * provider stays the same, so that editing updates that profile (and reads its
 * secret) instead of saving a second one beside it.
 */
export function editKey(form: DbForm, profile: Pick<ConnectionProfileRow, 'provider' | 'profile_key'> | null | undefined): string {
  return profile && profile.provider === form.provider && profile.profile_key ? profile.profile_key : credentialKey(form);
}

/** One text per connection identity: the credential-store key and the profile key. */
export function credentialKey(form: DbForm): string {
  switch (form.provider) {
    case 'postgres':
    case 'redshift':
      return [form.provider, form.host, form.port, form.database, form.username].join(':');
    case 'trino':
      return ['trino', form.host, form.port, form.trinoCatalog, form.trinoSchema, form.trinoUser].join(':');
    case 'bigquery':
      return ['bigquery', form.projectId, form.datasetId].join(':');
    case 'mongodb':
      return ['mongodb', form.mongoDatabase].join(':');
    case 'lakehouse_aws':
    case 'lakehouse_gcp':
      return [form.provider, form.bucketUri].join(':');
    case 'rest_json':
      return ['rest_json', form.restUrl, restTable(form)].join(':');
    default:
      return form.provider;
  }
}

/** The label of a newly saved connection; `base` is the connector's label, else the provider id. */
export function profileLabel(form: DbForm, base: string): string {
  const joinNonEmpty = (sep: string, ...parts: string[]) => parts.filter((p) => p !== '').join(sep);
  switch (form.provider) {
    case 'postgres':
    case 'redshift':
      return `${base} · ${form.database ? `${form.database}@${form.host}` : form.host}`;
    case 'bigquery':
      return joinNonEmpty(' · ', base, form.projectId, form.datasetId);
    case 'trino':
      return joinNonEmpty(' · ', base, `${form.host}:${form.port}`, joinNonEmpty('.', form.trinoCatalog, form.trinoSchema));
    case 'mongodb':
      return form.mongoDatabase ? `${base} · ${form.mongoDatabase}` : base;
    case 'lakehouse_aws':
    case 'lakehouse_gcp':
      return form.bucketUri ? `${base} · ${form.bucketUri}` : base;
    case 'rest_json':
      return `${base} · ${restTable(form)}`;
    default:
      return base;
  }
}

/**
 * The secret document of a connection, in the keys activation reads. Only the
 * chosen provider's secrets are kept, and only filled ones: a stale password
 * of another form never rides along with, say, a bucket connection.
 */
export function secretPayload(form: DbForm): Record<string, string> {
  const out: Record<string, string> = {};
  const put = (key: string, value: string) => {
    if (value.trim() !== '') out[key] = value;
  };
  switch (form.provider) {
    case 'postgres':
    case 'redshift':
      put('password', form.password);
      break;
    case 'trino':
      put('password', form.trinoPassword);
      break;
    case 'bigquery':
      put('credentials_json', form.serviceAccountKey);
      break;
    case 'lakehouse_aws':
      put('access_key_id', form.awsAccessKey.trim());
      put('secret_access_key', form.awsSecretKey);
      break;
    case 'lakehouse_gcp':
      put('credentials_json', form.gcpKey);
      break;
    case 'mongodb':
      put('uri', form.mongoUri);
      break;
    case 'rest_json':
      put('bearerToken', form.restBearer.trim());
      // Extra headers often carry API keys, so they stay in the secret store.
      put('extraHeadersJson', form.restExtraHeaders.trim());
      break;
  }
  return out;
}

/**
 * Fills the form's secret fields from the stored secret document as the core
 * answers it (each value masked); anything unreadable changes nothing.
 */
export function applySecretPayload(form: DbForm, stored: unknown): DbForm {
  const d = typeof stored === 'string' ? parseJsonObject(stored) : null;
  if (!d) return form;
  const next = { ...form };
  const take = (field: (typeof SECRET_FIELDS)[number], key: string) => {
    if (typeof d[key] === 'string') next[field] = d[key] as string;
  };
  switch (form.provider) {
    case 'postgres':
    case 'redshift':
      take('password', 'password');
      break;
    case 'trino':
      take('trinoPassword', 'password');
      break;
    case 'bigquery':
      take('serviceAccountKey', 'credentials_json');
      break;
    case 'lakehouse_aws':
      take('awsAccessKey', 'access_key_id');
      take('awsSecretKey', 'secret_access_key');
      break;
    case 'lakehouse_gcp':
      take('gcpKey', 'credentials_json');
      break;
    case 'mongodb':
      take('mongoUri', 'uri');
      break;
    case 'rest_json':
      take('restBearer', 'bearerToken');
      take('restExtraHeaders', 'extraHeadersJson');
      break;
  }
  return next;
}

/**
 * The public configuration of the registered profile: the provider's own
 * settings (camelCase, as remembered), plus the names activation reads where
 * they differ. Settings of other providers are left out, so a REST profile
 * never carries the default host of the database form.
 */
export function publicConfig(form: DbForm): Record<string, unknown> {
  switch (form.provider) {
    case 'postgres':
    case 'redshift':
      return { provider: form.provider, host: form.host, port: form.port, database: form.database, username: form.username, sslMode: form.sslMode };
    case 'trino':
      return {
        provider: form.provider,
        host: form.host,
        port: form.port,
        trinoCatalog: form.trinoCatalog,
        trinoSchema: form.trinoSchema,
        username: form.trinoUser.trim(),
      };
    case 'mongodb':
      return { provider: form.provider, mongoDatabase: form.mongoDatabase };
    case 'lakehouse_aws':
      return { provider: form.provider, bucketUri: form.bucketUri.trim(), awsRegion: form.awsRegion.trim(), region: form.awsRegion.trim() };
    case 'lakehouse_gcp':
      return { provider: form.provider, bucketUri: form.bucketUri.trim() };
    case 'rest_json':
      return {
        provider: form.provider,
        restUrl: form.restUrl.trim(),
        restJsonPointer: form.restJsonPointer.trim(),
        restTableName: form.restTableName.trim(),
        jsonPointer: form.restJsonPointer.trim(),
        tableName: restTable(form),
      };
    default:
      // BigQuery, and any other provider, which the dialog configures as BigQuery.
      return { provider: form.provider, projectId: form.projectId, datasetId: form.datasetId };
  }
}

/** The live check of the bucket field: a scheme that is neither the provider's nor gcs://. */
export function bucketFieldError(provider: string, uri: string): string | null {
  const scheme = provider === 'lakehouse_aws' ? 's3://' : 'gs://';
  const t = uri.trim();
  if (!t || t.startsWith(scheme) || t.startsWith('gcs://')) return null;
  return `URI must start with ${scheme} (e.g. ${scheme}my-bucket/prefix)`;
}

/** The check made before any command runs. */
export function bucketUriError(provider: string, uri: string): string | null {
  const t = uri.trim();
  if (provider === 'lakehouse_aws' && !t.startsWith('s3://')) return 'Bucket URI must start with s3:// (e.g. s3://my-bucket/prefix)';
  if (provider === 'lakehouse_gcp' && !t.startsWith('gs://') && !t.startsWith('gcs://'))
    return 'Bucket URI must start with gs:// (e.g. gs://my-bucket/prefix)';
  return null;
}

export type ConfigureCall = CommandRequest;

const orNull = (v: string) => (v.trim() === '' ? null : v.trim());

/**
 * The configuration command of the chosen provider; throws the bucket URI error
 * text. When a secret field still holds the mask, `profileKey` names the
 * profile whose stored value the core puts in its place.
 */
export function configureCall(form: DbForm, profileKey?: string): ConfigureCall {
  const uriError = bucketUriError(form.provider, form.bucketUri);
  if (uriError) throw uriError;
  const call = providerConfigureCall(form);
  // The key rides along with whichever configuration command the form chose.
  if (profileKey && hasMaskedSecret(form)) return { ...call, args: { ...call.args, profileKey } } as ConfigureCall;
  return call;
}

function providerConfigureCall(form: DbForm): ConfigureCall {
  switch (form.provider) {
    case 'postgres':
    case 'redshift':
      return {
        command: form.provider === 'postgres' ? 'configure_postgres_engine' : 'configure_redshift_engine',
        args: { host: form.host, port: form.port, database: form.database, username: form.username, password: form.password, sslMode: form.sslMode },
      };
    case 'mongodb':
      return { command: 'configure_mongodb_engine', args: { connectionUri: form.mongoUri, database: form.mongoDatabase } };
    case 'trino':
      return {
        command: 'configure_trino_engine',
        args: {
          host: form.host,
          port: form.port,
          catalog: form.trinoCatalog,
          schema: form.trinoSchema,
          username: orNull(form.trinoUser),
          password: form.trinoPassword === '' ? null : form.trinoPassword,
        },
      };
    case 'lakehouse_aws':
      return {
        command: 'configure_lakehouse_engine',
        args: {
          bucketUri: form.bucketUri.trim(),
          awsAccessKey: form.awsAccessKey.trim(),
          awsSecretKey: form.awsSecretKey,
          awsRegion: form.awsRegion.trim(),
          gcpKey: '',
        },
      };
    case 'lakehouse_gcp':
      return {
        command: 'configure_lakehouse_engine',
        args: { bucketUri: form.bucketUri.trim(), awsAccessKey: '', awsSecretKey: '', awsRegion: '', gcpKey: form.gcpKey },
      };
    case 'rest_json':
      return {
        command: 'configure_rest_json_engine',
        args: {
          url: form.restUrl.trim(),
          jsonPointer: orNull(form.restJsonPointer),
          tableName: orNull(form.restTableName),
          bearerToken: orNull(form.restBearer),
          extraHeadersJson: orNull(form.restExtraHeaders),
        },
      };
    default:
      return {
        command: 'configure_bigquery_engine',
        args: { projectId: form.projectId, datasetId: form.datasetId, serviceAccountKey: form.serviceAccountKey },
      };
  }
}

const D = (id: string, label: string, category: string, description: string): ConnectorDescriptor => ({ id, label, category, description, tags: [] });

/** Used when the core's connector list cannot be read. */
export const FALLBACK_CONNECTORS: readonly ConnectorDescriptor[] = [
  D('postgres', 'PostgreSQL / Amazon Aurora', 'Warehouse', 'Postgres-compatible databases.'),
  D('redshift', 'Amazon Redshift', 'Warehouse', 'Columnar warehouse on AWS.'),
  D('bigquery', 'Google BigQuery', 'Warehouse', 'Serverless analytics warehouse on GCP.'),
  D('trino', 'Trino', 'Warehouse', 'Federated SQL engine (Presto-compatible).'),
  D('mongodb', 'MongoDB', 'NoSQL', 'Collections as tables.'),
  D('lakehouse_aws', 'AWS S3 Object Storage', 'Files', 'Parquet, CSV, JSON over S3.'),
  D('lakehouse_gcp', 'Google Cloud Storage', 'Files', 'Parquet, CSV, JSON over GCS.'),
  D(
    'rest_json',
    'REST API (JSON)',
    'API',
    'GET a JSON array (or use a JSON Pointer to the array). Data is a snapshot until you reconnect. Desktop apps can reach private IPs—use only trusted endpoints.',
  ),
];

/** The picker's list: never local files, sorted by category, then label. */
export function pickerConnectors(list: readonly ConnectorDescriptor[]): ConnectorDescriptor[] {
  return list
    .filter((c) => c.id !== 'local')
    .sort((a, b) => a.category.localeCompare(b.category) || a.label.localeCompare(b.label));
}

export function connectorMatches(c: ConnectorDescriptor, typed: string): boolean {
  const needle = typed.trim().toLowerCase();
  if (!needle) return true;
  return [c.label, c.id, c.category, c.description, ...(c.tags ?? [])].some((t) => (t ?? '').toLowerCase().includes(needle));
}

export function testSuccessMessage(tables: number): string {
  return `Connection works — ${tables} ${tables === 1 ? 'table' : 'tables'} discovered. Click Connect to save.`;
}

export interface ConnectDeps {
  call<T = unknown>(...call: CommandCallWithArgs): Promise<T>;
  activeWorkspaceId(): Promise<string | null>;
  remember(settingsJson: string): void;
  log(message: string, detail: unknown): void;
}

export interface ConnectOutcome {
  tables: string[];
  /** Added to the success message when the secret could not be stored or removed. */
  note: string;
  profileKey: string;
  label: string;
  hasSecret: boolean;
}

/**
 * Runs the provider's configuration command; a test is a real connect without
 * saving. `profileKey` is the key the form's masked secrets were loaded from.
 */
export async function runConfigure(form: DbForm, call: ConnectDeps['call'], profileKey?: string): Promise<string[]> {
  const tables = await call<unknown>(...callOf(configureCall(form, profileKey)));
  return Array.isArray(tables) ? tables.map(String) : [];
}

/**
 * Connect: configure the engine, remember the settings, store or drop the
 * secret (a field left as the mask keeps its stored value), then register the
 * profile. The profile is registered as having a
 * secret only when the store took it; storage and registration failures never
 * fail a connect that worked.
 */
export async function connectAndSave(form: DbForm, label: string, deps: ConnectDeps, key = credentialKey(form)): Promise<ConnectOutcome> {
  const tables = await runConfigure(form, deps.call, key);
  deps.remember(JSON.stringify(rememberedSettings(form)));
  let note = '';
  let hasSecret = false;
  if (key) {
    const payload = secretPayload(form);
    try {
      if (form.rememberCredentials && Object.keys(payload).length > 0) {
        // The settings go along: a stored secret belongs to the host it was saved for.
        await deps.call('save_connection_credentials', {
          profileKey: key,
          secretPayload: JSON.stringify(payload),
          provider: form.provider,
          publicConfigJson: JSON.stringify(publicConfig(form)),
        });
        hasSecret = true;
      } else {
        await deps.call('delete_connection_credentials', { profileKey: key });
      }
    } catch {
      note = ' Connected, but keychain storage was unavailable.';
    }
    try {
      const workspaceId = await deps.activeWorkspaceId();
      if (workspaceId) {
        await deps.call('register_connection_profile', {
          profileKey: key,
          label,
          provider: form.provider,
          publicConfigJson: JSON.stringify(publicConfig(form)),
          hasSecret,
          workspaceId,
        });
        await deps.call('touch_connection_profile', { profileKey: key, workspaceId });
      }
    } catch (e) {
      deps.log('[connections] failed to register profile', e);
    }
  }
  return { tables, note, profileKey: key, label, hasSecret };
}
