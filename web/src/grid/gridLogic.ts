// Pure helpers of the result grid: the text of a cell, column widths that do
// not jump while rows scroll past, and the CSV form of a result.

/** A cell's text where no column rule applies: objects as JSON, everything else as written. */
export function cellText(v: unknown): string {
  if (typeof v === 'object' && v !== null) return JSON.stringify(v);
  return String(v);
}

/**
 * For each column, whether it holds a number with a fraction. The core writes
 * every DOUBLE and DECIMAL with a decimal point ("120.0", "80.25"), but the
 * page's JSON reading turns "120.0" into 120: in such a column a whole number
 * gets its ".0" back, so one column never mixes "120" and "80.25".
 */
export function fractionalColumns(columnCount: number, rows: readonly unknown[][]): boolean[] {
  const out = new Array<boolean>(columnCount).fill(false);
  let left = columnCount;
  for (const row of rows) {
    if (left === 0) break;
    for (let c = 0; c < columnCount; c++) {
      if (out[c]) continue;
      const v = row[c];
      if (typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v)) {
        out[c] = true;
        left -= 1;
      }
    }
  }
  return out;
}

/** A non-null cell's text, with the column's fraction rule applied. */
export function gridCellText(v: unknown, fractional: boolean): string {
  if (fractional && typeof v === 'number' && Number.isInteger(v) && Math.abs(v) < 1e15) return `${v}.0`;
  return cellText(v);
}

export const GRID_ROW_HEIGHT = 24;
const CHAR_PX = 7.3;
const CELL_PAD_PX = 18;
const MIN_COL_PX = 56;
export const MAX_COL_PX = 280;
const WIDTH_SAMPLE_ROWS = 200;

/**
 * Column widths in pixels from the header and the first rows' texts, held
 * between a minimum and 280 px. Rows are drawn as they scroll into view, so
 * widths come from a sample up front rather than from the rows on screen.
 */
export function columnWidths(columns: readonly string[], rows: readonly unknown[][], fractional: readonly boolean[]): number[] {
  const widest = columns.map((c) => c.length + 1);
  const n = Math.min(rows.length, WIDTH_SAMPLE_ROWS);
  for (let r = 0; r < n; r++) {
    const row = rows[r];
    for (let c = 0; c < columns.length; c++) {
      const v = row[c];
      const len = v === null || v === undefined ? 4 : gridCellText(v, fractional[c]).length;
      if (len > widest[c]) widest[c] = len;
    }
  }
  return widest.map((chars) => Math.max(MIN_COL_PX, Math.min(MAX_COL_PX, Math.ceil(chars * CHAR_PX + CELL_PAD_PX))));
}

function csvCell(v: unknown, fractional: boolean): string {
  if (v === null || v === undefined) return '';
  const s = gridCellText(v, fractional);
  return /[",\r\n]/.test(s) ? `"${s.replace(/"/g, '""')}"` : s;
}

/**
 * A header line of column names and one line per row. A value with a comma, a
 * double quote or a line break is quoted with inner quotes doubled; nulls are
 * empty; numbers read as the grid shows them.
 */
export function toCsv(columns: readonly string[], rows: readonly unknown[][]): string {
  const fractional = fractionalColumns(columns.length, rows);
  return [columns.map((c) => csvCell(c, false)).join(','), ...rows.map((r) => columns.map((_, i) => csvCell(r[i], fractional[i])).join(','))].join('\n');
}
