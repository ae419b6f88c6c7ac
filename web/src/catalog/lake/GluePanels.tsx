// The Glue browser's sections: the credentials form, the database and table
// lists, and the chosen table's schema.
import { Box, Chip, List, ListItemButton, ListItemText, Typography } from '@mui/material';
import { DataTable, type DataColumn } from '../../components/DataTable';
import type { GlueForm } from '../catalogLogic';
import { Field, FieldRow, JsonBlock, Panel } from '../widgets';
import type { GlueColumn, GlueDatabase, GlueDescription, GlueTable } from './useGlueBrowser';

const NO_AUTOFILL = { htmlInput: { autoComplete: 'off', 'data-lpignore': 'true', 'data-1p-ignore': 'true' } };

export function GlueCredentials(p: { form: GlueForm; set(k: keyof GlueForm): (e: React.ChangeEvent<HTMLInputElement>) => void }) {
  const { form, set } = p;
  return (
    <Box component="form" autoComplete="off" onSubmit={(e) => e.preventDefault()}>
      <FieldRow>
        <Field label="Region" placeholder="us-east-1" value={form.region} onChange={set('region')} slotProps={NO_AUTOFILL} />
        <Field label="Access Key Id" placeholder="AKIA…" value={form.accessKeyId} onChange={set('accessKeyId')} slotProps={NO_AUTOFILL} />
        <Field
          label="Secret Access Key"
          type="password"
          value={form.secretAccessKey}
          onChange={set('secretAccessKey')}
          slotProps={{ htmlInput: { ...NO_AUTOFILL.htmlInput, autoComplete: 'new-password' } }}
        />
        <Field label="Session Token (optional)" type="password" value={form.sessionToken} onChange={set('sessionToken')} slotProps={{ htmlInput: { ...NO_AUTOFILL.htmlInput, autoComplete: 'new-password' } }} />
        <Field label="Endpoint (optional, LocalStack)" placeholder="http://localhost:4566" value={form.endpoint} onChange={set('endpoint')} slotProps={NO_AUTOFILL} />
        <Field label="Catalog Id (optional)" placeholder="123456789012" value={form.catalogId} onChange={set('catalogId')} slotProps={NO_AUTOFILL} />
      </FieldRow>
    </Box>
  );
}

export function GlueLists(p: {
  databases: GlueDatabase[];
  database: string | null;
  tables: GlueTable[];
  table: string | null;
  chooseDatabase(name: string): Promise<void>;
  chooseTable(name: string): Promise<void>;
}) {
  const { databases, database, tables, table } = p;
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(300px, 1fr))', gap: 2 }}>
      <Panel title={`Databases (${databases.length})`} testId="glue-databases">
        {databases.length === 0 ? (
          <Typography variant="body2" sx={{ color: 'text.secondary' }}>
            No databases loaded yet.
          </Typography>
        ) : (
          <List dense disablePadding>
            {databases.map((d) => (
              <ListItemButton key={d.name} selected={database === d.name} onClick={() => void p.chooseDatabase(d.name)}>
                <ListItemText primary={d.name} secondary={d.description || d.location_uri || undefined} slotProps={{ secondary: { sx: { overflowWrap: 'anywhere' } } }} />
              </ListItemButton>
            ))}
          </List>
        )}
      </Panel>
      <Panel title={`Tables in ${database ?? '—'} (${tables.length})`} testId="glue-tables">
        <List dense disablePadding>
          {tables.map((t) => (
            <ListItemButton key={t.name} selected={table === t.name} onClick={() => void p.chooseTable(t.name)} sx={{ gap: 1, flexWrap: 'wrap' }}>
              <ListItemText primary={t.name} />
              {t.format && <Chip size="small" label={t.format} />}
              {t.table_type && <Chip size="small" variant="outlined" label={t.table_type} />}
            </ListItemButton>
          ))}
        </List>
      </Panel>
    </Box>
  );
}

type SchemaRow = { column: GlueColumn; partition: boolean };

const SCHEMA_COLUMNS: DataColumn<SchemaRow>[] = [
  {
    key: 'name',
    header: 'Column',
    cell: (r) =>
      r.partition ? (
        <>
          {r.column.name} <Chip size="small" label="partition" sx={{ ml: 0.5 }} />
        </>
      ) : (
        r.column.name
      ),
  },
  { key: 'type', header: 'Type', cell: (r) => r.column.data_type },
  { key: 'comment', header: 'Comment', cell: (r) => r.column.comment },
];

export function GlueSchema(p: { schema: GlueDescription }) {
  const { schema } = p;
  const params = schema.parameters && Object.keys(schema.parameters).length > 0 ? schema.parameters : null;
  const rows: SchemaRow[] = [
    ...(schema.partition_keys ?? []).map((column) => ({ column, partition: true })),
    ...(schema.columns ?? []).map((column) => ({ column, partition: false })),
  ];
  return (
    <Panel title={`Schema — ${schema.summary.database}.${schema.summary.name}`} testId="glue-schema">
      <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>
        <Chip size="small" label={`format: ${schema.summary.format ?? ''}`} />
        <Chip size="small" label={`type: ${schema.summary.table_type ?? ''}`} />
        <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
          {schema.summary.location}
        </Typography>
      </Box>
      <DataTable columns={SCHEMA_COLUMNS} rows={rows} rowKey={(r) => `${r.partition ? 'p' : 'c'}:${r.column.name}`} />
      {params && (
        <>
          <Typography variant="overline">parameters</Typography>
          <JsonBlock value={params} />
        </>
      )}
    </Panel>
  );
}
