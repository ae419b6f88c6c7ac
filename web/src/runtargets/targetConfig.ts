// The run-target form's fields per kind and the configuration text they
// write. Credential keys are never sent back as typed-over masks: a blank
// credential field is left out, and the core keeps what it holds.
import { profileKeyFrom } from '../connect/sourcesLogic';
import { parseJsonObject } from '../lib/jsonText';

export interface ConfigField {
  key: string;
  label: string;
  placeholder: string;
  required?: boolean;
  mono?: boolean;
  /** A credential: a masked input, shown blank, never summarised. */
  secret?: boolean;
}

/** What the core lists in place of a stored credential. */
export const SAVED_SECRET_MASK = '********';

const SERVICE_ACCOUNT_KEY: ConfigField = {
  key: 'service_account_key_json',
  label: 'Service Account Key JSON (optional — uses GOOGLE_APPLICATION_CREDENTIALS env if blank)',
  placeholder: '{"type": "service_account", …}',
  mono: true,
  secret: true,
};

export const KIND_FIELDS: Record<string, ConfigField[]> = {
  aws_glue: [
    { key: 'region', label: 'Region', placeholder: 'us-east-1', required: true },
    { key: 'job_name', label: 'Glue Job Name', placeholder: 'my-glue-job', required: true },
  ],
  aws_emr_serverless: [
    { key: 'region', label: 'Region', placeholder: 'us-east-1', required: true },
    { key: 'application_id', label: 'Application ID', placeholder: '00abc123456789', required: true, mono: true },
    {
      key: 'execution_role_arn',
      label: 'Execution Role ARN',
      placeholder: 'arn:aws:iam::123456789:role/EMRServerlessRole',
      required: true,
      mono: true,
    },
    { key: 's3_staging_bucket', label: 'S3 Staging Bucket (for compiled scripts)', placeholder: 'my-staging-bucket', required: true },
    { key: 'access_key_id', label: 'Access Key ID (optional — uses AWS_ACCESS_KEY_ID env if blank)', placeholder: 'AKIA...', mono: true },
    {
      key: 'secret_access_key',
      label: 'Secret Access Key (optional — uses AWS_SECRET_ACCESS_KEY env if blank)',
      placeholder: '',
      mono: true,
      secret: true,
    },
  ],
  gcp_dataproc: [
    { key: 'project_id', label: 'GCP Project ID', placeholder: 'my-project-123', required: true },
    { key: 'region', label: 'Region', placeholder: 'us-central1', required: true },
    { key: 'staging_bucket', label: 'GCS Staging Bucket (for compiled scripts)', placeholder: 'my-staging-bucket', required: true },
    SERVICE_ACCOUNT_KEY,
  ],
  trino: [
    { key: 'host', label: 'Trino host', placeholder: 'trino.example.com', required: true },
    { key: 'port', label: 'Port', placeholder: '443' },
    { key: 'catalog', label: 'Default catalog', placeholder: 'hive' },
  ],
  gcp_bigquery: [
    { key: 'project_id', label: 'GCP Project ID', placeholder: 'my-project-123', required: true },
    { key: 'dataset', label: 'Dataset (optional)', placeholder: 'analytics' },
    SERVICE_ACCOUNT_KEY,
  ],
  custom: [{ key: 'entrypoint', label: 'Entrypoint URL', placeholder: 'https://executor.example.com/run', required: true }],
};

export function kindFields(kind: string): ConfigField[] {
  return KIND_FIELDS[kind] ?? [];
}

/** The id a name gives while the id has not been typed by hand. */
export function targetIdFromName(name: string, kind: string, now: number = Date.now()): string {
  return profileKeyFrom(name.trim()) || `${kind}_${now.toString(36)}`;
}

/** The configuration text the fields write: `configured`, then each filled field trimmed, in the form's order. */
export function configFromFields(kind: string, values: Record<string, string>): string {
  const out: Record<string, unknown> = { configured: true };
  for (const f of kindFields(kind)) {
    const v = (values[f.key] ?? '').trim();
    if (v) out[f.key] = v;
  }
  return JSON.stringify(out, null, 2);
}

/** The fields an edit starts from: the stored text values under the kind's keys, credentials blank. */
export function fieldsFromConfig(kind: string, configJson: string): Record<string, string> {
  const o = parseJsonObject(configJson) ?? {};
  const out: Record<string, string> = {};
  for (const f of kindFields(kind)) {
    const v = o[f.key];
    out[f.key] = typeof v === 'string' && !f.secret ? v : '';
  }
  return out;
}

/** Credential keys the stored configuration says the core holds. */
export function savedSecretKeys(configJson: string): Set<string> {
  const o = parseJsonObject(configJson) ?? {};
  return new Set(
    Object.values(KIND_FIELDS)
      .flat()
      .filter((f) => f.secret && typeof o[f.key] === 'string' && o[f.key] !== '')
      .map((f) => f.key),
  );
}

/** The raw editor's text: indented when it is JSON, else as stored. */
export function rawConfigText(configJson: string): string {
  try {
    return JSON.stringify(JSON.parse(configJson), null, 2);
  } catch {
    return configJson;
  }
}

export function configIsValid(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}

const SUMMARY_KEYS = ['region', 'project_id', 'application_id', 'job_name', 's3_staging_bucket', 'staging_bucket', 'workgroup', 'entrypoint'];

/** A card's one-line summary of a configuration; credentials never appear in it. */
export function configSummary(configJson: string): string {
  const o = parseJsonObject(configJson);
  if (!o) return '—';
  const known = SUMMARY_KEYS.map((k) => o[k]).filter((v): v is string => typeof v === 'string' && v !== '');
  if (known.length) return known.join(' · ');
  return Object.keys(o).slice(0, 3).join(' · ');
}

export function targetCountText(n: number): string {
  return `${n} run ${n === 1 ? 'target' : 'targets'} configured`;
}
