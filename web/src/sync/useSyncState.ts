// The team sync state the shell holds for the page's life: read once at start,
// re-read after every action, handed unchanged to the Team Sync panel.
import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke, isShell } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import { useCommand } from '../lib/useCommand';
import { EMPTY_SYNC, originInput, SYNC_FAILURES, SYNC_TOASTS, syncSnapshot, type SyncResolution, type SyncSnapshot } from './syncLogic';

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

/** The origin form and the last read of origin, status, conflicts and audit. */
function useSyncSnapshot() {
  const [remoteUrl, setRemoteUrl] = useState('');
  const [branch, setBranch] = useState('main');
  const [snap, setSnap] = useState<SyncSnapshot>(EMPTY_SYNC);
  const { track } = useCommand<void>();

  const reload = useCallback(
    () =>
      track(async (live) => {
        try {
          const [origin, status, conflicts, audit] = await Promise.all([
            invoke('get_sync_remote_origin'),
            invoke('get_sync_status_summary'),
            invoke('list_sync_conflicts', { limit: 100 }),
            invoke('list_sync_audit_log', { limit: 40 }),
          ]);
          if (!live()) return;
          const next = syncSnapshot(origin, status, conflicts, audit);
          setSnap(next);
          if (next.origin?.remote_url) setRemoteUrl(next.origin.remote_url);
          if (next.origin?.branch) setBranch(next.origin.branch);
        } catch {
          if (live()) setSnap(EMPTY_SYNC);
        }
      }),
    [track],
  );

  useEffect(() => {
    if (isShell()) void reload();
  }, [reload]);

  return { snap, setSnap, remoteUrl, setRemoteUrl, branch, setBranch, reload };
}

export function useSyncState(toast: PushToast): SyncState {
  const { snap, setSnap, remoteUrl, setRemoteUrl, branch, setBranch, reload } = useSyncSnapshot();
  // One action at a time: its toasts are the page's, its busy flag is this panel's.
  const action = useCommand<void>();
  const { track } = action;

  const configureOrigin = useCallback(async () => {
    if (!remoteUrl.trim()) {
      toast('Remote URL is required', 'warning');
      return;
    }
    await track(async () => {
      try {
        await invoke('upsert_sync_remote_origin', { input: originInput(remoteUrl, branch) });
        await reload();
        toast('Sync origin configured', 'success');
      } catch (e) {
        toast(`Failed to configure sync origin: ${errorText(e)}`, 'error');
      }
    });
  }, [remoteUrl, branch, reload, toast, track]);

  const runSync = useCallback(
    async (kind: 'push' | 'pull') => {
      await track(async (live) => {
        try {
          const summary = await invoke(kind === 'push' ? 'push_sync_snapshot' : 'pull_sync_snapshot', { input: { actor: 'local_user' } });
          if (live()) setSnap((s) => ({ ...s, status: syncSnapshot(null, summary, [], []).status }));
          await reload();
          toast(SYNC_TOASTS[kind], 'success');
        } catch (e) {
          toast(`${SYNC_FAILURES[kind]}: ${errorText(e)}`, 'error');
        }
      });
    },
    [reload, toast, track, setSnap],
  );

  const resolveConflict = useCallback(
    async (conflictId: string, resolution: SyncResolution) => {
      await track(async () => {
        try {
          await invoke('resolve_sync_conflict', { input: { conflictId, resolution } });
          await reload();
          toast(`Conflict resolved: ${resolution}`, 'success');
        } catch (e) {
          toast(`Failed to resolve conflict: ${errorText(e)}`, 'error');
        }
      });
    },
    [reload, toast, track],
  );

  return { ...snap, remoteUrl, setRemoteUrl, branch, setBranch, busy: action.pending, configureOrigin, runSync, resolveConflict };
}
