import { describe, expect, it } from 'vitest';
import { changeCount, contractSummary, diffLabel, editorStartText, NEW_CONTRACT_TEMPLATE, shownContracts, togglePick, type SemanticContract } from './contractLogic';

const contract = (id: string, odcs_json = '{}'): SemanticContract => ({ id, dataset_id: 'd', version: '1.0.0', status: 'draft', name: id, odcs_json });

describe('picking for a diff', () => {
  it.each<[string[], string[]]>([
    [['A'], ['A']],
    [['A', 'B'], ['A', 'B']],
    [['A', 'B', 'C'], ['B', 'C']],
    [['A', 'B', 'A'], ['B']],
    [['A', 'A'], []],
  ])('picking %j leaves %j', (clicks, want) => expect(clicks.reduce<string[]>((p, id) => togglePick(p, id), [])).toEqual(want));
  it.each<[string[], string]>([
    [[], 'Diff'],
    [['A'], 'Diff (1/2)'],
    [['A', 'B'], 'Diff (2/2)'],
  ])('label with %j', (picked, label) => expect(diffLabel(picked)).toBe(label));
});

describe('the editor text', () => {
  it('a stored document that is not JSON opens as the template', () => {
    expect(JSON.parse(editorStartText(contract('x', 'nope')))).toEqual(NEW_CONTRACT_TEMPLATE);
    expect(editorStartText(contract('x', '{"id":"a"}'))).toBe('{\n  "id": "a"\n}');
  });
  it.each<[string, string | null]>([
    [JSON.stringify(NEW_CONTRACT_TEMPLATE), 'contracts.my_dataset • v1.0.0 • draft • bq://project.dataset.table'],
    ['{"id":"c","version":"2","status":"active","customProperties":[{"property":"korvudb_dataset_uri","value":7}]}', 'c • v2 • active • no dataset URI'],
    ['{"id":"c","version":"3","status":"active","customProperties":[{"property":"other","value":"x"},{"property":"korvudb_dataset_uri","value":"s3://b/k"}]}', 'c • v3 • active • s3://b/k'],
    ['{"id":', null],
  ])('summary of %s', (text, want) => expect(contractSummary(text)).toBe(want));
});

describe('the shown list and the diff', () => {
  const list = [contract('a'), contract('b')];
  it.each<[string[] | null, string[]]>([
    [null, ['a', 'b']],
    [[], ['a', 'b']],
    [['b', 'gone', 'a'], ['b', 'a']],
  ])('search results %j show %j', (ids, want) => expect(shownContracts(list, ids).map((c) => c.id)).toEqual(want));
  it.each<[number, string]>([
    [0, '0 changes'],
    [1, '1 change'],
    [2, '2 changes'],
  ])('%i entries', (n, text) => expect(changeCount(n)).toBe(text));
});
