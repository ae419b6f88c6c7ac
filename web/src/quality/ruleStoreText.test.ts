import { describe, expect, it } from 'vitest';
import { ruleJson, type RuleForm } from '../pipelines/rules';
import { ruleJsonForCore, typedRuleForCore } from './ruleStoreText';

const form = (over: Partial<RuleForm>): RuleForm => ({ check: 'not_null', column: 'amount', value: '', scope: '', ...over });
const storePart = (text: string) => {
  const o = JSON.parse(text);
  return { checks: o.checks, assertion_sql: o.assertion_sql };
};

describe('what the rule store reads from the pipeline rule dialog', () => {
  it.each<[string, RuleForm, unknown]>([
    ['not null', form({}), { checks: [{ id: 'not_null_amount', expectation: 'not_null', column: 'amount' }] }],
    ['blank column left for the store to refuse', form({ column: '' }), { checks: [{ id: 'not_null_', expectation: 'not_null', column: '' }] }],
    ['at least N rows as a min_value', form({ check: 'row_count_min', value: '3' }), { checks: [{ id: 'row_count_min', expectation: 'row_count_min', min_value: 3 }] }],
    ['at most N rows as a max_value', form({ check: 'row_count_max', value: '9' }), { checks: [{ id: 'row_count_max', expectation: 'row_count_max', max_value: 9 }] }],
    // The store cannot evaluate these; they reach it as checks so it refuses them by name.
    ['between', form({ check: 'between', value: '1,2' }), { checks: [{ id: 'between_amount', expectation: 'between', column: 'amount', min_value: 1, max_value: 2 }] }],
    ['regex', form({ check: 'regex', value: '^a' }), { checks: [{ id: 'regex_amount', expectation: 'regex', column: 'amount' }] }],
    ['custom SQL as the assertion', form({ check: 'sql', value: 'SELECT 1 FROM t' }), { assertion_sql: 'SELECT 1 FROM t' }],
    ['empty custom SQL left for the store to refuse', form({ check: 'sql', value: '' }), { assertion_sql: '' }],
  ])('%s', (_, f, want) => {
    const text = ruleJson(f, 42);
    expect(storePart(text)).toEqual({ checks: undefined, assertion_sql: undefined, ...(want as object) });
    // The dialog's own document stays beside the store's form, two-space indented.
    expect(JSON.parse(text).expectations).toHaveLength(1);
    expect(text.split('\n')[1]).toMatch(/^ {2}"/);
  });

  it('a SQL expectation beside others is a check, never an assertion that would hide them', () => {
    const text = ruleJsonForCore({ scope: 'global', expectations: [{ id: 'a', expectation: 'sql', sql: 'SELECT 1' }, { id: 'b', expectation: 'unique', column: 'id' }] });
    expect(storePart(text)).toEqual({ checks: [{ id: 'a', expectation: 'sql' }, { id: 'b', expectation: 'unique', column: 'id' }], assertion_sql: undefined });
  });
});

describe('rule text typed by hand', () => {
  const drafted = JSON.stringify({ scope: 'orders', expectations: [{ id: 'nn', expectation: 'not_null', column: 'amount' }], severity_default: 'block' }, null, 2);
  it.each<[string, string, string | 'converted']>([
    ['a drafted document gains the checks', drafted, 'converted'],
    ['the store form goes as typed', '{"checks":[{"expectation":"not_null","column":"amount"}]}', '{"checks":[{"expectation":"not_null","column":"amount"}]}'],
    ['a document with an assertion goes as typed', '{"expectations":[],"assertion_sql":"SELECT 1"}', '{"expectations":[],"assertion_sql":"SELECT 1"}'],
    ['a bare SELECT goes as typed', 'SELECT 1 FROM t', 'SELECT 1 FROM t'],
    ['unparsable text goes as typed', '{"checks": [', '{"checks": ['],
    ['an array goes as typed', '[1]', '[1]'],
  ])('%s', (_, typed, want) => {
    const got = typedRuleForCore(typed);
    if (want !== 'converted') return expect(got).toBe(want);
    const o = JSON.parse(got);
    expect(o.checks).toEqual([{ id: 'nn', expectation: 'not_null', column: 'amount' }]);
    expect(o.scope).toBe('orders');
    expect(o.severity_default).toBe('block');
  });
});
