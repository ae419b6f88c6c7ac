// The Snapshots lab (an open-table asset's versions, their diff, a bounded
// read) and the read-only Glue catalog browser.
import { useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, List, ListItemButton, ListItemText, Table, TableBody, TableCell, TableHead, TableRow, Typography } from '@mui/material';
import { invoke } from '../lib/bridge';
import { diffCounts, glueConfig, glueLoadReady, peekRowLimit, snapshotLine, type EngineSnapshot, type GlueForm } from './catalogLogic';
import { EmptyState, ErrorBlock, Field, FieldRow, JsonBlock, LoadingSkeleton, Panel, useCatalogCall } from './widgets';

export function SnapshotsTab() {
  const { call, trace } = useCatalogCall();
  const [assetId, setAssetId] = useState('');
  const [listed, setListed] = useState<{ assetId: string; rows: EngineSnapshot[] } | null>(null);
  const [busy, setBusy] = useState<'list' | 'diff' | 'peek' | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [diff, setDiff] = useState<unknown>(null);
  const [peekSnapshot, setPeekSnapshot] = useState('');
  const [rowLimit, setRowLimit] = useState('200');
  const [peek, setPeek] = useState<{ row_count: number; columns: string[] } | null>(null);
  const id = assetId.trim();

  // A new action starts without the last one's failure, so a stale error never sits over a good answer.
  const start = (action: 'list' | 'diff' | 'peek') => {
    setBusy(action);
    setFailure(null);
  };
  const fail = (command: string, error: string) => {
    setFailure(error);
    setListed(null);
    trace('error', `${command} failed`, error);
  };
  const list = async () => {
    start('list');
    setListed(null);
    const r = await call<EngineSnapshot[]>('list_open_table_snapshots_published_asset', { assetId: id }, id);
    setBusy(null);
    if (!r.ok) return fail('list_open_table_snapshots_published_asset', r.error);
    const rows = Array.isArray(r.value) ? r.value : [];
    setListed({ assetId: id, rows });
    trace('info', 'Listed open-table snapshots', `${rows.length} snapshots`);
  };
  const runDiff = async () => {
    start('diff');
    const r = await call('diff_open_table_snapshots_published_asset', { assetId: id, fromSnapshotId: from.trim(), toSnapshotId: to.trim() }, `${from.trim()}→${to.trim()}`);
    setBusy(null);
    if (!r.ok) return fail('diff_open_table_snapshots_published_asset', r.error);
    setDiff(r.value);
    const c = diffCounts(r.value);
    trace('info', 'Snapshot diff ready', `+${c.added} / -${c.removed} files`);
  };
  const runPeek = async () => {
    start('peek');
    const r = await call<{ row_count: number; columns: string[] }>(
      'peek_open_table_published_asset',
      { assetId: id, snapshotId: peekSnapshot.trim() || null, rowLimit: peekRowLimit(rowLimit) },
      id,
    );
    setBusy(null);
    if (!r.ok) return fail('peek_open_table_published_asset', r.error);
    setPeek(r.value);
    trace('info', 'Open-table peek completed', `${r.value?.row_count ?? 0} rows`);
  };

  const snapshotList = () => {
    if (busy === 'list' && !listed) return <LoadingSkeleton label="Resolving snapshots…" />;
    if (!listed) return <EmptyState title="No snapshots loaded" text="Enter a published asset id and list snapshots." />;
    if (listed.rows.length === 0) return <EmptyState title="No snapshots" text="Check asset id, sink URI, and default sink credentials for cloud tables." />;
    return listed.rows.map((s) => (
      <Typography key={s.snapshot_id} variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
        {snapshotLine(s)}
      </Typography>
    ));
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, height: '100%' }}>
      <Panel title="Snapshot lab" subtitle="List and diff snapshots for Delta/Iceberg assets on local or cloud sinks. Bounded cloud reads are production-supported for Delta only." testId="snapshot-lab">
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
          <Box sx={{ flex: 1, maxWidth: 420 }}>
            <Field label="Published asset id" value={assetId} onChange={(e) => setAssetId(e.target.value)} />
          </Box>
          <Button size="small" variant="contained" disabled={busy !== null || id === ''} onClick={() => void list()}>
            {busy === 'list' ? 'Loading…' : 'List snapshots'}
          </Button>
        </Box>
        {failure && <ErrorBlock title="Snapshot action failed" error={failure} onRetry={() => setFailure(null)} retryLabel="Clear" />}
      </Panel>
      <Panel title="Snapshot list" subtitle="Version history for the selected published asset" testId="snapshot-list">
        {snapshotList()}
      </Panel>
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(360px, 1fr))', gap: 2 }}>
        <Panel title="Diff snapshots" subtitle="Compare file additions/removals between two versions">
          <FieldRow min={160}>
            <Field label="From snapshot id" value={from} onChange={(e) => setFrom(e.target.value)} />
            <Field label="To snapshot id" value={to} onChange={(e) => setTo(e.target.value)} />
          </FieldRow>
          <Box>
            <Button size="small" variant="outlined" disabled={busy !== null || !id || !from.trim() || !to.trim()} onClick={() => void runDiff()}>
              {busy === 'diff' ? 'Diffing…' : 'Diff'}
            </Button>
          </Box>
          {diff != null && <JsonBlock value={diff} />}
        </Panel>
        <Panel title="Bounded read (peek)" subtitle="Quick sample read against a specific snapshot">
          <Typography variant="body2" sx={{ color: 'text.secondary' }}>
            S3/GCS support matrix: Delta and Iceberg (v2) bounded reads are both supported. Iceberg reads resolve the snapshot's manifest-list, walk data
            manifests, and read Parquet data files with a 100k-row cap.
          </Typography>
          <FieldRow min={160}>
            <Field label="Snapshot id (optional)" value={peekSnapshot} onChange={(e) => setPeekSnapshot(e.target.value)} />
            <Field label="Row limit" type="number" value={rowLimit} onChange={(e) => setRowLimit(e.target.value)} />
          </FieldRow>
          <Box>
            <Button size="small" variant="outlined" disabled={busy !== null || !id} onClick={() => void runPeek()}>
              {busy === 'peek' ? 'Reading…' : 'Peek'}
            </Button>
          </Box>
          {peek && (
            <Typography variant="body2" data-testid="peek-result" sx={{ overflowWrap: 'anywhere' }}>
              {peek.row_count} rows · {(peek.columns ?? []).join(', ')}
            </Typography>
          )}
        </Panel>
      </Box>
    </Box>
  );
}

interface GlueDatabase {
  name: string;
  description?: string | null;
  location_uri?: string | null;
}
interface GlueTable {
  database: string;
  name: string;
  format?: string | null;
  table_type?: string | null;
}
interface GlueColumn {
  name: string;
  data_type: string;
  comment?: string | null;
}
interface GlueDescription {
  summary: { database: string; name: string; format?: string | null; table_type?: string | null; location?: string | null };
  partition_keys: GlueColumn[];
  columns: GlueColumn[];
  parameters?: Record<string, string>;
}

const NO_AUTOFILL = { htmlInput: { autoComplete: 'off', 'data-lpignore': 'true', 'data-1p-ignore': 'true' } };

export function GlueTab() {
  const { call } = useCatalogCall();
  // The credentials live in this tab's memory only and go to the core with each call.
  const [form, setForm] = useState<GlueForm>({ region: '', accessKeyId: '', secretAccessKey: '', sessionToken: '', endpoint: '', catalogId: '' });
  const [disabled, setDisabled] = useState(false);
  const [busy, setBusy] = useState<'databases' | 'tables' | 'schema' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [databases, setDatabases] = useState<GlueDatabase[]>([]);
  const [database, setDatabase] = useState<string | null>(null);
  const [tables, setTables] = useState<GlueTable[]>([]);
  const [table, setTable] = useState<string | null>(null);
  const [schema, setSchema] = useState<GlueDescription | null>(null);
  useEffect(() => {
    let alive = true;
    invoke<unknown>('glue_catalog_feature_enabled', {}).then(
      (v) => alive && setDisabled(v !== true),
      (e) => {
        console.warn('[GlueCatalogBrowser] glue_catalog_feature_enabled failed:', e);
        if (alive) setDisabled(true);
      },
    );
    return () => {
      alive = false;
    };
  }, []);
  const set = (k: keyof GlueForm) => (e: React.ChangeEvent<HTMLInputElement>) => setForm((f) => ({ ...f, [k]: e.target.value }));
  const cfg = () => glueConfig(form);
  const loadDatabases = async () => {
    setBusy('databases');
    setError(null);
    setDatabases([]);
    setTables([]);
    setDatabase(null);
    setTable(null);
    setSchema(null);
    const r = await call<GlueDatabase[]>('list_glue_databases', { cfg: cfg() }, 'glue databases');
    setBusy(null);
    if (!r.ok) return setError(r.error);
    setDatabases(Array.isArray(r.value) ? r.value : []);
  };
  const chooseDatabase = async (name: string) => {
    setDatabase(name);
    setTables([]);
    setTable(null);
    setSchema(null);
    setBusy('tables');
    setError(null);
    const r = await call<GlueTable[]>('list_glue_tables', { cfg: cfg(), database: name }, name);
    setBusy(null);
    if (!r.ok) return setError(r.error);
    setTables(Array.isArray(r.value) ? r.value : []);
  };
  const chooseTable = async (name: string) => {
    if (!database) return;
    setTable(name);
    setBusy('schema');
    setError(null);
    const r = await call<GlueDescription>('describe_glue_table', { cfg: cfg(), database, table: name }, `${database}.${name}`);
    setBusy(null);
    if (!r.ok) return setError(r.error);
    setSchema(r.value);
  };
  const params = schema?.parameters && Object.keys(schema.parameters).length > 0 ? schema.parameters : null;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Panel title="Glue Data Catalog (read-only)" testId="glue-browser">
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          List databases, tables, and schemas directly from AWS Glue. Credentials stay in memory for this session only. Discovered Iceberg / Delta tables
          expose their <code>parameters</code> (including Iceberg <code>metadata_location</code>) for downstream connect + bounded-read workflows.
        </Typography>
        {disabled && <Alert severity="warning">Glue catalog discovery is disabled in this build.</Alert>}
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
        <Box>
          <Button size="small" variant="contained" disabled={!glueLoadReady(form, busy !== null, disabled)} onClick={() => void loadDatabases()}>
            {busy === 'databases' ? 'Loading databases…' : 'Load databases'}
          </Button>
        </Box>
        {error && <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>{error}</Alert>}
      </Panel>
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(300px, 1fr))', gap: 2 }}>
        <Panel title={`Databases (${databases.length})`} testId="glue-databases">
          {databases.length === 0 ? (
            <Typography variant="body2" sx={{ color: 'text.secondary' }}>
              No databases loaded yet.
            </Typography>
          ) : (
            <List dense disablePadding>
              {databases.map((d) => (
                <ListItemButton key={d.name} selected={database === d.name} onClick={() => void chooseDatabase(d.name)}>
                  <ListItemText primary={d.name} secondary={d.description || d.location_uri || undefined} slotProps={{ secondary: { sx: { overflowWrap: 'anywhere' } } }} />
                </ListItemButton>
              ))}
            </List>
          )}
        </Panel>
        <Panel title={`Tables in ${database ?? '—'} (${tables.length})`} testId="glue-tables">
          <List dense disablePadding>
            {tables.map((t) => (
              <ListItemButton key={t.name} selected={table === t.name} onClick={() => void chooseTable(t.name)} sx={{ gap: 1, flexWrap: 'wrap' }}>
                <ListItemText primary={t.name} />
                {t.format && <Chip size="small" label={t.format} />}
                {t.table_type && <Chip size="small" variant="outlined" label={t.table_type} />}
              </ListItemButton>
            ))}
          </List>
        </Panel>
      </Box>
      {schema && (
        <Panel title={`Schema — ${schema.summary.database}.${schema.summary.name}`} testId="glue-schema">
          <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>
            <Chip size="small" label={`format: ${schema.summary.format ?? ''}`} />
            <Chip size="small" label={`type: ${schema.summary.table_type ?? ''}`} />
            <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
              {schema.summary.location}
            </Typography>
          </Box>
          <Table size="small">
            <TableHead>
              <TableRow>
                <TableCell>Column</TableCell>
                <TableCell>Type</TableCell>
                <TableCell>Comment</TableCell>
              </TableRow>
            </TableHead>
            <TableBody>
              {(schema.partition_keys ?? []).map((c) => (
                <TableRow key={`p:${c.name}`}>
                  <TableCell>
                    {c.name} <Chip size="small" label="partition" sx={{ ml: 0.5 }} />
                  </TableCell>
                  <TableCell>{c.data_type}</TableCell>
                  <TableCell>{c.comment}</TableCell>
                </TableRow>
              ))}
              {(schema.columns ?? []).map((c) => (
                <TableRow key={`c:${c.name}`}>
                  <TableCell>{c.name}</TableCell>
                  <TableCell>{c.data_type}</TableCell>
                  <TableCell>{c.comment}</TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
          {params && (
            <>
              <Typography variant="overline">parameters</Typography>
              <JsonBlock value={params} />
            </>
          )}
        </Panel>
      )}
    </Box>
  );
}
