import { describe, expect, it } from 'vitest';
import { blockerTexts, indentedJson, policyForm } from './governLogic';

describe('governance panels', () => {
  it.each([
    [null, { prefix: '', ttl: '86400', cleanup: 'delete_prefix', allow: false }],
    [{ temp_prefix_uri: '/tmp/x', retention_ttl_seconds: 60, cleanup_policy: 'expire_only', allow_temp_writes: 1 }, { prefix: '/tmp/x', ttl: '60', cleanup: 'expire_only', allow: true }],
    [{ allow_temp_writes: 0 }, { prefix: '', ttl: '86400', cleanup: 'delete_prefix', allow: false }],
  ])('policy %j reads as %j', (row, want) => expect(policyForm(row)).toEqual(want));

  it.each([
    ['["needs approval","breaks readers"]', ['needs approval', 'breaks readers']],
    ['{"a":1}', []],
    ['', []],
  ])('blockers of %s', (json, want) => expect(blockerTexts(json)).toEqual(want));

  it('indents JSON and keeps other text as stored', () => {
    expect(indentedJson('{"a":1}')).toBe('{\n  "a": 1\n}');
    expect(indentedJson('plain')).toBe('plain');
  });
});
