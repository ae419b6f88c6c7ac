import { describe, expect, it } from 'vitest';
import { enterAccepts, nameOptions, type SqlNames } from './sqlCompletion';

const names: SqlNames = {
  tables: ['orders', 'order_lines', 'customers', 'orders'],
  columns: new Map([
    ['orders', [{ name: 'order_id' }, { name: 'city' }, { name: 'amount' }]],
    ['customers', [{ name: 'city' }, { name: 'Name' }]],
  ]),
};
const labels = (before: string, explicit = false) => nameOptions(before, names, explicit)?.options.map((o) => o.label) ?? null;

describe('nameOptions', () => {
  it.each<[string, string, string[] | null]>([
    ['tables first after FROM, prefix only, once each', 'SELECT * FROM ord', ['order_lines', 'orders', 'order_id']],
    ['tables first after a JOIN list too', 'FROM orders o JOIN cu', ['customers']],
    ['columns first elsewhere; a column of two tables once', 'SELECT * FROM orders ORDER BY ci', ['city']],
    ['case is ignored', 'SELECT na', ['Name']],
    ['a qualified word offers that table\'s columns only', 'SELECT Orders.a', ['amount']],
    ['an unknown table qualifies nothing', 'SELECT t.a', null],
    ['no word typed, no list', 'SELECT ', null],
    ['nothing starts with the word', 'ORDER BY specifictyp', null],
  ])('%s', (_, before, expected) => {
    expect(labels(before)).toEqual(expected);
  });

  it('offers every name when asked without a word, replacing from the cursor', () => {
    const found = nameOptions('SELECT ', names, true);
    expect(found?.from).toBe(7);
    expect(found?.options.map((o) => o.label)).toEqual(['amount', 'city', 'Name', 'order_id', 'customers', 'order_lines', 'orders']);
    expect(found?.options.find((o) => o.label === 'city')?.detail).toBe('2 tables');
    expect(nameOptions('SELECT * FROM orders WHERE orders.ci', names)?.from).toBe('SELECT * FROM orders WHERE orders.'.length);
  });
});

describe('enterAccepts', () => {
  it.each<[string, string, boolean]>([
    ['orders', 'FROM ord', true],
    ['ORDER', 'order', true],
    ['specifictype', 'ORDER BY city', false],
    ['ordinality', 'FROM ordx', false],
    ['amount', 'SELECT orders.am', true],
    ['anything', 'SELECT ', true],
  ])('%s after "%s": %s', (label, before, expected) => {
    expect(enterAccepts(label, before)).toBe(expected);
  });
});
