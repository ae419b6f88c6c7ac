// The small MUI table most panels show: a header row, one row per record, a
// line of text when there are none. Screens give columns and rows, not markup.
import { Fragment, type ReactNode } from 'react';
import { Table, TableBody, TableCell, TableHead, TableRow, Typography, type SxProps, type TableCellProps, type Theme } from '@mui/material';

export interface DataColumn<R> {
  /** Stable key of the column within the table. */
  key: string;
  header: ReactNode;
  cell(row: R, index: number): ReactNode;
  align?: TableCellProps['align'];
  /** Style of the body cells. */
  sx?: SxProps<Theme>;
  /** Style of the header cell. */
  headerSx?: SxProps<Theme>;
  /** Style of one body cell that follows its row (a status colour); in place of `sx`. */
  cellSx?(row: R, index: number): SxProps<Theme> | undefined;
}

/** Attributes a screen puts on one body row (test ids, selection, a click). */
export type DataRowProps = {
  hover?: boolean;
  selected?: boolean;
  onClick?: () => void;
  sx?: SxProps<Theme>;
} & { [data: `data-${string}`]: string | number | undefined };

export interface DataTableProps<R> {
  columns: readonly DataColumn<R>[];
  rows: readonly R[];
  rowKey(row: R, index: number): string | number;
  rowProps?(row: R, index: number): DataRowProps;
  /** A row shown under a record (an opened detail), spanning every column. */
  detail?(row: R, index: number): ReactNode;
  /** Shown in place of the body when there are no rows; nothing when absent. */
  empty?: ReactNode;
  stickyHeader?: boolean;
  sx?: SxProps<Theme>;
  'aria-label'?: string;
  'data-testid'?: string;
}

export function DataTable<R>(props: DataTableProps<R>) {
  const { columns, rows } = props;
  return (
    <Table size="small" stickyHeader={props.stickyHeader} sx={props.sx} aria-label={props['aria-label']} data-testid={props['data-testid']}>
      <TableHead>
        <TableRow>
          {columns.map((c) => (
            <TableCell key={c.key} align={c.align} sx={c.headerSx}>
              {c.header}
            </TableCell>
          ))}
        </TableRow>
      </TableHead>
      <TableBody>
        {rows.length === 0 && props.empty != null ? (
          <TableRow>
            <TableCell colSpan={columns.length}>
              {typeof props.empty === 'string' ? (
                <Typography variant="body2" color="text.secondary">
                  {props.empty}
                </Typography>
              ) : (
                props.empty
              )}
            </TableCell>
          </TableRow>
        ) : (
          rows.map((row, i) => {
            const more = props.detail?.(row, i);
            return (
              <Fragment key={props.rowKey(row, i)}>
                <TableRow {...props.rowProps?.(row, i)}>
                  {columns.map((c) => (
                    <TableCell key={c.key} align={c.align} sx={c.cellSx ? c.cellSx(row, i) : c.sx}>
                      {c.cell(row, i)}
                    </TableCell>
                  ))}
                </TableRow>
                {more != null && more !== false && (
                  <TableRow>
                    <TableCell colSpan={columns.length}>{more}</TableCell>
                  </TableRow>
                )}
              </Fragment>
            );
          })
        )}
      </TableBody>
    </Table>
  );
}
