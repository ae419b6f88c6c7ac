// The Datasets tab: the data-plane summary, the list of catalog datasets with
// register, edit and delete, and the selected dataset's detail and lineage.
import { engineName } from '../lib/engineNames';
import { useCallback, useEffect, useRef, useState } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogContentText, DialogTitle, IconButton, Tooltip, Typography } from '@mui/material';
import { Pencil, Trash2 } from 'lucide-react';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import type { StageId } from '../lib/nav';
import { edgeKinds, layerFilter, memoryFactArgs, readDatasets, readOverview, zoneInfo, type CatalogDatasetRow, type LakehouseOverview, type LineageEvent } from './catalogLogic';
import { DataPlaneSummary, ZoneChip } from './DataPlaneSummary';
import { AutoDiscoverButton, DatasetDialog } from './DatasetDialog';
import { DatasetDetail, type DatasetDetailAnswer } from './DatasetDetail';
import { ColumnLineagePanel, LineageSearchPanel } from './LineagePanels';
import { ErrorBlock, Field, JsonBlock, LoadingSkeleton, Panel, useCatalogCall } from './widgets';

function useOverview() {
  const { call } = useCatalogCall();
  const [state, setState] = useState<{ loading: boolean; error: string | null; overview: LakehouseOverview | null }>({ loading: true, error: null, overview: null });
  const load = useCallback(async () => {
    setState((s) => ({ ...s, loading: true }));
    const r = await call('get_lakehouse_overview', {});
    setState(r.ok ? { loading: false, error: null, overview: readOverview(r.value) } : { loading: false, error: r.error, overview: null });
  }, [call]);
  useEffect(() => void load(), [load]);
  return { ...state, reload: load };
}

export function DatasetsTab(p: { navigateStage(stage: StageId): void; onDatasetsChanged?(): void }) {
  const { call, trace } = useCatalogCall();
  const workspaceId = useOptionalWorkspaceId();
  const overview = useOverview();
  const [filter, setFilter] = useState('');
  const [list, setList] = useState<{ loading: boolean; error: string | null; rows: CatalogDatasetRow[] | null }>({ loading: true, error: null, rows: null });
  const [selected, setSelected] = useState<string | null>(null);
  const [detail, setDetail] = useState<{ loading: boolean; error: string | null; value: DatasetDetailAnswer | null }>({ loading: false, error: null, value: null });
  const [events, setEvents] = useState<{ id: string | null; loading: boolean; rows: LineageEvent[] }>({ id: null, loading: false, rows: [] });
  const [dialog, setDialog] = useState<{ edited: CatalogDatasetRow | null } | null>(null);
  const [deleting, setDeleting] = useState<CatalogDatasetRow | null>(null);
  const [probe, setProbe] = useState<{ ok: boolean; value: unknown } | null>(null);
  const listSeq = useRef(0);
  const onChanged = useRef(p.onDatasetsChanged);
  onChanged.current = p.onDatasetsChanged;

  const loadList = useCallback(
    async (layerText: string) => {
      const seq = ++listSeq.current;
      setList((s) => ({ ...s, loading: true }));
      const r = await call('list_catalog_datasets', { limit: 200, layer: layerFilter(layerText) });
      if (seq !== listSeq.current) return;
      if (!r.ok) return setList({ loading: false, error: r.error, rows: null });
      setList({ loading: false, error: null, rows: readDatasets(r.value) });
      onChanged.current?.();
    },
    [call],
  );
  useEffect(() => void loadList(filter), [loadList, filter]);
  const reloadList = () => void loadList(filter);

  const loadDetail = useCallback(
    async (id: string) => {
      // A reload of the same dataset keeps its detail (and the forms in it) on screen.
      setDetail((s) => ({ loading: true, error: null, value: s.value?.dataset?.datasetId === id ? s.value : null }));
      setEvents((s) => ({ id, loading: true, rows: s.id === id ? s.rows : [] }));
      const [d, ev] = await Promise.all([
        call<DatasetDetailAnswer | null>('get_catalog_dataset_detail', { datasetId: id }),
        call<LineageEvent[]>('list_column_lineage_events', { datasetId: id, columnName: null, limit: 100 }),
      ]);
      setDetail(d.ok ? { loading: false, error: null, value: d.value ?? null } : { loading: false, error: d.error, value: null });
      const rows = ev.ok && Array.isArray(ev.value) ? ev.value : [];
      setEvents({ id, loading: false, rows });
      if (ev.ok) {
        // The lineage index is remembered for later questions; losing it only costs a re-read.
        const context = { datasetId: id, edgeCount: rows.length, edgeKinds: edgeKinds(rows), indexedAt: new Date().toISOString() };
        call('upsert_workspace_memory_fact', memoryFactArgs(workspaceId, 'lineage_graph_index', id, `edge_count=${rows.length}`, 'catalog.lineage_graph_v1', context)).then(
          (m) => !m.ok && console.warn('[catalog] lineage index fact not saved:', m.error),
        );
      }
    },
    [call, workspaceId],
  );
  useEffect(() => {
    if (selected) void loadDetail(selected);
    else {
      setDetail({ loading: false, error: null, value: null });
      setEvents({ id: null, loading: false, rows: [] });
    }
  }, [selected, loadDetail]);

  const testConnection = async () => {
    const r = await call('probe_connector_capabilities', {}, 'probe');
    setProbe(r.ok ? { ok: true, value: r.value } : { ok: false, value: r.error });
  };
  const remove = async (ds: CatalogDatasetRow) => {
    setDeleting(null);
    const r = await call('delete_catalog_dataset', { datasetId: ds.datasetId }, ds.datasetId);
    if (!r.ok) return trace('error', 'delete_catalog_dataset failed', r.error);
    if (selected === ds.datasetId) setSelected(null);
    reloadList();
  };
  const afterDiscovery = () => {
    reloadList();
    void overview.reload();
  };

  const connections = overview.overview?.connections ?? [];
  const hasConnections = connections.length > 0;
  const connectionLabel = connections[0]?.label ?? null;
  const openRegister = () => setDialog({ edited: null });
  const inPageAction = hasConnections ? { label: 'Register a dataset', run: openRegister } : { label: 'Add a connection first', run: () => p.navigateStage('connect') };

  const content = () => {
    if (list.rows === null && list.loading) return <LoadingSkeleton label="Loading catalog…" />;
    if (list.error) return <ErrorBlock title="Catalog unavailable" error={list.error} onRetry={reloadList} />;
    const rows = list.rows ?? [];
    if (rows.length === 0) {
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
          {hasConnections ? (
            <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'center', flexWrap: 'wrap' }}>
              <Button variant="contained" size="small" onClick={openRegister}>
                Register a dataset
              </Button>
              <Typography variant="body2" sx={{ color: 'text.secondary' }}>
                — or —
              </Typography>
              <AutoDiscoverButton connectionLabel={connectionLabel} onDone={afterDiscovery} />
              <Button size="small" onClick={reloadList}>
                Refresh
              </Button>
            </Box>
          ) : (
            <Box>
              <Button size="small" onClick={() => p.navigateStage('connect')}>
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
    return (
      <>
        <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
          <Box sx={{ width: 260 }}>
            <Field label="Filter by tier" placeholder="bronze | silver | gold" value={filter} onChange={(e) => setFilter(e.target.value)} />
          </Box>
          <Button size="small" onClick={reloadList}>
            Refresh
          </Button>
          <Button size="small" variant="outlined" onClick={() => void testConnection()}>
            Test connection
          </Button>
        </Box>
        {probe &&
          (probe.ok ? (
            <Panel title={`Connected engine: ${engineName(String((probe.value as { engine_kind?: unknown } | null)?.engine_kind ?? ''))}`}>
              <JsonBlock value={(probe.value as { capabilities?: unknown } | null)?.capabilities ?? null} />
            </Panel>
          ) : (
            <ErrorBlock title="Connection test failed" error={String(probe.value)} onRetry={() => void testConnection()} />
          ))}
        <Box sx={{ display: 'grid', gridTemplateColumns: 'minmax(260px, 1fr) minmax(0, 2fr)', gap: 2, alignItems: 'start' }}>
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
            <Panel
              title="Datasets"
              subtitle="Registered catalog datasets"
              testId="dataset-list"
              action={
                <Button size="small" variant="contained" onClick={openRegister}>
                  New Dataset
                </Button>
              }
            >
              {rows.map((d) => (
                <Box
                  key={d.datasetId}
                  role="button"
                  tabIndex={0}
                  aria-pressed={selected === d.datasetId}
                  data-dataset-id={d.datasetId}
                  onClick={() => setSelected(d.datasetId)}
                  onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), setSelected(d.datasetId))}
                  sx={{
                    display: 'flex',
                    alignItems: 'center',
                    gap: 1,
                    p: 1,
                    borderRadius: 1,
                    cursor: 'pointer',
                    bgcolor: selected === d.datasetId ? 'action.selected' : 'transparent',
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
                    <IconButton size="small" aria-label={`Edit ${d.name}`} onClick={(e) => (e.stopPropagation(), setDialog({ edited: d }))}>
                      <Pencil size={16} />
                    </IconButton>
                  </Tooltip>
                  <Tooltip title="Delete">
                    <IconButton size="small" aria-label={`Delete ${d.name}`} onClick={(e) => (e.stopPropagation(), setDeleting(d))}>
                      <Trash2 size={16} />
                    </IconButton>
                  </Tooltip>
                </Box>
              ))}
            </Panel>
            <ColumnLineagePanel selectedId={selected} events={events.rows} loading={events.loading} />
            <LineageSearchPanel selectedId={selected} events={events.rows} />
          </Box>
          <DatasetDetail
            selectedId={selected}
            detail={detail.value}
            loading={detail.loading}
            error={detail.error}
            onRetry={() => selected && void loadDetail(selected)}
            onPromotionChanged={() => {
              if (selected) void loadDetail(selected);
              reloadList();
            }}
            onListChanged={reloadList}
          />
        </Box>
      </>
    );
  };

  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2 }}>
      <DataPlaneSummary
        overview={overview.overview}
        loading={overview.loading}
        error={overview.error}
        inPageAction={inPageAction}
        onRefresh={() => void overview.reload()}
        navigateStage={p.navigateStage}
      />
      {content()}
      <DatasetDialog
        open={dialog !== null}
        edited={dialog?.edited ?? null}
        connectionLabel={connectionLabel}
        hasConnections={hasConnections}
        onClose={() => setDialog(null)}
        onSaved={afterDiscovery}
      />
      <Dialog open={deleting !== null} onClose={() => setDeleting(null)}>
        <DialogTitle>Delete dataset?</DialogTitle>
        <DialogContent>
          <DialogContentText>This removes the catalog registration for {deleting?.name}. Published assets and lake files are not affected.</DialogContentText>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setDeleting(null)}>Cancel</Button>
          <Button color="error" variant="contained" onClick={() => deleting && void remove(deleting)}>
            Delete
          </Button>
        </DialogActions>
      </Dialog>
    </Box>
  );
}
