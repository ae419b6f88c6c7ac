// Pure rules of the Add-source wizard: its steps, the fields each connector
// asks for, the profile key, step validity and how the entered values split
// into the public configuration and the secret document.
//
// Secret field ids are the keys the core reads when it activates a saved
// profile (password, uri, credentials_json, access_key_id, secret_access_key,
// bearerToken), so what the wizard stores is what activation finds.

import { capabilityEntries, profileKeyFrom } from './sourcesLogic';
import type { CommandCallWithArgs } from '../lib/bridge';

export type StepId = 'kind' | 'credentials' | 'test' | 'name';

export interface StepDescriptor {
  id: StepId;
  title: string;
  blurb: string;
}

export const STEPS: readonly StepDescriptor[] = [
  { id: 'kind', title: 'Choose source kind', blurb: 'Pick the connector type.' },
  { id: 'credentials', title: 'Credentials', blurb: 'Enter host, auth, and options.' },
  { id: 'test', title: 'Test the connection', blurb: 'We probe capabilities and validate config.' },
  { id: 'name', title: 'Name & tag', blurb: 'Give it a label and save.' },
];

/** With a preselected connector the kind step is left out. */
export function stepsFor(preselected: string): readonly StepDescriptor[] {
  return preselected ? STEPS.filter((s) => s.id !== 'kind') : STEPS;
}

export type FieldKind = 'text' | 'number' | 'password' | 'textarea' | 'path';

export interface FieldDescriptor {
  id: string;
  label: string;
  kind: FieldKind;
  required?: boolean;
  secret?: boolean;
  placeholder?: string;
  help?: string;
}

const PREFIX: FieldDescriptor = {
  id: 'prefix',
  label: 'Path prefix',
  kind: 'text',
  placeholder: 'curated/orders/',
  help: 'Leave blank to scan the whole bucket.',
};

const USER: FieldDescriptor = { id: 'user', label: 'User', kind: 'text', placeholder: 'postgres' };
const PASSWORD: FieldDescriptor = { id: 'password', label: 'Password', kind: 'password', secret: true, placeholder: '••••••••' };
const DATABASE: FieldDescriptor = { id: 'database', label: 'Database', kind: 'text', placeholder: 'analytics' };

const LOCAL_FIELDS: readonly FieldDescriptor[] = [
  {
    id: 'path',
    label: 'Folder or file path',
    kind: 'path',
    required: true,
    placeholder: '/Users/you/data',
    help: 'Select a folder to index all parquet/CSV/JSON files inside it, or pick a single file.',
  },
];

const S3_FIELDS: readonly FieldDescriptor[] = [
  { id: 'bucket', label: 'Bucket', kind: 'text', required: true, placeholder: 'my-data-lake' },
  PREFIX,
  {
    id: 'region',
    label: 'Region',
    kind: 'text',
    required: true,
    placeholder: 'us-east-1',
    help: 'AWS region where the bucket lives (e.g. us-east-1, eu-west-2).',
  },
  { id: 'access_key_id', label: 'Access key ID', kind: 'text', required: true, secret: true, placeholder: 'AKIAIOSFODNN7EXAMPLE' },
  {
    id: 'secret_access_key',
    label: 'Secret access key',
    kind: 'password',
    required: true,
    secret: true,
    placeholder: 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY',
  },
  {
    id: 'session_token',
    label: 'Session token',
    kind: 'password',
    secret: true,
    help: 'Optional. Required only for temporary STS credentials.',
  },
];

const GCS_FIELDS: readonly FieldDescriptor[] = [
  { id: 'bucket', label: 'Bucket', kind: 'text', required: true, placeholder: 'my-analytics-bucket' },
  PREFIX,
  { id: 'project_id', label: 'Project ID', kind: 'text', required: true, placeholder: 'my-gcp-project' },
  {
    id: 'credentials_json',
    label: 'Service account JSON',
    kind: 'textarea',
    secret: true,
    help:
      'Optional. Paste a service-account JSON to pin this connection to that key (stored in OS keychain only). Leave blank to use ' +
      'Application Default Credentials (gcloud auth application-default login).',
  },
];

const AZURE_FIELDS: readonly FieldDescriptor[] = [
  { id: 'container', label: 'Container', kind: 'text', required: true, placeholder: 'raw' },
  { id: 'prefix', label: 'Path prefix', kind: 'text', required: true, placeholder: 'landing/events/' },
  { id: 'account_name', label: 'Account name', kind: 'text', required: true, placeholder: 'myazureaccount' },
  { id: 'sas_token', label: 'SAS token', kind: 'password', required: true, secret: true },
];

const BIGQUERY_FIELDS: readonly FieldDescriptor[] = [
  { id: 'project_id', label: 'Project id', kind: 'text', required: true, placeholder: 'my-gcp-project' },
  { id: 'dataset', label: 'Default dataset', kind: 'text', placeholder: 'analytics' },
  {
    id: 'credentials_json',
    label: 'Service account JSON',
    kind: 'textarea',
    secret: true,
    help:
      'Optional. Paste a service-account JSON to pin this connection to that key (keychain only). Leave blank to use Application ' +
      'Default Credentials — korvuDB falls through to GOOGLE_APPLICATION_CREDENTIALS or the gcloud ADC file.',
  },
];

const SNOWFLAKE_FIELDS: readonly FieldDescriptor[] = [
  { id: 'account', label: 'Account', kind: 'text', required: true, placeholder: 'acme-abc123' },
  { id: 'warehouse', label: 'Warehouse', kind: 'text', placeholder: 'COMPUTE_WH' },
  DATABASE,
  { id: 'schema', label: 'Schema', kind: 'text', placeholder: 'PUBLIC' },
  USER,
  PASSWORD,
];

const MONGO_FIELDS: readonly FieldDescriptor[] = [
  {
    id: 'uri',
    label: 'Connection URI',
    kind: 'text',
    required: true,
    secret: true,
    placeholder: 'mongodb://localhost:27017',
    help: 'Stored in OS keychain. Embed credentials in the URI if needed: mongodb://user:password@host:27017/dbname',
  },
  { id: 'database', label: 'Database', kind: 'text' },
];

const REST_FIELDS: readonly FieldDescriptor[] = [
  { id: 'url', label: 'URL', kind: 'text', required: true, placeholder: 'https://api.example.com/v1/items' },
  {
    id: 'jsonPointer',
    label: 'JSON Pointer to array',
    kind: 'text',
    placeholder: '/data',
    help: 'Empty: top-level array, or auto value / results / data / items.',
  },
  { id: 'tableName', label: 'Table name', kind: 'text', placeholder: 'api_dataset' },
  { id: 'bearerToken', label: 'Bearer token', kind: 'password', secret: true, help: 'Optional.' },
];

const SERVER_FIELDS: readonly FieldDescriptor[] = [
  { id: 'host', label: 'Host', kind: 'text', required: true, placeholder: 'localhost' },
  { id: 'port', label: 'Port', kind: 'number', placeholder: '5432' },
  DATABASE,
  USER,
  PASSWORD,
];

/** Which connectors ask for which fields, in order; a server's host and port when none matches. */
const FIELD_RULES: readonly { match(id: string): boolean; fields: readonly FieldDescriptor[] }[] = [
  { match: (id) => id === 'local' || id === 'local_stub' || id === 'file', fields: LOCAL_FIELDS },
  { match: (id) => id.includes('s3') || id.includes('lakehouse_aws'), fields: S3_FIELDS },
  { match: (id) => id.includes('gcs') || id.includes('lakehouse_gcp'), fields: GCS_FIELDS },
  { match: (id) => id.includes('azure'), fields: AZURE_FIELDS },
  { match: (id) => id.includes('bigquery') || id.includes('gcp'), fields: BIGQUERY_FIELDS },
  { match: (id) => id.includes('snowflake'), fields: SNOWFLAKE_FIELDS },
  { match: (id) => id.includes('mongo'), fields: MONGO_FIELDS },
  // A REST source is reached by its URL; host and port would register a
  // profile that can never be activated.
  { match: (id) => id === 'rest_json' || id === 'rest', fields: REST_FIELDS },
];

/** The fields a connector asks for; the first rule that matches its id wins. */
export function fieldsFor(connectorId: string): FieldDescriptor[] {
  const id = connectorId.toLowerCase();
  return [...(FIELD_RULES.find((r) => r.match(id))?.fields ?? SERVER_FIELDS)];
}

/**
 * The key follows the display name until the user edits it. A name that
 * cleans to nothing falls back to the connector id and a number below 100000.
 */
export function deriveProfileKey(name: string, connectorId: string, nowMs: number): string {
  const cleaned = profileKeyFrom(name.trim());
  if (cleaned) return cleaned;
  return `${connectorId || 'connection'}_${nowMs % 100_000}`;
}

export interface WizardValues {
  connectorId: string;
  values: Record<string, string>;
  displayName: string;
  profileKey: string;
  useDetected: boolean;
}

export function stepValid(step: StepId, s: WizardValues): boolean {
  switch (step) {
    case 'kind':
      return s.connectorId !== '';
    case 'credentials':
      return fieldsFor(s.connectorId)
        .filter((f) => f.required && !(f.secret && s.useDetected))
        .every((f) => (s.values[f.id] ?? '').trim() !== '');
    case 'test':
      return true;
    case 'name':
      return s.displayName.trim() !== '' && s.profileKey.trim() !== '';
  }
}

const messageOf = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : JSON.stringify(e));

/** What the test step shows after a probe of the settings entered. */
export interface ProbeOutcome {
  status: 'succeeded' | 'failed';
  /** The engine kind and each capability, as the Sources view lists them. */
  entries: Array<[string, string]>;
  message: string | null;
}

/**
 * Runs the probe. A record lists the engine's capabilities (and how many
 * tables the connection shows); no record (or an empty one) and a failure
 * both fail the step, which never blocks saving.
 */
export async function runProbe(probe: () => Promise<unknown>): Promise<ProbeOutcome> {
  let record: unknown;
  try {
    record = await probe();
  } catch (e) {
    return { status: 'failed', entries: [], message: messageOf(e) };
  }
  if (!record || typeof record !== 'object' || Object.keys(record).length === 0)
    return { status: 'failed', entries: [], message: 'Probe returned no data. Your credentials may be incorrect.' };
  const entries = capabilityEntries(record);
  const tables = (record as { table_count?: unknown }).table_count;
  if (typeof tables === 'number') entries.splice(1, 0, ['tables found', String(tables)]);
  return { status: 'succeeded', entries, message: null };
}

/** The connection a probe tries: the settings entered, split as saving splits them. */
export interface ProbeRequest {
  provider: string;
  publicConfigJson: string;
  secretPayload?: string;
}

/**
 * What the probe sends. Detected machine credentials are not in the form, so
 * no secret goes along while they are in use (as on saving).
 */
export function probeRequest(s: Pick<WizardValues, 'connectorId' | 'values' | 'useDetected'>): ProbeRequest {
  const { publicConfig, secrets } = splitValues(s.connectorId, s.values);
  const request: ProbeRequest = { provider: s.connectorId, publicConfigJson: JSON.stringify(publicConfig) };
  if (!s.useDetected && Object.keys(secrets).length > 0) request.secretPayload = JSON.stringify(secrets);
  return request;
}

export interface SplitValues {
  publicConfig: Record<string, string | number>;
  secrets: Record<string, string>;
}

/** Filled fields go to the secret document or the public configuration; empty ones to neither. */
export function splitValues(connectorId: string, values: Record<string, string>): SplitValues {
  const publicConfig: Record<string, string | number> = {};
  const secrets: Record<string, string> = {};
  for (const f of fieldsFor(connectorId)) {
    const v = (values[f.id] ?? '').trim();
    if (!v) continue;
    if (f.secret) secrets[f.id] = v;
    else if (f.kind === 'number' && Number.isFinite(Number(v))) publicConfig[f.id] = Number(v);
    else publicConfig[f.id] = v;
  }
  return { publicConfig, secrets };
}

export interface RegistrationRequest {
  profileKey: string;
  label: string;
  provider: string;
  publicConfigJson: string;
  /** Whether the profile will have a secret once the secret payload (or the detected credentials) is stored. */
  hasSecret: boolean;
  secretPayload?: string;
}

/**
 * The request handed to the Sources view. `appliedDetected` is the answer of
 * storing the detected credentials (null when they are not in use): only a
 * stored secret makes the profile one that has a secret.
 */
export function buildRegistration(
  s: WizardValues & { connectorLabel?: string },
  appliedDetected: boolean | null,
  nowMs: number,
): RegistrationRequest {
  const key = s.profileKey.trim() || deriveProfileKey(s.displayName, s.connectorId, nowMs);
  const { publicConfig, secrets } = splitValues(s.connectorId, s.values);
  const hasSecrets = Object.keys(secrets).length > 0;
  const request: RegistrationRequest = {
    profileKey: key,
    label: s.displayName.trim() || s.connectorLabel || s.connectorId,
    provider: s.connectorId,
    publicConfigJson: JSON.stringify(publicConfig),
    hasSecret: s.useDetected ? appliedDetected === true : hasSecrets,
  };
  if (!s.useDetected && hasSecrets) request.secretPayload = JSON.stringify(secrets);
  return request;
}

export interface DetectionResult {
  provider: string;
  detected: boolean;
  sourceHints: string[];
  publicConfig: Record<string, unknown>;
}

/**
 * Whether a detection stands in for the connector's secrets. Only a cloud's
 * own credentials can: a "generic" answer (AWS or Google settings found while
 * asking about, say, PostgreSQL) would hide a password field and store nothing
 * in its place.
 */
export function detectionApplies(d: DetectionResult | null | undefined): d is DetectionResult {
  return !!d && d.detected === true && (d.provider === 'aws' || d.provider === 'gcp');
}

/** Detected public values are laid over what the form holds. */
export function mergeDetected(values: Record<string, string>, detection: DetectionResult): Record<string, string> {
  const out = { ...values };
  for (const [k, v] of Object.entries(detection.publicConfig ?? {})) {
    if (v === null || v === undefined) continue;
    out[k] = typeof v === 'string' ? v : String(v);
  }
  return out;
}

export type Call = <T = unknown>(...call: CommandCallWithArgs) => Promise<T>;

/**
 * Stores a new source: the secret first, then the profile row. A profile is
 * registered as having a secret only once the credential store holds it, so
 * a failed save can never leave a row that promises a secret it lacks.
 * Resolves with the registered row (or null when the core answered nothing).
 */
export async function registerSource(request: RegistrationRequest, call: Call): Promise<unknown> {
  let hasSecret = request.hasSecret;
  if (request.secretPayload !== undefined) {
    try {
      // The settings go along: a stored secret belongs to the host it was saved for.
      await call('save_connection_credentials', {
        profileKey: request.profileKey,
        secretPayload: request.secretPayload,
        provider: request.provider,
        publicConfigJson: request.publicConfigJson,
      });
    } catch (e) {
      throw `Failed to save credentials to keychain: ${messageOf(e)}`;
    }
    hasSecret = true;
  }
  return call('register_connection_profile', {
    profileKey: request.profileKey,
    label: request.label,
    provider: request.provider,
    publicConfigJson: request.publicConfigJson,
    hasSecret,
  });
}

export interface SaveCallbacks {
  applyDetected(profileKey: string, connectorId: string): Promise<boolean>;
  register(request: RegistrationRequest): Promise<boolean>;
}

/** The wizard's save; resolves with the error text to show, or null once the source is registered. */
export async function saveWizard(s: WizardValues & { connectorLabel?: string }, cb: SaveCallbacks, nowMs: number): Promise<string | null> {
  const key = s.profileKey.trim() || deriveProfileKey(s.displayName, s.connectorId, nowMs);
  let applied: boolean | null = null;
  if (s.useDetected) {
    try {
      applied = (await cb.applyDetected(key, s.connectorId)) === true;
    } catch (e) {
      return `Failed to save credentials to keychain: ${messageOf(e)}`;
    }
  }
  try {
    const ok = await cb.register(buildRegistration({ ...s, profileKey: key }, applied, nowMs));
    return ok ? null : 'Register failed. Check the console for details.';
  } catch (e) {
    return messageOf(e);
  }
}
