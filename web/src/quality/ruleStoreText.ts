// The rule text both rule editors send to the core. The core's rule store
// reads only `checks` (not_null, unique, row_count_min, row_count_max, bounds
// as `min_value` / `max_value`) or one `assertion_sql`; the editors' own
// document (`scope`, `expectations`) travels beside them unchanged.
import { readRuleDocument, type Expectation, type RuleDocument } from './ruleLogic';

/**
 * What the store reads for these expectations. A lone SQL expectation is the
 * store's assertion form; otherwise every expectation goes into the checks, so
 * a kind the store cannot evaluate is refused in its own words rather than
 * dropped (an assertion beside checks would silently win over them).
 */
function storeForm(expectations: readonly Expectation[]): Record<string, unknown> {
  if (expectations.length === 1 && expectations[0].expectation === 'sql') return { assertion_sql: expectations[0].sql ?? '' };
  return {
    checks: expectations.map((e) => {
      const c: Record<string, unknown> = { id: e.id, expectation: e.expectation };
      if (e.column !== undefined) c.column = e.column;
      if (e.min !== undefined) c.min_value = e.min;
      if (e.max !== undefined) c.max_value = e.max;
      return c;
    }),
  };
}

/** The document as edited, plus the form the core's rule store reads. */
export function ruleJsonForCore(doc: RuleDocument, space?: number): string {
  return JSON.stringify({ ...doc, ...storeForm(doc.expectations) }, null, space);
}

/**
 * Rule text typed by hand: a document in the editors' form gains the store's
 * form; anything else (the store's own form, a bare SELECT, text that does not
 * parse) goes as typed, for the store to accept or refuse.
 */
export function typedRuleForCore(text: string): string {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return text;
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return text;
  const o = parsed as Record<string, unknown>;
  if (!Array.isArray(o.expectations) || Array.isArray(o.checks) || typeof o.assertion_sql === 'string') return text;
  return JSON.stringify({ ...o, ...storeForm(readRuleDocument(text).expectations) }, null, 2);
}
