// The team sync state the shell holds for the page's life: read once at start,
// re-read after every action, handed unchanged to the Team Sync panel.
import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke, isShell } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import { EMPTY_SYNC, originInput, SYNC_FAILURES, SYNC_TOASTS, syncSnapshot, type SyncResolution, type SyncSnapshot } from './syncLogic';
import { useAlive } from '../lib/useAlive';

export interface SyncState extends SyncSnapshot {
  remoteUrl: string;
  setRemoteUrl(v: string): void;
  branch: string;
  setBranch(v: string): void;
  busy: boolean;
  configureOrigin(): Promise<void>;
  runSync(action: 'push' | 'pull'): Promise<void>;
  resolveConflict(conflictId: string, resolution: SyncResolution): Promise<void>;
}

export function useSyncState(toast: PushToast): SyncState {
  const [remoteUrl, setRemoteUrl] = useState('');
  const [branch, setBranch] = useState('main');
  const [busy, setBusy] = useState(false);
  const [snap, setSnap] = useState<SyncSnapshot>(EMPTY_SYNC);
  const alive = useAlive();

  const reload = useCallback(async () => {
    try {
      const [origin, status, conflicts, audit] = await Promise.all([
        invoke('get_sync_remote_origin'),
        invoke('get_sync_status_summary'),
        invoke('list_sync_conflicts', { limit: 100 }),
        invoke('list_sync_audit_log', { limit: 40 }),
      ]);
      if (!alive.current) return;
      const next = syncSnapshot(origin, status, conflicts, audit);
      setSnap(next);
      if (next.origin?.remote_url) setRemoteUrl(next.origin.remote_url);
      if (next.origin?.branch) setBranch(next.origin.branch);
    } catch {
      if (alive.current) setSnap(EMPTY_SYNC);
    }
  }, []);

  useEffect(() => {
    if (isShell()) void reload();
  }, [reload]);

  const configureOrigin = useCallback(async () => {
    if (!remoteUrl.trim()) {
      toast('Remote URL is required', 'warning');
      return;
    }
    setBusy(true);
    try {
      await invoke('upsert_sync_remote_origin', { input: originInput(remoteUrl, branch) });
      await reload();
      toast('Sync origin configured', 'success');
    } catch (e) {
      toast(`Failed to configure sync origin: ${errorText(e)}`, 'error');
    } finally {
      if (alive.current) setBusy(false);
    }
  }, [remoteUrl, branch, reload, toast]);

  const runSync = useCallback(
    async (action: 'push' | 'pull') => {
      setBusy(true);
      try {
        const summary = await invoke(action === 'push' ? 'push_sync_snapshot' : 'pull_sync_snapshot', { input: { actor: 'local_user' } });
        if (alive.current) setSnap((s) => ({ ...s, status: syncSnapshot(null, summary, [], []).status }));
        await reload();
        toast(SYNC_TOASTS[action], 'success');
      } catch (e) {
        toast(`${SYNC_FAILURES[action]}: ${errorText(e)}`, 'error');
      } finally {
        if (alive.current) setBusy(false);
      }
    },
    [reload, toast],
  );

  const resolveConflict = useCallback(
    async (conflictId: string, resolution: SyncResolution) => {
      setBusy(true);
      try {
        await invoke('resolve_sync_conflict', { input: { conflictId, resolution } });
        await reload();
        toast(`Conflict resolved: ${resolution}`, 'success');
      } catch (e) {
        toast(`Failed to resolve conflict: ${errorText(e)}`, 'error');
      } finally {
        if (alive.current) setBusy(false);
      }
    },
    [reload, toast],
  );

  return { ...snap, remoteUrl, setRemoteUrl, branch, setBranch, busy, configureOrigin, runSync, resolveConflict };
}
