// The Govern workspace's pure parts: which sections a variant shows, how an
// assignment reads as a chip, the PII colours and the texts built from answers.
import { parseUtc } from '../lib/dates';

export type GovernVariant = 'governance' | 'policy_audit';
export type SectionId = 'rules' | 'masking' | 'access' | 'audit' | 'pii' | 'sync';

export const SECTIONS: Record<SectionId, { title: string; subtitle: string }> = {
  rules: { title: 'Data rules', subtitle: 'Mark sensitive tables and columns.' },
  masking: { title: 'Hide sensitive values', subtitle: 'Mask values that should not be shown.' },
  access: { title: 'Access', subtitle: 'Choose who can use this workspace.' },
  audit: { title: 'Audit file', subtitle: 'Export a file for review.' },
  pii: { title: 'Private data', subtitle: 'Scan columns for likely private information.' },
  sync: { title: 'Team sharing', subtitle: 'Share workspace settings with your team.' },
};

/**
 * Beside the sections whose records this build keeps and exports but does not apply
 * to data: a page that says "mask" or "choose who" must not let a person believe a
 * query is masked or an account kept out.
 */
export const NOT_APPLIED: Partial<Record<SectionId, string>> = {
  rules: 'Kept and exported with the audit file; tags do not limit any query yet.',
  masking: 'Kept and exported with the audit file, not applied to data yet: queries still return these values as stored.',
  access: 'Kept and exported with the audit file, not enforced yet: grants do not limit who opens this workspace or what a query reads.',
};

export function sectionsFor(variant: GovernVariant): SectionId[] {
  return variant === 'governance' ? ['rules', 'masking', 'access', 'audit', 'pii', 'sync'] : ['access', 'audit', 'pii', 'sync'];
}

export interface PolicyTag {
  tag_id: string;
  name: string;
  description?: string | null;
  created_at?: string;
}

export interface TagAssignment {
  id?: number | string;
  dataset_id: string;
  tag_id: string;
  column_name?: string | null;
  created_at?: string;
}

/** The tag's name while the tag is loaded; else its id, with "." and the column when there is one. */
export function tagChipLabel(a: TagAssignment, tags: ReadonlyArray<PolicyTag>): string {
  const tag = tags.find((t) => t.tag_id === a.tag_id);
  if (tag) return tag.name;
  return a.column_name ? `${a.tag_id}.${a.column_name}` : a.tag_id;
}

export const TECHNIQUES = ['tokenize', 'redact', 'hash', 'pseudonymize'] as const;
export const SCOPES = ['workspace', 'dataset', 'pipeline'] as const;
export const LEVELS = ['read', 'write', 'admin'] as const;

export function levelColor(level: string): 'error' | 'warning' | 'success' | 'default' {
  return level === 'admin' ? 'error' : level === 'write' ? 'warning' : level === 'read' ? 'success' : 'default';
}

const PII_COLORS: Record<string, 'error' | 'warning' | 'info'> = {
  EMAIL: 'error',
  PHONE: 'error',
  SSN: 'error',
  CREDIT_CARD: 'error',
  NATIONAL_ID: 'error',
  NAME: 'warning',
  ADDRESS: 'warning',
  DATE_OF_BIRTH: 'warning',
  LIKELY: 'warning',
  IP_ADDRESS: 'info',
};

export function piiClassColor(cls: string): 'error' | 'warning' | 'info' | 'default' {
  return PII_COLORS[cls] ?? 'default';
}

export function piiClassLabel(cls: string): string {
  return cls.replaceAll('_', ' ');
}

export function confidenceText(c: number | null | undefined): string {
  return `${Math.round((typeof c === 'number' ? c : 0) * 100)}%`;
}

export interface CoverageEntry {
  asset_id?: string;
  dataset_id?: string;
  has_publish_lineage?: boolean;
}

export function coverageLines(entries: ReadonlyArray<CoverageEntry>): { line: string; warning: string | null } {
  const covered = entries.filter((e) => e.has_publish_lineage === true).length;
  const lacking = entries.length - covered;
  return {
    line: `Lineage coverage: ${covered}/${entries.length} assets have publish lineage.`,
    warning: lacking > 0 ? `${lacking} asset(s) lack publish lineage — run pipelines first.` : null,
  };
}

export interface PiiScan {
  profile_key: string;
  tagged_columns: PiiTag[];
  total_columns_scanned: number;
}

export interface PiiTag {
  tag_id?: string;
  profile_key?: string;
  table_name: string;
  column_name: string;
  pii_class: string;
  signals?: unknown;
  confidence?: number;
  created_at?: string;
  updated_at?: string;
}

export function scanToast(scan: PiiScan): { text: string; severity: 'success' | 'warning' } {
  const n = scan.tagged_columns?.length ?? 0;
  const total = scan.total_columns_scanned ?? 0;
  return n === 0
    ? { text: `Scanned ${total} columns — no PII patterns detected.`, severity: 'success' }
    : { text: `Found ${n} potential PII column(s) in ${total} scanned.`, severity: 'warning' };
}

/** Signals as a line of text, whatever shape they arrive in. */
export function signalsText(v: unknown): string {
  if (Array.isArray(v)) return v.map(String).join(', ');
  if (typeof v === 'string') return v;
  return v === null || v === undefined ? '' : JSON.stringify(v);
}

/** A zone-less core time as this machine's local date. */
export function localDate(text: string | null | undefined): string {
  const t = parseUtc(text);
  return t === null ? '' : new Date(t).toLocaleDateString();
}

/** The schema a scan reads: a text answer as it is, anything else as its JSON text. */
export function schemaText(answer: unknown): string {
  return typeof answer === 'string' ? answer : JSON.stringify(answer ?? null);
}

/** Ids of new declarations: a prefix and the time in milliseconds. */
export function newId(prefix: 'tag_' | 'mt_' | 'grant_', now: number): string {
  return `${prefix}${now}`;
}

export const emptyToNull = (v: string) => (v === '' ? null : v);

const UNIQUE_OWNER: Record<string, string> = {
  governance_policy_tags: 'A rule',
};

/**
 * A refusal of the store in words, with its way out: a duplicate is named as what
 * already exists and what to change. Any other text shows as the core wrote it.
 */
export function refusalText(error: string): string {
  const m = /UNIQUE constraint failed: (\w+)\.(\w+)/.exec(error);
  if (!m) return error;
  const owner = UNIQUE_OWNER[m[1]] ?? 'Another entry';
  const field = m[2].replace(/_/g, ' ');
  return `${owner} with this ${field} already exists. Choose another ${field}.`;
}
