// Named lakehouse catalog configurations as the settings panel edits them.
// Tokens are only ever handed to the core, which keeps them in the credential
// store; rows come back with a reference at most.

export type LakehouseKind = 'glue' | 'unity' | 'biglake';

export interface CatalogConfigRow {
  config_id: string;
  workspace_id: string;
  name: string;
  kind: string;
  config_json: string;
  secret_ref: string | null;
  created_at_ms: number;
  updated_at_ms: number;
}

export interface KindField {
  key: string;
  label: string;
  help?: string;
  placeholder?: string;
  default: string;
  /** Required fields must be filled; the others are written only when filled. */
  required: boolean;
}

export const LAKEHOUSE_KINDS: ReadonlyArray<{ kind: LakehouseKind; label: string; secretLabel: string | null }> = [
  { kind: 'glue', label: 'AWS Glue', secretLabel: null },
  { kind: 'unity', label: 'Databricks Unity', secretLabel: 'Personal Access Token' },
  { kind: 'biglake', label: 'GCP BigLake', secretLabel: 'OAuth access token' },
];

export const KIND_FIELDS: Record<LakehouseKind, KindField[]> = {
  glue: [
    { key: 'region', label: 'AWS region', help: 'e.g., us-east-1', default: 'us-east-1', required: true },
    { key: 'catalog_id', label: 'Catalog ID (optional)', help: 'Defaults to your AWS account ID', default: '', required: false },
  ],
  unity: [{ key: 'workspace_url', label: 'Workspace URL', placeholder: 'https://dbc-1234abcd-5678.cloud.databricks.com', default: '', required: true }],
  biglake: [
    { key: 'project_id', label: 'GCP project ID', default: '', required: true },
    { key: 'location', label: 'Location', help: 'e.g., us, us-central1, europe-west2', default: 'us-central1', required: true },
    { key: 'catalog_id', label: 'BigLake catalog ID', default: '', required: true },
  ],
};

/** What the field shows for a stored secret that was not touched. */
export const STORED_SECRET_BULLETS = '••••••••';

export function isLakehouseKind(kind: string): kind is LakehouseKind {
  return kind === 'glue' || kind === 'unity' || kind === 'biglake';
}

export function kindLabel(kind: string): string {
  return LAKEHOUSE_KINDS.find((k) => k.kind === kind)?.label ?? kind;
}

export function secretLabel(kind: LakehouseKind): string | null {
  return LAKEHOUSE_KINDS.find((k) => k.kind === kind)?.secretLabel ?? null;
}

export function kindDefaults(kind: LakehouseKind): Record<string, string> {
  return Object.fromEntries(KIND_FIELDS[kind].map((f) => [f.key, f.default]));
}

/** The configuration text to send, or null while a required field is empty. */
export function configJson(kind: LakehouseKind, values: Record<string, string>): string | null {
  const out: Record<string, string> = {};
  for (const f of KIND_FIELDS[kind]) {
    const v = (values[f.key] ?? '').trim();
    if (f.required && !v) return null;
    if (v) out[f.key] = v;
  }
  return JSON.stringify(out);
}

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const v = JSON.parse(text) as unknown;
    return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The row's summary line; other kinds and unreadable configurations show the stored text. */
export function configSummary(row: Pick<CatalogConfigRow, 'kind' | 'config_json'>): string {
  const c = parseObject(row.config_json);
  if (!c || !isLakehouseKind(row.kind)) return row.config_json;
  const v = (k: string) => (typeof c[k] === 'string' && c[k] !== '' ? (c[k] as string) : '—');
  if (row.kind === 'glue') return `region: ${v('region')}${typeof c.catalog_id === 'string' && c.catalog_id ? ` · catalog_id: ${c.catalog_id}` : ''}`;
  if (row.kind === 'unity') return v('workspace_url');
  return [v('project_id'), v('location'), v('catalog_id')].join(' / ');
}

export interface CatalogEditor {
  mode: 'create' | 'edit';
  row: CatalogConfigRow | null;
  name: string;
  kind: LakehouseKind;
  values: Record<string, string>;
  secret: string;
  /** True from the start when creating; when editing, once the user types in the secret field. */
  secretEdited: boolean;
}

export function newEditor(): CatalogEditor {
  return { mode: 'create', row: null, name: '', kind: 'glue', values: kindDefaults('glue'), secret: '', secretEdited: true };
}

export function editorForRow(row: CatalogConfigRow): CatalogEditor {
  const kind: LakehouseKind = isLakehouseKind(row.kind) ? row.kind : 'glue';
  const stored = parseObject(row.config_json) ?? {};
  const values = kindDefaults(kind);
  for (const [k, v] of Object.entries(stored)) if (typeof v === 'string') values[k] = v;
  return { mode: 'edit', row, name: row.name, kind, values, secret: row.secret_ref ? STORED_SECRET_BULLETS : '', secretEdited: false };
}

export function withKind(editor: CatalogEditor, kind: LakehouseKind): CatalogEditor {
  return { ...editor, kind, values: kindDefaults(kind) };
}

/**
 * A change typed into the secret field. The first keystroke into an untouched
 * field drops the bullets, which stand for the stored secret and are never sent:
 * a typed character starts the new secret, a deletion clears the field.
 */
export function typedSecret(editor: CatalogEditor, raw: string): CatalogEditor {
  const secret = editor.secretEdited ? raw : raw.split('•').join('');
  return { ...editor, secret, secretEdited: true };
}

export function canSaveCatalog(editor: CatalogEditor, busy: boolean): boolean {
  return !busy && editor.name.trim() !== '' && configJson(editor.kind, editor.values) !== null;
}

/** The arguments of `upsert_lakehouse_catalog_config`: null keeps the stored secret, "" removes it. */
export function upsertArgs(editor: CatalogEditor, workspaceId: string) {
  const withSecret = secretLabel(editor.kind) !== null;
  return {
    args: {
      workspace_id: editor.row?.workspace_id || workspaceId,
      name: editor.name.trim(),
      kind: editor.kind,
      config_json: configJson(editor.kind, editor.values) ?? '{}',
      secret_payload: withSecret && editor.secretEdited ? editor.secret : null,
    },
  };
}

export function parseCatalogRows(answer: unknown): CatalogConfigRow[] {
  if (!Array.isArray(answer)) return [];
  return answer
    .filter((r): r is Record<string, unknown> => !!r && typeof r === 'object')
    .map((r) => ({
      config_id: String(r.config_id ?? ''),
      workspace_id: String(r.workspace_id ?? ''),
      name: String(r.name ?? ''),
      kind: String(r.kind ?? ''),
      config_json: String(r.config_json ?? ''),
      secret_ref: typeof r.secret_ref === 'string' && r.secret_ref !== '' ? r.secret_ref : null,
      created_at_ms: Number(r.created_at_ms ?? 0),
      updated_at_ms: Number(r.updated_at_ms ?? 0),
    }));
}
