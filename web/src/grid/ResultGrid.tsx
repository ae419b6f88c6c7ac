// The result grid: a table of a query result with a sticky header whose rows
// are drawn only while they are in view, so a result of ten thousand rows
// costs what one screen of it costs. Any view that shows a result imports it.
import { memo, useLayoutEffect, useMemo, useRef } from 'react';
import { Box } from '@mui/material';
import { useVirtualizer } from '@tanstack/react-virtual';
import { columnWidths, fractionalColumns, GRID_ROW_HEIGHT, gridCellText, MAX_COL_PX } from './gridLogic';

export interface GridResult {
  columns: string[];
  rows: unknown[][];
}

export interface ResultGridProps {
  result: GridResult;
  /** Rows shown at most; all of them when absent. */
  limit?: number;
  testId?: string;
  /**
   * Most height of the grid's own scrolling box. It fills a parent of definite
   * height; in a parent that grows with its content it stops here, so rows out
   * of view are never drawn.
   */
  maxHeight?: number | string;
  /** Height of the scrolling box: its parent's by default, or "auto" to follow the rows up to `maxHeight`. */
  height?: number | string;
}

// Rows drawn beyond the visible ones on each side: a quick scroll shows rows, not blanks.
const OVERSCAN = 12;
// About a full-height window of rows: a grid in a parent without a height still scrolls.
const FALLBACK_MAX_HEIGHT = 1600;

const TABLE_SX = {
  borderCollapse: 'collapse',
  tableLayout: 'fixed',
  width: 'max-content',
  fontSize: 12,
  '& td, & th': { px: 1, py: 0, height: GRID_ROW_HEIGHT, boxSizing: 'border-box', borderBottom: 1, borderColor: 'divider', textAlign: 'left', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap', maxWidth: MAX_COL_PX },
  '& th': { position: 'sticky', top: 0, zIndex: 1, bgcolor: 'background.paper', fontWeight: 600 },
  '& td': { fontFamily: 'monospace' },
  '& td.null': { opacity: 0.45 },
  '& tr.spacer td': { p: 0, border: 0, height: 'auto' },
} as const;

/** Stands in for the rows out of view above or below, so the scroll bar keeps its length. */
function spacerRow(span: number, height: number) {
  return (
    <tr className="spacer" aria-hidden="true">
      <td colSpan={span} style={{ height }} />
    </tr>
  );
}

function gridCell(v: unknown, i: number, fractional: boolean) {
  if (v === null || v === undefined) {
    return (
      <td key={i} className="null">
        null
      </td>
    );
  }
  const text = gridCellText(v, fractional);
  return (
    <td key={i} title={text.length > 30 ? text : undefined}>
      {text}
    </td>
  );
}

function ResultGridView(props: ResultGridProps) {
  const { result, limit } = props;
  const rows = useMemo(() => (limit !== undefined && result.rows.length > limit ? result.rows.slice(0, limit) : result.rows), [result.rows, limit]);
  const fractional = useMemo(() => fractionalColumns(result.columns.length, rows), [result.columns.length, rows]);
  const widths = useMemo(() => columnWidths(result.columns, rows, fractional), [result.columns, rows, fractional]);
  const scroller = useRef<HTMLDivElement | null>(null);

  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => GRID_ROW_HEIGHT,
    overscan: OVERSCAN,
    // Before the first layout (and in a page without layout) one screen of rows is drawn.
    initialRect: { width: 1200, height: 600 },
  });

  // A new result starts at its first row and column, whatever the last one was scrolled to.
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = 0;
    el.scrollLeft = 0;
    virtualizer.scrollToOffset(0);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [result]);

  const items = virtualizer.getVirtualItems();
  const before = items.length ? items[0].start : 0;
  const after = items.length ? virtualizer.getTotalSize() - items[items.length - 1].end : 0;
  const span = result.columns.length || 1;

  return (
    <Box
      ref={scroller}
      data-testid={props.testId ? `${props.testId}-scroll` : 'result-grid-scroll'}
      sx={{ overflow: 'auto', height: props.height ?? '100%', maxHeight: props.maxHeight ?? FALLBACK_MAX_HEIGHT, minHeight: 0 }}
    >
      <Box
        component="table"
        data-testid={props.testId ?? 'result-grid'}
        data-rows={rows.length}
        sx={TABLE_SX}
      >
        <colgroup>
          {widths.map((w, i) => (
            <col key={i} style={{ width: w }} />
          ))}
        </colgroup>
        <thead>
          <tr>
            {result.columns.map((c, i) => (
              <th key={`${c}-${i}`} title={c}>
                {c}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {before > 0 && spacerRow(span, before)}
          {items.map((item) => {
            const row = rows[item.index];
            return (
              <tr key={item.index} data-index={item.index}>
                {result.columns.map((_, i) => gridCell(row[i], i, fractional[i]))}
              </tr>
            );
          })}
          {after > 0 && spacerRow(span, after)}
        </tbody>
      </Box>
    </Box>
  );
}

/** Memoised: a parent that re-renders for its own reasons (an editor keystroke) does not redraw the rows. */
export const ResultGrid = memo(ResultGridView);
