export { ResultGrid, type GridResult, type ResultGridProps } from './ResultGrid';
export { cellText, columnWidths, fractionalColumns, gridCellText, toCsv } from './gridLogic';
