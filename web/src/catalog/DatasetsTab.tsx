// The Datasets tab: the data-plane summary, the list of catalog datasets with
// register, edit and delete, and the selected dataset's detail and lineage.
import { useState } from 'react';
import { Box } from '@mui/material';
import type { StageId } from '../lib/nav';
import type { CatalogDatasetRow } from './catalogLogic';
import { DataPlaneSummary } from './DataPlaneSummary';
import { DatasetDialog } from './DatasetDialog';
import { DatasetDetail } from './DatasetDetail';
import { DatasetList, DatasetsToolbar, DeleteDatasetDialog, NoDatasets } from './datasets/DatasetsParts';
import { useConnectionProbe, useDatasetDetail, useDatasetList, useOverview } from './datasets/useDatasets';
import { ColumnLineagePanel, LineageSearchPanel } from './LineagePanels';
import { ErrorBlock, LoadingSkeleton, useCatalogCall } from './widgets';

function SelectedDataset(p: { selected: string | null; detail: ReturnType<typeof useDatasetDetail>['detail']; loadDetail(id: string): Promise<void>; reloadList(): void }) {
  const { selected, detail, loadDetail, reloadList } = p;
  return (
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
  );
}

export function DatasetsTab(p: { navigateStage(stage: StageId): void; onDatasetsChanged?(): void }) {
  const { call, trace } = useCatalogCall();
  const overview = useOverview();
  const [filter, setFilter] = useState('');
  const { list, reloadList } = useDatasetList(filter, p.onDatasetsChanged);
  const [selected, setSelected] = useState<string | null>(null);
  const { detail, events, loadDetail } = useDatasetDetail(selected);
  const [dialog, setDialog] = useState<{ edited: CatalogDatasetRow | null } | null>(null);
  const [deleting, setDeleting] = useState<CatalogDatasetRow | null>(null);
  const { probe, testConnection } = useConnectionProbe();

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
  const addConnection = () => p.navigateStage('connect');
  const inPageAction = hasConnections ? { label: 'Register a dataset', run: openRegister } : { label: 'Add a connection first', run: addConnection };

  const content = () => {
    if (list.rows === null && list.loading) return <LoadingSkeleton label="Loading catalog…" />;
    if (list.error) return <ErrorBlock title="Catalog unavailable" error={list.error} onRetry={reloadList} />;
    const rows = list.rows ?? [];
    if (rows.length === 0)
      return <NoDatasets hasConnections={hasConnections} connectionLabel={connectionLabel} openRegister={openRegister} afterDiscovery={afterDiscovery} reloadList={reloadList} addConnection={addConnection} />;
    return (
      <>
        <DatasetsToolbar filter={filter} setFilter={setFilter} reloadList={reloadList} probe={probe} testConnection={testConnection} />
        <Box sx={{ display: 'grid', gridTemplateColumns: 'minmax(260px, 1fr) minmax(0, 2fr)', gap: 2, alignItems: 'start' }}>
          <Box sx={{ display: 'flex', flexDirection: 'column', gap: 2, minWidth: 0 }}>
            <DatasetList rows={rows} selected={selected} select={setSelected} openRegister={openRegister} edit={(d) => setDialog({ edited: d })} remove={setDeleting} />
            <ColumnLineagePanel selectedId={selected} events={events.rows} loading={events.loading} />
            <LineageSearchPanel selectedId={selected} events={events.rows} />
          </Box>
          <SelectedDataset selected={selected} detail={detail} loadDetail={loadDetail} reloadList={reloadList} />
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
      <DeleteDatasetDialog deleting={deleting} close={() => setDeleting(null)} confirm={(d) => void remove(d)} />
    </Box>
  );
}
