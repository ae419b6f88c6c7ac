// Pure helpers of the Sources view and the Connection Manager: connector
// families and filters, profile rows as the page reads them, locators,
// relative times and ordering.

import { engineName } from '../lib/engineNames';
import { parseUtc } from '../lib/dates';
import { parseJsonObject } from '../lib/jsonText';

export interface ConnectorDescriptor {
  id: string;
  label: string;
  category: string;
  description: string;
  tags: string[];
}

export interface ConnectionProfileRow {
  profile_id?: string;
  workspace_id?: string | null;
  profile_key: string;
  label: string;
  provider: string;
  public_config_json?: string | null;
  has_secret: boolean;
  last_used_at?: string | null;
  created_at?: string | null;
  updated_at?: string | null;
}

export interface ActivationResult {
  profileKey: string;
  label: string;
  engineKind: string;
  tables: string[];
  /** Files of a local folder the engine could not read; the rest are mounted. */
  warnings?: string[];
}

/** A local folder or file source: nothing secret to store, it activates as it is. */
export function needsNoSecret(provider: string | null | undefined): boolean {
  return provider === 'local' || provider === 'local_stub' || provider === 'file';
}

/** Whether a saved source can be activated now: a stored secret, or none needed. */
export function canActivate(row: Pick<ConnectionProfileRow, 'has_secret' | 'provider'>): boolean {
  return row.has_secret === true || needsNoSecret(row.provider);
}

/** The key line of a saved-source card. */
export function keyStatus(row: Pick<ConnectionProfileRow, 'has_secret' | 'provider'>): string {
  if (row.has_secret) return 'Key saved';
  return needsNoSecret(row.provider) ? 'No key needed' : 'Needs key';
}

/** The tables of a local engine's answer: a list of names, or an object with `tables`. */
export function answerTables(answer: unknown): string[] {
  const list = Array.isArray(answer) ? answer : answer && typeof answer === 'object' ? (answer as { tables?: unknown }).tables : null;
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : [];
}

/** The `warnings` texts of an engine's configure or activation answer; none when absent or malformed. */
export function answerWarnings(answer: unknown): string[] {
  const list = answer && typeof answer === 'object' && !Array.isArray(answer) ? (answer as { warnings?: unknown }).warnings : null;
  return Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string' && x.trim() !== '') : [];
}

export type FamilyId = 'aws' | 'gcp' | 'azure' | 'cloud_db' | 'local' | 'api';

export const FAMILIES: Record<FamilyId, { label: string; accent: string }> = {
  aws: { label: 'AWS', accent: '#FF9900' },
  gcp: { label: 'GCP', accent: '#4285F4' },
  azure: { label: 'Azure', accent: '#0089D6' },
  cloud_db: { label: 'Cloud databases', accent: '#7C5CFF' },
  local: { label: 'Local paths', accent: '#10B981' },
  api: { label: 'APIs & SaaS', accent: '#EC4899' },
};

const hasWord = (text: string, words: string[]) =>
  words.some((w) => new RegExp(`(^|[\\s_-])${w}($|[\\s_-])`).test(text));

/** The family decides a card's accent; the first matching rule wins. */
export function connectorFamily(c: Pick<ConnectorDescriptor, 'id' | 'label' | 'category' | 'tags'>): FamilyId {
  const text = [c.id, c.label, c.category, ...(c.tags ?? [])].join(' ').toLowerCase();
  const localish = hasWord(text, ['local']) || ['file system', 'folder', 'parquet', 'csv'].some((k) => text.includes(k));
  if (localish && !['cloud', 'bucket', 's3', 'gcs', 'azure'].some((k) => text.includes(k))) return 'local';
  if (hasWord(text, ['aws', 's3', 'redshift', 'glue', 'athena', 'emr', 'kinesis'])) return 'aws';
  if (hasWord(text, ['gcp', 'bigquery', 'gcs', 'dataproc', 'pubsub', 'bq'])) return 'gcp';
  if (hasWord(text, ['azure', 'adls', 'synapse', 'fabric'])) return 'azure';
  if (hasWord(text, ['api', 'rest', 'json', 'webhook', 'saas', 'graphql'])) return 'api';
  return 'cloud_db';
}

export type ChipId = 'all' | 'warehouse' | 'database' | 'file' | 'api' | 'stream' | 'transform';

export const FILTER_CHIPS: ReadonlyArray<{ id: ChipId; label: string; tags: string[]; ids: string[] }> = [
  { id: 'all', label: 'All', tags: [], ids: [] },
  { id: 'warehouse', label: 'Warehouse', tags: ['warehouse', 'olap'], ids: ['bigquery', 'snowflake', 'redshift', 'databricks', 'synapse', 'clickhouse'] },
  { id: 'database', label: 'Database', tags: ['database', 'rdb', 'sql'], ids: ['postgres', 'mysql', 'sqlite', 'duckdb', 'mongo', 'oracle', 'mariadb', 'mssql'] },
  { id: 'file', label: 'File', tags: ['file', 'storage', 'blob'], ids: ['s3', 'gcs', 'azure_blob', 'csv', 'parquet', 'excel', 'local'] },
  { id: 'api', label: 'API', tags: ['api', 'rest', 'http'], ids: [] },
  { id: 'stream', label: 'Stream', tags: ['stream', 'event', 'queue'], ids: ['kafka', 'kinesis', 'pubsub', 'sqs'] },
  { id: 'transform', label: 'Transform', tags: ['dbt', 'transform', 'etl'], ids: ['dbt', 'airbyte', 'fivetran', 'stitch'] },
];

export function passesChip(c: ConnectorDescriptor, chip: ChipId): boolean {
  if (chip === 'all') return true;
  const chipDef = FILTER_CHIPS.find((f) => f.id === chip);
  if (!chipDef) return true;
  const id = c.id.toLowerCase();
  if (chip === 'api' && c.category?.toLowerCase() === 'api') return true;
  if ((c.tags ?? []).some((t) => chipDef.tags.some((p) => t.toLowerCase().includes(p)))) return true;
  return chipDef.ids.some((p) => id.includes(p));
}

export function filterConnectors(list: ConnectorDescriptor[], chip: ChipId, search: string): ConnectorDescriptor[] {
  const needle = search.trim().toLowerCase();
  return list
    .filter((c) => passesChip(c, chip))
    .filter((c) => !needle || [c.label, c.id, c.description, ...(c.tags ?? [])].join(' ').toLowerCase().includes(needle));
}

export function plural(n: number, word: string, many = `${word}s`): string {
  return `${n} ${n === 1 ? word : many}`;
}

/** Public configuration text that is not a JSON object counts as an empty object. */
export function parsePublicConfig(text: string | null | undefined): Record<string, unknown> {
  return parseJsonObject(text) ?? {};
}

function textOf(cfg: Record<string, unknown>, ...keys: string[]): string {
  for (const k of keys) {
    const v = cfg[k];
    if (typeof v === 'string' && v.trim()) return v;
  }
  return '';
}

/** The gallery's wording of the last use. */
export function galleryLastUsed(text: string | null | undefined, now: number): string {
  const t = parseUtc(text);
  if (t === null) return 'Never used';
  const m = Math.floor((now - t) / 60_000);
  if (m < 1) return 'Just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  if (Math.floor(d / 7) < 4) return `${Math.floor(d / 7)}w ago`;
  if (Math.floor(d / 30) < 12) return `${Math.floor(d / 30)}mo ago`;
  return `${Math.floor(d / 365)}y ago`;
}

/** The manager's wording of the last use. */
export function managerLastUsed(text: string | null | undefined, now: number): string {
  if (!text) return 'never';
  const t = parseUtc(text);
  if (t === null) return text;
  const s = Math.floor((now - t) / 1000);
  if (s < 60) return 'just now';
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 14) return `${d}d ago`;
  return new Date(t).toLocaleDateString();
}

export function sortSavedByLastUse(rows: ConnectionProfileRow[]): ConnectionProfileRow[] {
  return [...rows].sort((a, b) => (parseUtc(b.last_used_at) ?? 0) - (parseUtc(a.last_used_at) ?? 0));
}

/** Manager order: the active profile first, then the most recently used or changed. */
export function sortManagerRows(rows: ConnectionProfileRow[], activeKey: string | null): ConnectionProfileRow[] {
  const stamp = (r: ConnectionProfileRow) => r.last_used_at || r.updated_at || '';
  return [...rows].sort((a, b) => {
    if (a.profile_key === activeKey) return -1;
    if (b.profile_key === activeKey) return 1;
    const x = stamp(a);
    const y = stamp(b);
    return x < y ? 1 : x > y ? -1 : 0;
  });
}

export function cardLocator(row: ConnectionProfileRow): string {
  const cfg = parsePublicConfig(row.public_config_json);
  return textOf(cfg, 'host', 'database', 'path') || row.provider || '—';
}

export function detailLocator(row: ConnectionProfileRow): string {
  const cfg = parsePublicConfig(row.public_config_json);
  return textOf(cfg, 'host', 'bucket', 'path', 'project_id', 'account') || row.provider;
}

export function managerLocator(row: ConnectionProfileRow): string {
  const cfg = parsePublicConfig(row.public_config_json);
  const hostPort = () => {
    const host = textOf(cfg, 'host');
    const port = textOf(cfg, 'port');
    return host && port ? `${host}:${port}` : host;
  };
  const join = (sep: string, ...parts: string[]) => parts.filter(Boolean).join(sep);
  switch (row.provider) {
    case 'postgres':
    case 'redshift':
      return join(' / ', hostPort(), textOf(cfg, 'database'));
    case 'bigquery':
      return join(' / ', textOf(cfg, 'projectId'), textOf(cfg, 'datasetId'));
    case 'trino':
      return join(' · ', hostPort(), join('.', textOf(cfg, 'trinoCatalog', 'catalog'), textOf(cfg, 'trinoSchema', 'schema')));
    case 'mongodb':
      return textOf(cfg, 'mongoDatabase', 'database');
    case 'lakehouse_aws':
    case 'lakehouse_gcp':
      return textOf(cfg, 'bucketUri', 'bucket');
    case 'rest_json':
      return textOf(cfg, 'restUrl', 'url');
    case 'local':
    case 'local_stub':
      return textOf(cfg, 'path', 'directory');
    default:
      return '';
  }
}

type ChipColour = 'info' | 'primary' | 'default' | 'success' | 'warning';
const PROVIDER_LABELS: Record<string, [string, string, ChipColour]> = {
  postgres: ['PostgreSQL', 'PostgreSQL', 'info'],
  redshift: ['Redshift', 'Redshift', 'info'],
  bigquery: ['BigQuery', 'BigQuery', 'primary'],
  trino: ['Trino', 'Trino', 'default'],
  mongodb: ['MongoDB', 'MongoDB', 'success'],
  lakehouse_aws: ['AWS S3', 'AWS S3', 'warning'],
  lakehouse_gcp: ['GCS', 'GCS', 'warning'],
  rest_json: ['REST JSON', 'REST', 'default'],
  local: ['Local', 'Local', 'default'],
  local_stub: ['Local', 'Local', 'default'],
};

export function providerChip(provider: string, where: 'manager' | 'topbar'): { label: string; colour: ChipColour } {
  const p = PROVIDER_LABELS[provider];
  if (!p) return { label: provider, colour: 'default' };
  return { label: where === 'manager' ? p[0] : p[1], colour: p[2] };
}

/** Rotation re-detects machine credentials; only these providers have any. */
export function canRotate(provider: string): boolean {
  return provider === 'lakehouse_aws' || provider === 'lakehouse_gcp' || provider === 'bigquery';
}

/** Profile keys: lower-case, every run of other characters one underscore, no underscores at the ends. */
export function profileKeyFrom(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
}

/** A provider's small square mark: the vendor it names and the colour of its tile. */
export interface ProviderMarkSpec {
  vendor: string;
  colour: string;
}

const MARKS: Array<[string[], ProviderMarkSpec]> = [
  [['aws', 'lakehouse_aws', 'athena', 'glue', 'emr', 's3'], { vendor: 'AWS', colour: '#FF9900' }],
  [['redshift'], { vendor: 'Amazon Redshift', colour: '#8C4FFF' }],
  [['gcp', 'lakehouse_gcp', 'gcs', 'dataproc'], { vendor: 'Google Cloud', colour: '#4285F4' }],
  [['bigquery'], { vendor: 'BigQuery', colour: '#4285F4' }],
  [['azure', 'adls', 'synapse'], { vendor: 'Azure', colour: '#0078D4' }],
  [['snowflake'], { vendor: 'Snowflake', colour: '#29B5E8' }],
  [['postgres', 'postgresql'], { vendor: 'PostgreSQL', colour: '#336791' }],
  [['mongodb'], { vendor: 'MongoDB', colour: '#13AA52' }],
  [['databricks'], { vendor: 'Databricks', colour: '#FF3621' }],
  [['trino'], { vendor: 'Trino', colour: '#DD3523' }],
  [['rest_json', 'rest'], { vendor: 'REST API', colour: '#8B5CF6' }],
  [['local', 'local_stub'], { vendor: 'Local files', colour: '#10B981' }],
  [['duckdb'], { vendor: 'DuckDB', colour: '#FFC832' }],
];

export function providerMark(provider: string): ProviderMarkSpec {
  const id = (provider ?? '').toLowerCase();
  const hit = MARKS.find(([ids]) => ids.includes(id));
  return hit ? hit[1] : { vendor: provider || 'Unknown provider', colour: '#6B7280' };
}

/**
 * The probe record as the detail lists it: `engine_kind` first, then every
 * capability, keys with blanks for underscores, booleans as yes/no, empty as "—".
 */
export function capabilityEntries(record: unknown): Array<[string, string]> {
  if (!record || typeof record !== 'object') return [];
  const r = record as { engine_kind?: unknown; capabilities?: unknown };
  const show = (v: unknown): string => {
    if (v === true) return 'yes';
    if (v === false) return 'no';
    if (v === null || v === undefined || v === '') return '—';
    if (Array.isArray(v)) return v.length ? v.map((x) => show(x)).join(', ') : '—';
    if (typeof v === 'object') return JSON.stringify(v);
    return String(v);
  };
  // The engine in words; its identifier stays in the core's record.
  const out: Array<[string, string]> = [['engine', typeof r.engine_kind === 'string' && r.engine_kind ? engineName(r.engine_kind) : show(r.engine_kind)]];
  if (r.capabilities && typeof r.capabilities === 'object' && !Array.isArray(r.capabilities)) {
    for (const [k, v] of Object.entries(r.capabilities as Record<string, unknown>)) out.push([k.replace(/_/g, ' '), show(v)]);
  }
  return out;
}

/** Context chips of the Sources view's ambient Ask bar. */
export function ambientChips(
  detail: Pick<ConnectionProfileRow, 'label' | 'provider'> | null,
  connectorCount: number,
): Array<{ label: string; hint?: string }> {
  if (detail) return [{ label: detail.label }, { label: detail.provider, hint: 'provider' }];
  return connectorCount > 0 ? [{ label: plural(connectorCount, 'connector'), hint: 'catalog' }] : [];
}

/** The question as the Sources view hands it on: prefixed with what the user is looking at. */
export function ambientPrompt(
  text: string,
  detail: Pick<ConnectionProfileRow, 'label' | 'provider'> | null,
  profileCount: number,
): string {
  const q = text.trim();
  if (detail) return `[${detail.provider} · ${detail.label}] ${q}`;
  if (profileCount > 0) return `[${plural(profileCount, 'connection')}] ${q}`;
  return q;
}

/** A manager row's second line: the locator, when there is one, and the last use. */
export function managerRowLine(locator: string, lastUsed: string): string {
  return locator ? `${locator} · used ${lastUsed}` : `used ${lastUsed}`;
}
