// Rules as the Quality workspace edits and shows them: the rule document and
// its expectations, rule ids, per-rule pass/fail statistics over gate
// reports, and the board's filtering and card texts.
import { parseUtc } from '../lib/dates';
import { parseJsonObject } from '../lib/jsonText';

export interface DqRule {
  rule_id: string;
  name: string;
  rule_json: string;
  severity: string;
  updated_at: string;
}

export interface GateReport {
  id: number;
  run_id: string;
  rule_id: string;
  passed: number | null;
  details_json: string;
  created_at: string;
}

export type ExpectationKind = 'not_null' | 'unique' | 'accepted_values' | 'between' | 'regex' | 'freshness' | 'row_count_min' | 'row_count_max' | 'sql';
export type ExpectationField = 'column' | 'values' | 'min' | 'max' | 'pattern' | 'max_age_hours' | 'sql';

export interface Expectation {
  id: string;
  expectation: string;
  column?: string;
  values?: string[];
  min?: number;
  max?: number;
  pattern?: string;
  max_age_hours?: number;
  sql?: string;
}

export interface RuleDocument {
  scope: string;
  expectations: Expectation[];
  severity_default?: string;
  name_suggestion?: string;
}

export const EXPECTATION_KINDS: ReadonlyArray<{ kind: ExpectationKind; label: string; blurb: string; fields: ExpectationField[] }> = [
  { kind: 'not_null', label: 'Not null', blurb: 'Fail if any row in the column is NULL.', fields: ['column'] },
  { kind: 'unique', label: 'Unique', blurb: 'Fail if any value in the column repeats.', fields: ['column'] },
  { kind: 'accepted_values', label: 'Accepted values', blurb: 'Fail if values fall outside a whitelist.', fields: ['column', 'values'] },
  { kind: 'between', label: 'Between', blurb: 'Numeric range check for the column.', fields: ['column', 'min', 'max'] },
  { kind: 'regex', label: 'Regex', blurb: "Fail if values don't match the pattern.", fields: ['column', 'pattern'] },
  { kind: 'freshness', label: 'Freshness', blurb: 'Fail if the most recent timestamp is older than N hours.', fields: ['column', 'max_age_hours'] },
  { kind: 'row_count_min', label: 'Row count ≥', blurb: 'Minimum row count for the dataset/pipeline.', fields: ['min'] },
  { kind: 'row_count_max', label: 'Row count ≤', blurb: 'Maximum row count for the dataset/pipeline.', fields: ['max'] },
  { kind: 'sql', label: 'Custom SQL', blurb: 'Fails if the SQL returns one or more rows.', fields: ['sql'] },
];

export const SEVERITIES = [
  { value: 'info', label: 'Info', blurb: 'Observe only — never blocks.' },
  { value: 'warn', label: 'Warn', blurb: 'Highlights failure, run continues.' },
  { value: 'block', label: 'Block', blurb: 'Halts the gate if any row fails.' },
] as const;

export function kindInfo(kind: string) {
  return EXPECTATION_KINDS.find((k) => k.kind === kind);
}

const randomBase36 = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join('');

export function newExpectationId(now = Date.now()): string {
  return `expect_${now.toString(36)}_${randomBase36(4)}`;
}

export function newRuleDocument(now = Date.now()): RuleDocument {
  return { scope: 'global', expectations: [{ id: newExpectationId(now), expectation: 'not_null' }], severity_default: 'warn' };
}

const NUMBER_FIELDS = ['min', 'max', 'max_age_hours'] as const;
const TEXT_FIELDS = ['column', 'pattern', 'sql'] as const;

function readExpectation(raw: Record<string, unknown>, index: number): Expectation {
  const e: Expectation = { id: typeof raw.id === 'string' ? raw.id : `check_${index}`, expectation: typeof raw.expectation === 'string' ? raw.expectation : 'not_null' };
  for (const f of TEXT_FIELDS) if (typeof raw[f] === 'string' && raw[f] !== '') e[f] = raw[f] as string;
  for (const f of NUMBER_FIELDS) if (typeof raw[f] === 'number' && Number.isFinite(raw[f])) e[f] = raw[f] as number;
  if (Array.isArray(raw.values)) e.values = raw.values.filter((v): v is string => typeof v === 'string');
  return e;
}

// The core keeps rules in its own checked form (`checks` with `min_value` /
// `max_value`, or one `assertion_sql`); a stored rule reads back from that
// form when it carries no expectation list of its own.
function expectationsOfStoredForm(doc: Record<string, unknown>): Expectation[] {
  if (typeof doc.assertion_sql === 'string') return [{ id: 'check_0', expectation: 'sql', sql: doc.assertion_sql }];
  if (!Array.isArray(doc.checks)) return [];
  return doc.checks
    .filter((c): c is Record<string, unknown> => !!c && typeof c === 'object' && !Array.isArray(c))
    .map((c, i) => readExpectation({ ...c, min: c.min ?? c.min_value, max: c.max ?? c.max_value }, i));
}

/** A rule's stored text as a document; unreadable text is a global rule with no expectations. */
export function readRuleDocument(text: string | null | undefined): RuleDocument {
  const doc = parseJsonObject(text);
  if (!doc) return { scope: 'global', expectations: [] };
  const out: RuleDocument = {
    scope: typeof doc.scope === 'string' ? doc.scope : 'global',
    expectations: Array.isArray(doc.expectations)
      ? doc.expectations.filter((e): e is Record<string, unknown> => !!e && typeof e === 'object' && !Array.isArray(e)).map(readExpectation)
      : 'expectations' in doc
        ? []
        : expectationsOfStoredForm(doc),
  };
  if (typeof doc.severity_default === 'string') out.severity_default = doc.severity_default;
  if (typeof doc.name_suggestion === 'string') out.name_suggestion = doc.name_suggestion;
  return out;
}

/** A kind change keeps only the id: fields of the old kind mean nothing to the new one. */
export function changeKind(e: Expectation, kind: string): Expectation {
  return { id: e.id, expectation: kind };
}

/** Sets one field from what was typed; an empty or unreadable entry leaves the field absent. */
export function setField(e: Expectation, field: ExpectationField, typed: string): Expectation {
  const out: Expectation = { ...e };
  if (field === 'values') {
    out.values = typed.split(',').map((v) => v.trim()).filter((v) => v !== '');
    return out;
  }
  delete out[field];
  if ((NUMBER_FIELDS as readonly string[]).includes(field)) {
    const n = typed.trim() === '' ? NaN : Number(typed);
    if (Number.isFinite(n)) (out as unknown as Record<string, number>)[field] = n;
  } else if (typed !== '') (out as unknown as Record<string, string>)[field] = typed;
  return out;
}

export function fieldText(e: Expectation, field: ExpectationField): string {
  if (field === 'values') return (e.values ?? []).join(', ');
  const v = e[field];
  return v === undefined ? '' : String(v);
}

/** The rule id a new rule's name gives. */
export function ruleIdFromName(name: string, now = Date.now()): string {
  const id = name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .slice(0, 48);
  return id || `rule_${now.toString(36)}`;
}

export interface RuleStats {
  evaluations: number;
  passes: number;
  failures: number;
  passRate: number;
  history: boolean[];
  lastReport: GateReport | null;
}

export const HISTORY_LENGTH = 16;

/** Per rule id, the outcomes of every loaded report, oldest first. Only `passed` exactly 1 is a pass. */
export function ruleStats(reportsByRun: ReadonlyMap<string, readonly GateReport[]>): Map<string, RuleStats> {
  const all = [...reportsByRun.values()].flat();
  const at = (r: GateReport) => parseUtc(r.created_at) ?? 0;
  all.sort((a, b) => at(a) - at(b));
  const out = new Map<string, RuleStats>();
  for (const r of all) {
    const s = out.get(r.rule_id) ?? { evaluations: 0, passes: 0, failures: 0, passRate: 0, history: [], lastReport: null };
    const pass = r.passed === 1;
    s.evaluations += 1;
    if (pass) s.passes += 1;
    else s.failures += 1;
    s.history = [...s.history, pass].slice(-HISTORY_LENGTH);
    s.lastReport = r;
    s.passRate = s.passes / s.evaluations;
    out.set(r.rule_id, s);
  }
  return out;
}

export type RuleFilter = 'all' | 'passing' | 'failing' | 'stale';

export function ruleState(stats: RuleStats | undefined): Exclude<RuleFilter, 'all'> {
  if (!stats || stats.evaluations === 0) return 'stale';
  return stats.failures > 0 ? 'failing' : 'passing';
}

export function filterCounts(rules: readonly DqRule[], stats: ReadonlyMap<string, RuleStats>): Record<RuleFilter, number> {
  const counts: Record<RuleFilter, number> = { all: rules.length, passing: 0, failing: 0, stale: 0 };
  for (const r of rules) counts[ruleState(stats.get(r.rule_id))] += 1;
  return counts;
}

/** The cards the board shows: semantic results when there are any, else the chip and text search. */
export function boardRules(
  rules: readonly DqRule[],
  stats: ReadonlyMap<string, RuleStats>,
  filter: RuleFilter,
  query: string,
  semanticIds: readonly string[] | null,
): DqRule[] {
  if (semanticIds && semanticIds.length > 0) {
    const byId = new Map(rules.map((r) => [r.rule_id, r]));
    return semanticIds.flatMap((id) => byId.get(id) ?? []);
  }
  const q = query.trim().toLowerCase();
  return rules.filter(
    (r) =>
      (filter === 'all' || ruleState(stats.get(r.rule_id)) === filter) &&
      (!q || `${r.name} ${r.rule_id} ${r.rule_json}`.toLowerCase().includes(q)),
  );
}

export function expectationSummary(doc: RuleDocument): string {
  if (doc.expectations.length === 0) return 'No expectations yet';
  const parts = doc.expectations.slice(0, 3).map((e) => {
    const label = kindInfo(e.expectation)?.label ?? e.expectation;
    return e.column ? `${label} (${e.column})` : label;
  });
  const more = doc.expectations.length - 3;
  return more > 0 ? `${parts.join(' · ')} +${more} more` : parts.join(' · ');
}

export function healthBadge(stats: RuleStats | undefined, doc: RuleDocument): { text: string; tone: 'success' | 'error' | 'neutral' } {
  if (stats && stats.failures > 0) return { text: `${stats.failures} fail`, tone: 'error' };
  if (stats && stats.evaluations > 0) return { text: `${stats.evaluations} pass`, tone: 'success' };
  const n = doc.expectations.length;
  return { text: `${n} ${n === 1 ? 'check' : 'checks'}`, tone: 'neutral' };
}

export function severityBadge(severity: string): { text: string; tone: 'error' | 'info' | 'warning' } {
  const s = severity.trim() || 'warn';
  return { text: s.toUpperCase(), tone: s === 'block' ? 'error' : s === 'info' ? 'info' : 'warning' };
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** "Updated Mar 4" in local time, or null when the time does not parse. */
export function updatedLabel(text: string | null | undefined): string | null {
  const t = parseUtc(text);
  if (t === null) return null;
  const d = new Date(t);
  return `Updated ${MONTHS[d.getMonth()]} ${d.getDate()}`;
}

/** Report and run times: "—" when empty, "Mar 4, 09:05" in local time when it parses, else as given. */
export function shortTime(text: string | null | undefined): string {
  if (!text) return '—';
  const t = parseUtc(text);
  if (t === null) return text;
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function ruleCountChip(n: number): string {
  return `${n} ${n === 1 ? 'rule' : 'rules'}`;
}

/** What a draft answer does to the editor; null when it changes nothing. */
export function applyDraft(
  answer: unknown,
  current: { doc: RuleDocument; name: string; severity: string },
): { doc: RuleDocument; name: string; severity: string; warnings: string[] } | null {
  if (!Array.isArray(answer) || answer.length < 1) return null;
  const text = typeof answer[0] === 'string' ? answer[0] : JSON.stringify(answer[0]);
  const warnings = Array.isArray(answer[1]) ? answer[1].map(String) : [];
  if (!parseJsonObject(text)) return { ...current, warnings: [...warnings, 'Drafted payload was not valid JSON; using the raw rule.'] };
  const doc = readRuleDocument(text);
  return {
    doc,
    name: current.name.trim() === '' && doc.name_suggestion ? doc.name_suggestion : current.name,
    severity: doc.severity_default ?? current.severity,
    warnings,
  };
}

/** The binding calls after a save, in order: none when the contract did not change. */
export function bindingCalls(remembered: string, selected: string): Array<{ command: 'semantic_contract_unbind_rule' | 'semantic_contract_bind_rule'; contractId: string }> {
  if (remembered === selected) return [];
  const calls: Array<{ command: 'semantic_contract_unbind_rule' | 'semantic_contract_bind_rule'; contractId: string }> = [];
  if (remembered) calls.push({ command: 'semantic_contract_unbind_rule', contractId: remembered });
  if (selected) calls.push({ command: 'semantic_contract_bind_rule', contractId: selected });
  return calls;
}

/**
 * The draft command's arguments. A scope other than "global" is offered as
 * the table the rule is about, so the core can put that table's columns into
 * the draft; without one the core looks for a table the intent names.
 */
export function draftRequest(intent: string, scope: string): { intent: string; context?: { table: string; columns: string[]; dialect_note: string } } {
  const table = scope.trim();
  if (!table || table.toLowerCase() === 'global') return { intent };
  return { intent, context: { table, columns: [], dialect_note: '' } };
}

/** A pipeline as its spec row comes from the core. */
export interface PipelineSpecRow {
  pipeline_id: string;
  name?: string | null;
  spec_json?: string | null;
}

/**
 * The pipelines whose runs check the rules: a run evaluates every rule
 * against the data of its pipeline's first SQL step, so a pipeline without
 * one checks none. Names are the pipeline's name, else its id.
 */
export function checkingPipelines(rows: readonly PipelineSpecRow[]): string[] {
  const out: string[] = [];
  for (const row of rows) {
    let spec: unknown;
    try {
      spec = JSON.parse(row.spec_json ?? '');
    } catch {
      continue;
    }
    const nodes = spec && typeof spec === 'object' ? (spec as { nodes?: unknown }).nodes : undefined;
    if (!Array.isArray(nodes)) continue;
    const hasSql = nodes.some((n) => {
      if (!n || typeof n !== 'object') return false;
      const { kind, sql } = n as { kind?: unknown; sql?: unknown };
      if (typeof kind === 'string' && kind !== 'sql') return false;
      return typeof sql === 'string' && sql.trim() !== '';
    });
    if (hasSql) out.push(row.name?.trim() || row.pipeline_id);
  }
  return out;
}

/** What a card with no evaluation yet says about when it will be checked. */
export function uncheckedLine(pipelines: readonly string[]): string {
  if (pipelines.length === 0) return 'Not checked yet: no pipeline has an SQL step to check it. Build one in Pipelines, then run it.';
  const shown = pipelines.slice(0, 3).join(', ');
  const more = pipelines.length > 3 ? ` and ${pipelines.length - 3} more` : '';
  return `Not checked yet: the next run of ${shown}${more} checks it.`;
}
