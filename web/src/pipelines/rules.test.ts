import { describe, expect, it } from 'vitest';
import { checkSql, formFromDraft, newRuleId, ruleNamePlaceholder, ruleObject, type RuleForm } from './rules';

const form = (over: Partial<RuleForm>): RuleForm => ({ check: 'not_null', column: 'amount', value: '', scope: '', ...over });

describe('rule JSON', () => {
  it.each([
    [form({}), { id: 'not_null_amount', expectation: 'not_null', column: 'amount' }],
    [form({ check: 'between', value: '5' }), { id: 'between_amount', expectation: 'between', column: 'amount', min: 5, max: 0 }],
    [form({ check: 'between', value: 'x,7' }), { id: 'between_amount', expectation: 'between', column: 'amount', min: 0, max: 7 }],
    [form({ check: 'accepted_values', value: 'a, b,' }), { id: 'accepted_amount', expectation: 'accepted_values', column: 'amount', values: ['a', 'b'] }],
    [form({ check: 'row_count_min', value: 'many' }), { id: 'row_count_min', expectation: 'row_count_min', min: 0 }],
    [form({ check: 'freshness', value: '24' }), { id: 'freshness_amount', expectation: 'freshness', column: 'amount', max_age_hours: 24 }],
    [form({ check: 'sql', value: 'SELECT 1' }), { id: 'assert_42', expectation: 'sql', sql: 'SELECT 1' }],
  ])('%j', (f, expectation) => {
    expect(ruleObject(f, 42)).toEqual({ scope: 'global', expectations: [expectation] });
  });

  it('keeps a given scope', () => {
    expect(ruleObject(form({ scope: ' pl_1 ' })).scope).toBe('pl_1');
  });
});

describe('check SQL', () => {
  it.each([
    [form({}), 'SELECT COUNT(*) AS bad FROM ({{data_sql}}) WHERE amount IS NULL'],
    [form({ column: ' ' }), 'SELECT COUNT(*) AS bad FROM ({{data_sql}}) WHERE <column> IS NULL'],
    [form({ check: 'accepted_values', value: "a, b'c" }), "SELECT COUNT(*) AS bad FROM ({{data_sql}}) WHERE amount NOT IN ('a', 'b''c')"],
    [form({ check: 'accepted_values', value: ' , ' }), "SELECT COUNT(*) AS bad FROM ({{data_sql}}) WHERE amount NOT IN ('')"],
    [form({ check: 'between', value: '5' }), 'SELECT COUNT(*) AS bad FROM ({{data_sql}}) WHERE amount < 5 OR amount > 0'],
    [form({ check: 'regex', value: "^it's$" }), "SELECT COUNT(*) AS bad FROM ({{data_sql}}) WHERE amount !~ '^it''s$'"],
    [form({ check: 'row_count_max', value: '9' }), 'SELECT COUNT(*) AS n FROM ({{data_sql}}) HAVING n > 9'],
    [form({ check: 'freshness', value: '' }), "SELECT MAX(amount) AS latest FROM ({{data_sql}}) HAVING latest < NOW() - INTERVAL '0 hours'"],
    [form({ check: 'sql', value: '' }), 'SELECT 1 WHERE FALSE'],
  ])('%j', (f, sql) => {
    expect(checkSql(f)).toBe(sql);
  });
});

describe('names, ids and drafts', () => {
  it('names a rule without a name after its check and column, with a rule_ id of eight hex digits', () => {
    expect(ruleNamePlaceholder('not_null', 'amount')).toBe('Not null on amount');
    expect(ruleNamePlaceholder('unique', '')).toBe('Unique');
    expect(newRuleId()).toMatch(/^rule_[0-9a-f]{8}$/);
  });

  it('fills the fields a drafted rule gives and leaves the others', () => {
    const current = { ...form({ column: 'keep' }), name: 'n', severity: 'warn' as const };
    const drafted = JSON.stringify({ name_suggestion: 'Amount range', severity_default: 'block', expectations: [{ expectation: 'between', min: 1 }] });
    expect(formFromDraft(drafted, current)).toEqual({ ...current, name: 'Amount range', severity: 'block', check: 'between', value: '1,0' });
    expect(formFromDraft('not json', current)).toBe(current);
  });
});
