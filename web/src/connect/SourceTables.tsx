// The tables of the active source, each with its columns (SQL type words),
// its row count when a profile already holds it, and the two ways on: SQL Lab
// with the table's first rows, and the profile view.
import { useEffect, useState } from 'react';
import { Box, Button, Chip, Stack, Typography } from '@mui/material';
import { invokeQuiet } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { asObject, parseProfile, schemaText } from '../profile/profileLogic';
import { columnsByTable, type SchemaColumn } from '../sqllab/sqlLabLogic';
import { browseSql, browsedTables, rowsText, type BrowsedTable } from './tablesLogic';

/** The tables' columns and, when a profile already holds them, their row counts. */
function useTableFacts(tables: readonly string[]) {
  const [columns, setColumns] = useState<Map<string, SchemaColumn[]>>(new Map());
  const [rows, setRows] = useState<Map<string, number>>(new Map());
  const { track, cancel } = useCommand<void>();
  const key = tables.join('\u0000');

  useEffect(() => {
    if (tables.length === 0) return;
    void track(async (live) => {
      const schema = await invokeQuiet<unknown>('get_schema_info');
      if (!live() || !schema) return;
      setColumns(columnsByTable(asObject(schema)));
      // Counting rows would read every file; a profile already taken of this schema knows them.
      const profile = parseProfile(await invokeQuiet<unknown>('get_data_profile', { schemaJson: schemaText(schema) }));
      if (!live() || !profile) return;
      setRows(new Map(profile.tables.filter((t) => t.row_count_estimate !== null).map((t) => [t.name, t.row_count_estimate as number])));
    });
    return cancel;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return { columns, rows };
}

function TableCard(p: { t: BrowsedTable; onQuery(sql: string): void; onProfile(table: string): void }) {
  const { t } = p;
  return (
    <Box
      component="section"
      aria-label={`Table ${t.name}`}
      data-table={t.name}
      sx={(th) => ({ p: 1.5, borderRadius: 2, border: `1px solid ${th.shell.border}`, bgcolor: th.shell.panelBg, minWidth: 0 })}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, minWidth: 0 }}>
        <Typography noWrap title={t.name} sx={{ fontWeight: 600, fontFamily: 'monospace', minWidth: 0, flex: '0 1 auto' }}>
          {t.name}
        </Typography>
        {rowsText(t.rows) && (
          <Typography variant="caption" color="text.secondary" sx={{ flexShrink: 0 }}>
            {rowsText(t.rows)}
          </Typography>
        )}
        <Box sx={{ flex: 1 }} />
        <Button size="small" variant="outlined" onClick={() => p.onQuery(browseSql(t.name))}>
          Query
        </Button>
        <Button size="small" onClick={() => p.onProfile(t.name)}>
          Profile
        </Button>
      </Box>
      {t.columns === null ? (
        <Typography variant="caption" color="text.secondary">
          Columns are not reported for this table.
        </Typography>
      ) : (
        <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5, mt: 1 }}>
          {t.columns.map((c) => (
            <Chip
              key={c.name}
              size="small"
              variant="outlined"
              title={`${c.name} ${c.data_type}`}
              label={
                <>
                  <Box component="span" sx={{ fontFamily: 'monospace' }}>
                    {c.name}
                  </Box>{' '}
                  <Box component="span" sx={{ color: 'text.secondary' }}>
                    {c.data_type}
                  </Box>
                </>
              }
              sx={{ maxWidth: 320 }}
            />
          ))}
        </Box>
      )}
    </Box>
  );
}

export function SourceTables(props: {
  /** The mounted tables of the active source; empty when nothing is mounted. */
  tables: readonly string[];
  onQuery(sql: string): void;
  onProfile(table: string): void;
}) {
  const { columns, rows } = useTableFacts(props.tables);

  if (props.tables.length === 0) {
    return (
      <Box data-testid="source-tables-empty" sx={{ mt: 2 }}>
        <Typography>No tables are mounted.</Typography>
        <Typography color="text.secondary">
          Set a saved source active, or mount a local folder from the data setup drawer (the folder button in the top bar), and its tables show here.
        </Typography>
      </Box>
    );
  }
  return (
    <Stack data-testid="source-tables" spacing={1.5} sx={{ mt: 2 }}>
      {browsedTables(props.tables, columns, rows).map((t) => (
        <TableCard key={t.name} t={t} onQuery={props.onQuery} onProfile={props.onProfile} />
      ))}
    </Stack>
  );
}
