// The Datasets tab's reads: the data-plane overview, the dataset list (a newer
// filter's answer replaces an older one still on its way), and the selected
// dataset's detail with its column lineage.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useOptionalWorkspaceId } from '../../lib/identity/IdentityProvider';
import { useCommand } from '../../lib/useCommand';
import { edgeKinds, layerFilter, memoryFactArgs, readDatasets, readOverview, type CatalogDatasetRow, type LakehouseOverview, type LineageEvent } from '../catalogLogic';
import type { DatasetDetailAnswer } from '../DatasetDetail';
import type { Probe } from './DatasetsParts';
import { useCatalogCall } from '../widgets';

/** One read's last answer: its value, or why it failed (then no value). */
type Answer<T> = { value: T | null; error: string | null };

/** Loading until the first answer and while a reload runs; a reload keeps the last answer on screen. */
function loadState<T>(c: { pending: boolean; value: Answer<T> | undefined }) {
  return { loading: c.pending || c.value === undefined, error: c.value?.error ?? null, value: c.value?.value ?? null };
}

export function useOverview() {
  const { call } = useCatalogCall();
  const c = useCommand<Answer<LakehouseOverview>>();
  const { track } = c;
  const load = useCallback(
    () =>
      track(async () => {
        const r = await call('get_lakehouse_overview', {});
        return r.ok ? { value: readOverview(r.value), error: null } : { value: null, error: r.error };
      }),
    [call, track],
  );
  useEffect(() => void load(), [load]);
  const s = loadState(c);
  return { loading: s.loading, error: s.error, overview: s.value, reload: load };
}

export function useDatasetList(filter: string, onDatasetsChanged: (() => void) | undefined) {
  const { call } = useCatalogCall();
  const c = useCommand<Answer<CatalogDatasetRow[]>>();
  const { track } = c;
  const onChanged = useRef(onDatasetsChanged);
  onChanged.current = onDatasetsChanged;
  const loadList = useCallback(
    (layerText: string) =>
      track(async (live) => {
        const r = await call('list_catalog_datasets', { limit: 200, layer: layerFilter(layerText) });
        if (!r.ok) return { value: null, error: r.error };
        const rows = readDatasets(r.value);
        if (live()) onChanged.current?.();
        return { value: rows, error: null };
      }),
    [call, track],
  );
  useEffect(() => void loadList(filter), [loadList, filter]);
  const s = loadState(c);
  return { list: { loading: s.loading, error: s.error, rows: s.value }, reloadList: () => void loadList(filter) };
}

export function useDatasetDetail(selected: string | null) {
  const { call } = useCatalogCall();
  const workspaceId = useOptionalWorkspaceId();
  const [detail, setDetail] = useState<{ loading: boolean; error: string | null; value: DatasetDetailAnswer | null }>({ loading: false, error: null, value: null });
  const [events, setEvents] = useState<{ id: string | null; loading: boolean; rows: LineageEvent[] }>({ id: null, loading: false, rows: [] });
  // Only the newest selection's answers reach the panel: a slow read of the row clicked before must not
  // show its detail under the row clicked after.
  const { track, cancel } = useCommand<void>();
  const loadDetail = useCallback(
    (id: string) =>
      track(async (live) => {
        // A reload of the same dataset keeps its detail (and the forms in it) on screen.
        setDetail((s) => ({ loading: true, error: null, value: s.value?.dataset?.datasetId === id ? s.value : null }));
        setEvents((s) => ({ id, loading: true, rows: s.id === id ? s.rows : [] }));
        const [d, ev] = await Promise.all([
          call<DatasetDetailAnswer | null>('get_catalog_dataset_detail', { datasetId: id }),
          call<LineageEvent[]>('list_column_lineage_events', { datasetId: id, columnName: null, limit: 100 }),
        ]);
        const rows = ev.ok && Array.isArray(ev.value) ? ev.value : [];
        if (live()) {
          setDetail(d.ok ? { loading: false, error: null, value: d.value ?? null } : { loading: false, error: d.error, value: null });
          setEvents({ id, loading: false, rows });
        }
        if (ev.ok) {
          // The lineage index is remembered for later questions; losing it only costs a re-read.
          const context = { datasetId: id, edgeCount: rows.length, edgeKinds: edgeKinds(rows), indexedAt: new Date().toISOString() };
          call('upsert_workspace_memory_fact', memoryFactArgs(workspaceId, 'lineage_graph_index', id, `edge_count=${rows.length}`, 'catalog.lineage_graph_v1', context)).then(
            (m) => !m.ok && console.warn('[catalog] lineage index fact not saved:', m.error),
          );
        }
      }),
    [call, workspaceId, track],
  );
  useEffect(() => {
    if (selected) void loadDetail(selected);
    else {
      cancel();
      setDetail({ loading: false, error: null, value: null });
      setEvents({ id: null, loading: false, rows: [] });
    }
  }, [selected, loadDetail, cancel]);
  return { detail, events, loadDetail };
}

/** The toolbar's connection test: the engine and its capabilities, or why it failed. */
export function useConnectionProbe() {
  const { call } = useCatalogCall();
  const [probe, setProbe] = useState<Probe>(null);
  const testConnection = async () => {
    const r = await call('probe_connector_capabilities', {}, 'probe');
    setProbe(r.ok ? { ok: true, value: r.value } : { ok: false, value: r.error });
  };
  return { probe, testConnection };
}
