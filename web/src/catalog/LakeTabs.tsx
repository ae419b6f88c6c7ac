// The Snapshots lab (an open-table asset's versions, their diff, a bounded
// read) and the read-only Glue catalog browser.
import { Alert, Box, Button, Typography } from '@mui/material';
import { glueLoadReady, snapshotLine } from './catalogLogic';
import { GlueCredentials, GlueLists, GlueSchema } from './lake/GluePanels';
import { useGlueBrowser } from './lake/useGlueBrowser';
import { useSnapshotLab, type SnapshotLab } from './lake/useSnapshotLab';
import { EmptyState, ErrorBlock, Field, FieldRow, JsonBlock, LoadingSkeleton, Panel } from './widgets';

function SnapshotList(p: { lab: SnapshotLab }) {
  const { busy, listed } = p.lab;
  if (busy === 'list' && !listed) return <LoadingSkeleton label="Resolving snapshots…" />;
  if (!listed) return <EmptyState title="No snapshots loaded" text="Enter a published asset id and list snapshots." />;
  if (listed.rows.length === 0) return <EmptyState title="No snapshots" text="Check asset id, sink URI, and default sink credentials for cloud tables." />;
  return listed.rows.map((s) => (
    <Typography key={s.snapshot_id} variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
      {snapshotLine(s)}
    </Typography>
  ));
}

function DiffPanel(p: { lab: SnapshotLab }) {
  const { id, busy } = p.lab;
  const { from, setFrom, to, setTo, diff, runDiff } = p.lab.diffForm;
  return (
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
  );
}

function PeekPanel(p: { lab: SnapshotLab }) {
  const { id, busy } = p.lab;
  const { peekSnapshot, setPeekSnapshot, rowLimit, setRowLimit, peek, runPeek } = p.lab.peekForm;
  return (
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
  );
}

export function SnapshotsTab() {
  const lab = useSnapshotLab();
  const { assetId, setAssetId, busy, id, failure } = lab;
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, height: '100%' }}>
      <Panel title="Snapshot lab" subtitle="List and diff snapshots for Delta/Iceberg assets on local or cloud sinks. Bounded cloud reads are production-supported for Delta only." testId="snapshot-lab">
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
          <Box sx={{ flex: 1, maxWidth: 420 }}>
            <Field label="Published asset id" value={assetId} onChange={(e) => setAssetId(e.target.value)} />
          </Box>
          <Button size="small" variant="contained" disabled={busy !== null || id === ''} onClick={() => void lab.list()}>
            {busy === 'list' ? 'Loading…' : 'List snapshots'}
          </Button>
        </Box>
        {failure && <ErrorBlock title="Snapshot action failed" error={failure} onRetry={lab.clearFailure} retryLabel="Clear" />}
      </Panel>
      <Panel title="Snapshot list" subtitle="Version history for the selected published asset" testId="snapshot-list">
        <SnapshotList lab={lab} />
      </Panel>
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fit, minmax(360px, 1fr))', gap: 2 }}>
        <DiffPanel lab={lab} />
        <PeekPanel lab={lab} />
      </Box>
    </Box>
  );
}

export function GlueTab() {
  const g = useGlueBrowser();
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <Panel title="Glue Data Catalog (read-only)" testId="glue-browser">
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          List databases, tables, and schemas directly from AWS Glue. Credentials stay in memory for this session only. Discovered Iceberg / Delta tables
          expose their <code>parameters</code> (including Iceberg <code>metadata_location</code>) for downstream connect + bounded-read workflows.
        </Typography>
        {g.disabled && <Alert severity="warning">Glue catalog discovery is disabled in this build.</Alert>}
        <GlueCredentials form={g.form} set={g.set} />
        <Box>
          <Button size="small" variant="contained" disabled={!glueLoadReady(g.form, g.busy !== null, g.disabled)} onClick={() => void g.loadDatabases()}>
            {g.busy === 'databases' ? 'Loading databases…' : 'Load databases'}
          </Button>
        </Box>
        {g.error && <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>{g.error}</Alert>}
      </Panel>
      <GlueLists databases={g.databases} database={g.database} tables={g.tables} table={g.table} chooseDatabase={g.chooseDatabase} chooseTable={g.chooseTable} />
      {g.schema && <GlueSchema schema={g.schema} />}
    </Box>
  );
}
