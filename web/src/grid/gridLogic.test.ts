import { describe, expect, it } from 'vitest';
import { columnWidths, fractionalColumns, gridCellText, toCsv } from './gridLogic';

describe('numbers as the engine wrote them', () => {
  // The core writes 120.0 and 80.25 for one DECIMAL column; JSON reading leaves 120 and 80.25.
  const rows = [
    [1, 120, 'a', null],
    [2, 80.25, 'b', 3],
    [3, -4, 'c', 7],
  ];
  it('marks only columns holding a fraction', () => {
    expect(fractionalColumns(4, rows)).toEqual([false, true, false, false]);
  });

  it.each([
    [120, true, '120.0'],
    [-4, true, '-4.0'],
    [80.25, true, '80.25'],
    [120, false, '120'],
    [0, true, '0.0'],
    [1e21, true, '1e+21'],
    ['12', true, '12'],
    [true, false, 'true'],
    [{ a: 1 }, false, '{"a":1}'],
  ])('%j in a fractional column (%s) reads %s', (v, fractional, text) => {
    expect(gridCellText(v, fractional)).toBe(text);
  });
});

describe('CSV export', () => {
  it('quotes commas, quotes and line breaks, leaves nulls empty and keeps the grid numbers', () => {
    expect(
      toCsv(
        ['id', 'note, text', 'amount'],
        [
          [1, 'plain', 120],
          [2, 'say "hi", then go', 80.25],
          [null, 'line\nbreak', null],
          [4, 'cr\rhere', undefined],
        ],
      ),
    ).toBe(['id,"note, text",amount', '1,plain,120.0', '2,"say ""hi"", then go",80.25', ',"line\nbreak",', '4,"cr\rhere",'].join('\n'));
  });

  it('writes the header alone for a result without rows', () => {
    expect(toCsv(['a', 'b'], [])).toBe('a,b');
  });
});

describe('column widths', () => {
  it('follow the widest sampled text and stay within bounds', () => {
    const w = columnWidths(['id', 'long'], [[1, 'x'.repeat(500)], [22, null]], [false, false]);
    expect(w[0]).toBeGreaterThanOrEqual(56);
    expect(w[1]).toBe(280);
  });
});
