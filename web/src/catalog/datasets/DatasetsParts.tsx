// The Datasets tab's sections: the empty catalog's first steps, the toolbar
// with its connection test, the dataset list and the delete confirmation.
import { Box, Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle, IconButton, Tooltip, Typography } from '@mui/material';
import { Pencil, Trash2 } from 'lucide-react';
import { engineName } from '../../lib/engineNames';
import { zoneInfo, type CatalogDatasetRow } from '../catalogLogic';
import { ZoneChip } from '../DataPlaneSummary';
import { AutoDiscoverButton } from '../DatasetDialog';
import { ErrorBlock, Field, JsonBlock, Panel } from '../widgets';

export function NoDatasets(p: { hasConnections: boolean; connectionLabel: string | null; openRegister(): void; afterDiscovery(): void; reloadList(): void; addConnection(): void }) {
  const bronze = zoneInfo('bronze');
  return (
    <Panel title="No datasets yet" testId="no-datasets">
      <Typography variant="body2">
        A dataset is the catalog entry for a table in your lakehouse. Start with a{' '}
        <Tooltip title={bronze?.description ?? ''}>
          <Box component="span" sx={{ fontWeight: 600, textDecoration: 'underline dotted' }}>
            bronze
          </Box>
        </Tooltip>{' '}
        dataset — the first query-ready copy of your source data.
      </Typography>
      {p.hasConnections ? (
        <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'center', flexWrap: 'wrap' }}>
          <Button variant="contained" size="small" onClick={p.openRegister}>
            Register a dataset
          </Button>
          <Typography variant="body2" sx={{ color: 'text.secondary' }}>
            — or —
          </Typography>
          <AutoDiscoverButton connectionLabel={p.connectionLabel} onDone={p.afterDiscovery} />
          <Button size="small" onClick={p.reloadList}>
            Refresh
          </Button>
        </Box>
      ) : (
        <Box>
          <Button size="small" onClick={p.addConnection}>
            Add a connection first →
          </Button>
          <Typography variant="body2" sx={{ color: 'text.secondary' }}>
            Datasets register against an active connection. Set one up under Sources, then come back here.
          </Typography>
        </Box>
      )}
    </Panel>
  );
}

export type Probe = { ok: boolean; value: unknown } | null;

export function DatasetsToolbar(p: { filter: string; setFilter(v: string): void; reloadList(): void; probe: Probe; testConnection(): Promise<void> }) {
  const { probe } = p;
  return (
    <>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <Box sx={{ width: 260 }}>
          <Field label="Filter by tier" placeholder="bronze | silver | gold" value={p.filter} onChange={(e) => p.setFilter(e.target.value)} />
        </Box>
        <Button size="small" onClick={p.reloadList}>
          Refresh
        </Button>
        <Button size="small" variant="outlined" onClick={() => void p.testConnection()}>
          Test connection
        </Button>
      </Box>
      {probe &&
        (probe.ok ? (
          <Panel title={`Connected engine: ${engineName(String((probe.value as { engine_kind?: unknown } | null)?.engine_kind ?? ''))}`}>
            <JsonBlock value={(probe.value as { capabilities?: unknown } | null)?.capabilities ?? null} />
          </Panel>
        ) : (
          <ErrorBlock title="Connection test failed" error={String(probe.value)} onRetry={() => void p.testConnection()} />
        ))}
    </>
  );
}

function DatasetRow(p: { d: CatalogDatasetRow; selected: boolean; select(): void; edit(): void; remove(): void }) {
  const { d } = p;
  return (
    <Box
      role="button"
      tabIndex={0}
      aria-pressed={p.selected}
      data-dataset-id={d.datasetId}
      onClick={p.select}
      onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), p.select())}
      sx={{
        display: 'flex',
        alignItems: 'center',
        gap: 1,
        p: 1,
        borderRadius: 1,
        cursor: 'pointer',
        bgcolor: p.selected ? 'action.selected' : 'transparent',
        '&:hover': { bgcolor: 'action.hover' },
      }}
    >
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography variant="body2" noWrap sx={{ fontWeight: 600 }} title={d.name}>
          {d.name}
        </Typography>
        <Typography variant="caption" noWrap sx={{ display: 'block', color: 'text.secondary' }} title={`${d.datasetId} · ${d.layer}`}>
          {d.datasetId} · {d.layer}
        </Typography>
      </Box>
      <ZoneChip zone={d.layer} />
      <Tooltip title="Edit">
        <IconButton size="small" aria-label={`Edit ${d.name}`} onClick={(e) => (e.stopPropagation(), p.edit())}>
          <Pencil size={16} />
        </IconButton>
      </Tooltip>
      <Tooltip title="Delete">
        <IconButton size="small" aria-label={`Delete ${d.name}`} onClick={(e) => (e.stopPropagation(), p.remove())}>
          <Trash2 size={16} />
        </IconButton>
      </Tooltip>
    </Box>
  );
}

export function DatasetList(p: {
  rows: CatalogDatasetRow[];
  selected: string | null;
  select(id: string): void;
  openRegister(): void;
  edit(d: CatalogDatasetRow): void;
  remove(d: CatalogDatasetRow): void;
}) {
  return (
    <Panel
      title="Datasets"
      subtitle="Registered catalog datasets"
      testId="dataset-list"
      action={
        <Button size="small" variant="contained" onClick={p.openRegister}>
          New Dataset
        </Button>
      }
    >
      {p.rows.map((d) => (
        <DatasetRow key={d.datasetId} d={d} selected={p.selected === d.datasetId} select={() => p.select(d.datasetId)} edit={() => p.edit(d)} remove={() => p.remove(d)} />
      ))}
    </Panel>
  );
}

export function DeleteDatasetDialog(p: { deleting: CatalogDatasetRow | null; close(): void; confirm(d: CatalogDatasetRow): void }) {
  const { deleting } = p;
  return (
    <Dialog open={deleting !== null} onClose={p.close}>
      <DialogTitle>Delete dataset?</DialogTitle>
      <DialogContent>
        <DialogContentText>This removes the catalog registration for {deleting?.name}. Published assets and lake files are not affected.</DialogContentText>
      </DialogContent>
      <DialogActions>
        <Button onClick={p.close}>Cancel</Button>
        <Button color="error" variant="contained" onClick={() => deleting && p.confirm(deleting)}>
          Delete
        </Button>
      </DialogActions>
    </Dialog>
  );
}
