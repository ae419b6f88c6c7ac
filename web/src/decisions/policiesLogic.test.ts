import { describe, expect, it } from 'vitest';
import { buildPolicyDocument, denyKindList, maxToolCalls, policyLabel, policyRows, settingsFields } from './policiesLogic';

describe('workspace LLM settings in the form', () => {
  it.each([
    [{ adapterId: 'ollama', accuracyMode: 'max', offline: 1 }, { adapterId: 'ollama', accuracyMode: 'max', offline: true }],
    [{ adapterId: 'ollama', accuracyMode: 'fast', offline: 0 }, { adapterId: 'ollama', accuracyMode: 'fast', offline: false }],
    [{ adapterId: '', accuracyMode: '', offline: 2 }, { adapterId: 'inherit', accuracyMode: 'balanced', offline: true }],
    [null, { adapterId: 'inherit', accuracyMode: 'balanced', offline: false }],
  ])('%j', (stored, want) => {
    expect(settingsFields(stored)).toEqual(want);
  });
});

describe('the built policy document', () => {
  it.each([
    ['12', true, '', { maxToolCalls: 12, requireApprovalWrites: true }],
    ['250', false, '', { maxToolCalls: 250, requireApprovalWrites: false }],
    ['0', true, '', { maxToolCalls: 12, requireApprovalWrites: true }],
    ['', true, '', { maxToolCalls: 12, requireApprovalWrites: true }],
    ['lots', true, '', { maxToolCalls: 12, requireApprovalWrites: true }],
    ['-4', true, '', { maxToolCalls: 1, requireApprovalWrites: true }],
    ['7.9', true, '', { maxToolCalls: 7, requireApprovalWrites: true }],
    ['5', true, ' , ,, ', { maxToolCalls: 5, requireApprovalWrites: true }],
    ['5', true, 'execute_compute, sql_patch,,  ', { maxToolCalls: 5, requireApprovalWrites: true, denyKinds: ['execute_compute', 'sql_patch'] }],
  ])('max %j, approval %s, deny %j', (max, approval, deny, want) => {
    const text = buildPolicyDocument({ maxToolCallsText: max, requireApprovalWrites: approval, denyKindsText: deny });
    expect(JSON.parse(text)).toEqual(want);
    expect(text).toBe(JSON.stringify(want, null, 2));
  });

  it('reads the maximum and the deny kinds alone', () => {
    expect(maxToolCalls(' 30 ')).toBe(30);
    expect(denyKindList('a,,b , ')).toEqual(['a', 'b']);
  });
});

describe('saved policies', () => {
  it('lists what the core answers and labels each by name and id', () => {
    const rows = policyRows([{ policyId: 'default', name: 'Default policy', policyJson: '{}' }, { name: 'no id' }, null]);
    expect(rows.map(policyLabel)).toEqual(['Default policy (default)']);
    expect(policyRows({ error: 'x' })).toEqual([]);
  });
});
