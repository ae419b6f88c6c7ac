// The Lakehouse panel's state: the workspace's catalog configurations, the
// one being edited or deleted, and the calls that change them.
import { useCallback, useEffect, useState } from 'react';
import { errorText, getActiveWorkspaceId, invoke } from '../lib/bridge';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import { useCommand } from '../lib/useCommand';
import { parseCatalogRows, upsertArgs, type CatalogConfigRow, type CatalogEditor } from './lakehouseLogic';

export function useLakehouse() {
  const identityWorkspace = useOptionalWorkspaceId();
  const [workspaceId, setWorkspaceId] = useState<string | null>(identityWorkspace);
  const [rows, setRows] = useState<CatalogConfigRow[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editor, setEditor] = useState<CatalogEditor | null>(null);
  const [deleting, setDeleting] = useState<CatalogConfigRow | null>(null);
  const work = useCommand<void>();
  const { alive } = work;

  // Entries live in the workspace the user works in; the core is asked when the page does not know it yet.
  useEffect(() => {
    if (identityWorkspace) return setWorkspaceId(identityWorkspace);
    void getActiveWorkspaceId().then((ws) => alive.current && setWorkspaceId(ws ?? 'default'));
  }, [identityWorkspace, alive]);

  const reload = useCallback(
    async (ws: string) => {
      try {
        const answer = await invoke<unknown>('list_lakehouse_catalog_configs', { workspaceId: ws });
        if (alive.current) setRows(parseCatalogRows(answer));
      } catch (e) {
        if (!alive.current) return;
        setRows([]);
        setError(errorText(e));
      }
    },
    [alive],
  );
  useEffect(() => {
    if (workspaceId) void reload(workspaceId);
  }, [workspaceId, reload]);

  const save = async () => {
    if (!editor || !workspaceId) return;
    await work.track(async (live) => {
      try {
        await invoke('upsert_lakehouse_catalog_config', upsertArgs(editor, workspaceId));
        if (!live()) return;
        setError(null);
        setEditor(null);
        await reload(workspaceId);
      } catch (e) {
        if (live()) setError(errorText(e));
      }
    });
  };

  const remove = async () => {
    if (!deleting || !workspaceId) return;
    await work.track(async (live) => {
      try {
        await invoke('delete_lakehouse_catalog_config', { workspaceId: deleting.workspace_id, name: deleting.name });
        if (!live()) return;
        setError(null);
        setDeleting(null);
        await reload(workspaceId);
      } catch (e) {
        if (live()) setError(errorText(e));
      }
    });
  };

  return { rows, error, editor, setEditor, deleting, setDeleting, busy: work.pending, save, remove };
}
