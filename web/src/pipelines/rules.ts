// Data-quality rules as the rule dialog builds them: the checks, the rule JSON
// it stores and the SQL it shows for the check.
import type { Expectation, RuleDocument } from '../quality/ruleLogic';
import { ruleJsonForCore } from '../quality/ruleStoreText';

export type CheckKind =
  | 'not_null'
  | 'unique'
  | 'row_count_min'
  | 'row_count_max'
  | 'accepted_values'
  | 'between'
  | 'regex'
  | 'freshness'
  | 'sql';

export interface Check {
  kind: CheckKind;
  label: string;
  hint: string;
  valueLabel: string | null;
}

export const CHECKS: readonly Check[] = [
  { kind: 'not_null', label: 'Not null', hint: 'Fail if any row in the column is NULL.', valueLabel: null },
  { kind: 'unique', label: 'Unique', hint: 'Fail if any value in the column repeats.', valueLabel: null },
  { kind: 'row_count_min', label: 'At least N rows', hint: 'Fail if the result has fewer than N rows.', valueLabel: 'Value' },
  { kind: 'row_count_max', label: 'At most N rows', hint: 'Fail if the result has more than N rows.', valueLabel: 'Value' },
  { kind: 'accepted_values', label: 'In allowed set', hint: 'Comma-separated allowed values.', valueLabel: 'value1, value2, …' },
  { kind: 'between', label: 'Between min and max', hint: 'min,max as a comma-separated pair.', valueLabel: 'min,max' },
  { kind: 'regex', label: 'Matches regex', hint: 'Provide a regular expression.', valueLabel: 'Value' },
  { kind: 'freshness', label: 'Recent enough (hours)', hint: 'Latest timestamp within N hours.', valueLabel: 'Value' },
  { kind: 'sql', label: 'Custom SQL assertion', hint: 'Returns 0 rows = pass; ≥1 row = fail.', valueLabel: 'SQL' },
];

export const check = (kind: CheckKind): Check => CHECKS.find((c) => c.kind === kind)!;

/** Checks that run over the whole result, not one column. */
export const columnless = (kind: CheckKind) => kind === 'sql' || kind === 'row_count_min' || kind === 'row_count_max';

export interface RuleForm {
  check: CheckKind;
  column: string;
  value: string;
  scope: string;
}

const num = (s: string | undefined) => {
  const n = Number((s ?? '').trim());
  return (s ?? '').trim() !== '' && Number.isFinite(n) ? n : 0;
};

const listValues = (value: string) =>
  value
    .split(',')
    .map((v) => v.trim())
    .filter((v) => v !== '');

export function ruleObject(f: RuleForm, now: number = Date.now()): RuleDocument {
  const c = f.column;
  let e: Expectation;
  switch (f.check) {
    case 'sql':
      e = { id: `assert_${now}`, expectation: 'sql', sql: f.value };
      break;
    case 'row_count_min':
      e = { id: 'row_count_min', expectation: 'row_count_min', min: num(f.value) };
      break;
    case 'row_count_max':
      e = { id: 'row_count_max', expectation: 'row_count_max', max: num(f.value) };
      break;
    case 'accepted_values':
      e = { id: `accepted_${c}`, expectation: 'accepted_values', column: c, values: listValues(f.value) };
      break;
    case 'between': {
      const [min, max] = f.value.split(',');
      e = { id: `between_${c}`, expectation: 'between', column: c, min: num(min), max: num(max) };
      break;
    }
    case 'regex':
      e = { id: `regex_${c}`, expectation: 'regex', column: c, pattern: f.value };
      break;
    case 'freshness':
      e = { id: `freshness_${c}`, expectation: 'freshness', column: c, max_age_hours: num(f.value) };
      break;
    default:
      e = { id: `${f.check}_${c}`, expectation: f.check, column: c };
  }
  return { scope: f.scope.trim() || 'global', expectations: [e] };
}

/** The dialog's rule with the form the core's rule store reads beside it. */
export const ruleJson = (f: RuleForm, now?: number) => ruleJsonForCore(ruleObject(f, now), 2);

const sqlString = (v: string) => `'${v.replaceAll("'", "''")}'`;

export function checkSql(f: Pick<RuleForm, 'check' | 'column' | 'value'>): string {
  const col = f.column.trim() || '<column>';
  const data = '({{data_sql}})';
  switch (f.check) {
    case 'not_null':
      return `SELECT COUNT(*) AS bad FROM ${data} WHERE ${col} IS NULL`;
    case 'unique':
      return `SELECT ${col}, COUNT(*) AS n FROM ${data} GROUP BY ${col} HAVING COUNT(*) > 1`;
    case 'row_count_min':
      return `SELECT COUNT(*) AS n FROM ${data} HAVING n < ${num(f.value)}`;
    case 'row_count_max':
      return `SELECT COUNT(*) AS n FROM ${data} HAVING n > ${num(f.value)}`;
    case 'accepted_values': {
      const values = listValues(f.value).map(sqlString).join(', ');
      return `SELECT COUNT(*) AS bad FROM ${data} WHERE ${col} NOT IN (${values || "''"})`;
    }
    case 'between': {
      const [min, max] = f.value.split(',');
      return `SELECT COUNT(*) AS bad FROM ${data} WHERE ${col} < ${num(min)} OR ${col} > ${num(max)}`;
    }
    case 'regex':
      return `SELECT COUNT(*) AS bad FROM ${data} WHERE ${col} !~ '${f.value.replaceAll("'", "''")}'`;
    case 'freshness':
      return `SELECT MAX(${col}) AS latest FROM ${data} HAVING latest < NOW() - INTERVAL '${num(f.value)} hours'`;
    case 'sql':
      return f.value || 'SELECT 1 WHERE FALSE';
  }
}

/** The name a rule without one is saved under. */
export const ruleNamePlaceholder = (kind: CheckKind, column: string) =>
  column.trim() ? `${check(kind).label} on ${column.trim()}` : check(kind).label;

/** "rule_" and eight random hexadecimal digits. */
export function newRuleId(random: () => number = Math.random): string {
  let s = '';
  for (let i = 0; i < 8; i++) s += Math.floor(random() * 16).toString(16);
  return `rule_${s}`;
}

export const severityLabel = (severity: string) =>
  severity === 'block' ? 'Block — fails the run' : severity === 'warn' ? 'Warn — surface in report' : severity;

/** The dialog's fields from a drafted rule JSON; fields the draft does not give stay as they were. */
export function formFromDraft(json: string, current: RuleForm & { name: string; severity: 'warn' | 'block' }) {
  let o: Record<string, unknown>;
  try {
    const v = JSON.parse(json);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return current;
    o = v;
  } catch {
    return current;
  }
  const next = { ...current };
  if (typeof o.name_suggestion === 'string') next.name = o.name_suggestion;
  if (o.severity_default !== undefined) next.severity = o.severity_default === 'block' ? 'block' : 'warn';
  if (typeof o.scope === 'string') next.scope = o.scope;
  const first = Array.isArray(o.expectations) ? (o.expectations[0] as Record<string, unknown> | undefined) : undefined;
  if (first && typeof first === 'object') {
    const kind = (first.expectation ?? first.kind) as string | undefined;
    if (kind && CHECKS.some((c) => c.kind === kind)) next.check = kind as CheckKind;
    if (typeof first.column === 'string') next.column = first.column;
    if (next.check === 'between' && (first.min !== undefined || first.max !== undefined)) next.value = `${first.min ?? 0},${first.max ?? 0}`;
    else if (first.min !== undefined) next.value = String(first.min);
    else if (first.max !== undefined) next.value = String(first.max);
    else if (Array.isArray(first.values)) next.value = first.values.join(', ');
    else if (typeof first.pattern === 'string') next.value = first.pattern;
    else if (first.max_age_hours !== undefined) next.value = String(first.max_age_hours);
    else if (typeof first.sql === 'string') next.value = first.sql;
  }
  return next;
}
