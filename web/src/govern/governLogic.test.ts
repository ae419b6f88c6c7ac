import { describe, expect, it } from 'vitest';
import { refusalText, confidenceText, coverageLines, levelColor, piiClassColor, piiClassLabel, scanToast, schemaText, sectionsFor, SECTIONS, tagChipLabel } from './governLogic';

describe('rule chips', () => {
  const tags = [{ tag_id: 'tag_1', name: 'Private email' }];
  it.each<[string, string | null, string]>([
    ['tag_1', 'email', 'Private email'],
    ['tag_1', null, 'Private email'],
    ['tag_gone', 'email', 'tag_gone.email'],
    ['tag_gone', '', 'tag_gone'],
    ['tag_gone', null, 'tag_gone'],
  ])('tag %s on column %j reads %s', (tagId, column, label) => {
    expect(tagChipLabel({ dataset_id: 'd', tag_id: tagId, column_name: column }, tags)).toBe(label);
  });
});

describe('sections per variant', () => {
  it.each<['governance' | 'policy_audit', string[]]>([
    ['governance', ['Data rules', 'Hide sensitive values', 'Access', 'Audit file', 'Private data', 'Team sharing']],
    ['policy_audit', ['Access', 'Audit file', 'Private data', 'Team sharing']],
  ])('%s', (variant, titles) => {
    expect(sectionsFor(variant).map((id) => SECTIONS[id].title)).toEqual(titles);
  });
});

describe('PII classes', () => {
  it.each<[string, string, string]>([
    ['EMAIL', 'error', 'EMAIL'],
    ['CREDIT_CARD', 'error', 'CREDIT CARD'],
    ['NATIONAL_ID', 'error', 'NATIONAL ID'],
    ['DATE_OF_BIRTH', 'warning', 'DATE OF BIRTH'],
    ['LIKELY', 'warning', 'LIKELY'],
    ['IP_ADDRESS', 'info', 'IP ADDRESS'],
    ['UNKNOWN', 'default', 'UNKNOWN'],
    ['SOMETHING_ELSE', 'default', 'SOMETHING ELSE'],
  ])('%s', (cls, color, label) => {
    expect(piiClassColor(cls)).toBe(color);
    expect(piiClassLabel(cls)).toBe(label);
  });
  it('rounds the confidence to a whole percent', () => {
    expect([0.855, 1, 0, undefined].map(confidenceText)).toEqual(['86%', '100%', '0%', '0%']);
  });
});

describe('answers worded', () => {
  it('counts covered assets and warns of the rest', () => {
    expect(coverageLines([])).toEqual({ line: 'Lineage coverage: 0/0 assets have publish lineage.', warning: null });
    expect(coverageLines([{ has_publish_lineage: true }, { has_publish_lineage: false }, {}])).toEqual({
      line: 'Lineage coverage: 1/3 assets have publish lineage.',
      warning: '2 asset(s) lack publish lineage — run pipelines first.',
    });
  });
  it('toasts a scan that found nothing as success and one that found columns as a warning', () => {
    expect(scanToast({ profile_key: 'default', tagged_columns: [], total_columns_scanned: 4 })).toEqual({ text: 'Scanned 4 columns — no PII patterns detected.', severity: 'success' });
    const two = [1, 2].map(() => ({ table_name: 't', column_name: 'c', pii_class: 'EMAIL' }));
    expect(scanToast({ profile_key: 'default', tagged_columns: two, total_columns_scanned: 5 })).toEqual({ text: 'Found 2 potential PII column(s) in 5 scanned.', severity: 'warning' });
  });
  it('sends a text schema as it is and anything else as JSON', () => {
    expect(schemaText('{"a":1}')).toBe('{"a":1}');
    expect(schemaText({ tables: [] })).toBe('{"tables":[]}');
  });
  it('colours access levels', () => {
    expect(['admin', 'write', 'read', 'other'].map(levelColor)).toEqual(['error', 'warning', 'success', 'default']);
  });
});

describe('store refusals in words', () => {
  it.each([
    ['UNIQUE constraint failed: governance_policy_tags.name', 'A rule with this name already exists. Choose another name.'],
    ['UNIQUE constraint failed: some_table.display_name', 'Another entry with this display name already exists. Choose another display name.'],
    ['display name is too long (max 120 chars)', 'display name is too long (max 120 chars)'],
  ])('%s', (error, want) => expect(refusalText(error)).toBe(want));
});
