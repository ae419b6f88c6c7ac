// The Snapshot lab's state: the asset id, its listed versions, a diff of two
// of them and a bounded read, one action at a time.
import { useState } from 'react';
import { diffCounts, peekRowLimit, type EngineSnapshot } from '../catalogLogic';
import { useCatalogCall } from '../widgets';

export type SnapshotAction = 'list' | 'diff' | 'peek';

export function useSnapshotLab() {
  const { call, trace } = useCatalogCall();
  const [assetId, setAssetId] = useState('');
  const [listed, setListed] = useState<{ assetId: string; rows: EngineSnapshot[] } | null>(null);
  const [busy, setBusy] = useState<SnapshotAction | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [from, setFrom] = useState('');
  const [to, setTo] = useState('');
  const [diff, setDiff] = useState<unknown>(null);
  const [peekSnapshot, setPeekSnapshot] = useState('');
  const [rowLimit, setRowLimit] = useState('200');
  const [peek, setPeek] = useState<{ row_count: number; columns: string[] } | null>(null);
  const id = assetId.trim();

  // A new action starts without the last one's failure, so a stale error never sits over a good answer.
  const start = (action: SnapshotAction) => {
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
  return {
    id,
    assetId,
    setAssetId,
    listed,
    busy,
    failure,
    clearFailure: () => setFailure(null),
    diffForm: { from, setFrom, to, setTo, diff, runDiff },
    peekForm: { peekSnapshot, setPeekSnapshot, rowLimit, setRowLimit, peek, runPeek },
    list,
  };
}

export type SnapshotLab = ReturnType<typeof useSnapshotLab>;
