import { useCallback, useEffect, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Chip,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { KeyRound } from 'lucide-react';
import { errorText, getActiveWorkspaceId, invoke, isShell } from '../lib/bridge';
import {
  canRotate,
  canActivate,
  managerLastUsed,
  needsNoSecret,
  managerLocator,
  managerRowLine,
  plural,
  providerChip,
  sortManagerRows,
  type ActivationResult,
  type ConnectionProfileRow,
} from './sourcesLogic';
import { ConnectionDialog } from './ConnectionDialog';
import { ProviderMark } from './ProviderMark';

interface DependencyReport {
  profile_key?: string;
  workspace_id?: string;
  dataset_count: number;
  dependent_datasets: Array<{ layer?: string; name?: string; datasetId?: string }>;
}

export interface ConnectionManagerProps {
  open: boolean;
  onClose(): void;
  activeProfileKey: string | null;
  onActivated(result: ActivationResult, provider: string): void;
  /** Opens the connection dialog for a row; without it the manager opens the dialog itself. */
  onEdit?(row: ConnectionProfileRow): void;
  onAdd?(): void;
}

// Local folders need no secret: they are activated as they are.

function keyMarkText(row: ConnectionProfileRow): string {
  if (row.has_secret) return 'Credentials in OS keychain';
  return needsNoSecret(row.provider) ? 'A local folder needs no credentials' : 'No credentials stored — click Connect to enter them';
}

/**
 * The manager's state: the workspace's rows as last read, and switching,
 * renaming, rotating and the checked removal of one.
 */
function useConnectionManager(props: ConnectionManagerProps) {
  const { open } = props;
  const [rows, setRows] = useState<ConnectionProfileRow[]>([]);
  const [workspaceId, setWorkspaceId] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [activating, setActivating] = useState<string | null>(null);
  const [rowError, setRowError] = useState<{ key: string; text: string } | null>(null);
  const [rotation, setRotation] = useState<{ key: string; ok: boolean; text: string } | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [editRow, setEditRow] = useState<ConnectionProfileRow | null>(null);
  const [removal, setRemoval] = useState<Removal | null>(null);

  // The general error is cleared by the user or by the next opening, not by a reload:
  // a reload follows most failures and must not hide them.
  const load = useCallback(async () => {
    if (!isShell()) {
      setRows([]);
      return;
    }
    setLoading(true);
    try {
      const ws = await getActiveWorkspaceId();
      setWorkspaceId(ws);
      const list = await invoke<ConnectionProfileRow[] | null>('list_connection_profiles', { workspaceId: ws });
      setRows(Array.isArray(list) ? list : []);
    } catch (e) {
      setRows([]);
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (!open) {
      setRowError(null);
      setRotation(null);
      setEditing(null);
      setRemoval(null);
      setError(null);
      return;
    }
    void load();
  }, [open, load]);

  const edit = (row: ConnectionProfileRow) => {
    if (props.onEdit) props.onEdit(row);
    else setEditRow(row);
    props.onClose();
  };

  const setActive = async (row: ConnectionProfileRow) => {
    if (!row.has_secret && !needsNoSecret(row.provider)) {
      // Without a stored secret there is nothing to connect with; the dialog asks for it.
      edit(row);
      return;
    }
    setActivating(row.profile_key);
    setRowError(null);
    try {
      const result = await invoke<ActivationResult>('activate_profile', { profileKey: row.profile_key });
      props.onActivated(result, row.provider);
      props.onClose();
    } catch (e) {
      setRowError({ key: row.profile_key, text: errorText(e) });
    } finally {
      setActivating(null);
    }
  };

  const { saveLabel, rotate } = renameAndRotate(editing, setEditing, setRotation, setError, load);
  const { askRemove, confirmRemove } = removalActions(workspaceId, removal, setRemoval, setError, load);
  return {
    rows, loading, error, setError, load,
    activating, rowError, rotation, editing, setEditing, editRow, setEditRow, removal, setRemoval,
    edit, setActive, saveLabel, rotate, askRemove, confirmRemove,
  };
}

/** Renaming re-registers the row under its new label; rotating re-detects the machine's credentials into the keychain. */
function renameAndRotate(
  editing: Editing | null,
  setEditing: (e: Editing | null) => void,
  setRotation: (r: { key: string; ok: boolean; text: string }) => void,
  setError: (text: string | null) => void,
  load: () => Promise<void>,
) {
  const saveLabel = async (row: ConnectionProfileRow) => {
    if (!editing) return;
    const text = editing.text.trim();
    if (!text || text === row.label) {
      setEditing(null);
      return;
    }
    setEditing({ ...editing, saving: true });
    try {
      await invoke('register_connection_profile', {
        workspaceId: row.workspace_id ?? null,
        profileKey: row.profile_key,
        label: text,
        provider: row.provider,
        publicConfigJson: row.public_config_json ?? '{}',
        hasSecret: row.has_secret,
      });
      setEditing(null);
      await load();
    } catch (e) {
      setError(errorText(e));
      setEditing(null);
    }
  };

  const rotate = async (row: ConnectionProfileRow) => {
    try {
      const ok = await invoke<boolean>('apply_detected_credentials', { profileKey: row.profile_key, connectorId: row.provider });
      // A row that had no secret has one now; activation reads the store only for rows that say so.
      if (ok === true && !row.has_secret) {
        await invoke('register_connection_profile', {
          workspaceId: row.workspace_id ?? null,
          profileKey: row.profile_key,
          label: row.label,
          provider: row.provider,
          publicConfigJson: row.public_config_json ?? '{}',
          hasSecret: true,
        });
      }
      setRotation({
        key: row.profile_key,
        ok: ok === true,
        text: ok ? 'Credentials refreshed from system and saved to keychain.' : 'No system credentials detected for this provider.',
      });
    } catch (e) {
      setRotation({ key: row.profile_key, ok: false, text: errorText(e) });
    }
    await load();
  };

  return { saveLabel, rotate };
}

type Editing = { key: string; text: string; saving: boolean };
type Removal = { row: ConnectionProfileRow; report: DependencyReport | null; loading: boolean; deleting: boolean };
type Manager = ReturnType<typeof useConnectionManager>;

/** Removal asks the core what depends on the row first, then removes it (with its datasets when there are any). */
function removalActions(
  workspaceId: string | null,
  removal: Removal | null,
  setRemoval: (update: Removal | null | ((m: Removal | null) => Removal | null)) => void,
  setError: (text: string | null) => void,
  load: () => Promise<void>,
) {
  const askRemove = async (row: ConnectionProfileRow) => {
    setRemoval({ row, report: null, loading: true, deleting: false });
    let report: DependencyReport = { dataset_count: 0, dependent_datasets: [] };
    try {
      const r = await invoke<DependencyReport>('connection_dependencies', { workspaceId, profileKey: row.profile_key });
      if (r) report = { dataset_count: r.dataset_count ?? 0, dependent_datasets: r.dependent_datasets ?? [] };
    } catch (e) {
      setError(errorText(e));
    }
    setRemoval((m) => (m && m.row.profile_key === row.profile_key ? { ...m, report, loading: false } : m));
  };

  const confirmRemove = async () => {
    if (!removal) return;
    const count = removal.report?.dataset_count ?? 0;
    setRemoval({ ...removal, deleting: true });
    try {
      await invoke('connection_delete_safe', { workspaceId, profileKey: removal.row.profile_key, mode: count > 0 ? 'cascade' : 'block' });
      setRemoval(null);
      await load();
    } catch (e) {
      // The core may have removed the row before failing (for example on the
      // keychain step), so the list is read again rather than trusted.
      setError(errorText(e));
      setRemoval(null);
      await load();
    }
  };

  return { askRemove, confirmRemove };
}

/** Every saved connection of the active workspace, with switch, rename, rotate and a checked removal. */
export function ConnectionManager(props: ConnectionManagerProps) {
  const { open, activeProfileKey } = props;
  const m = useConnectionManager(props);
  const { rows, loading, error, rotation, editRow, setEditRow } = m;
  const ordered = sortManagerRows(rows, activeProfileKey);
  const now = Date.now();

  return (
    <>
      <Dialog open={open} onClose={props.onClose} fullWidth maxWidth="md" aria-label="Connection Manager">
        <DialogTitle>
          Connection Manager
          <Typography variant="body2" color="text.secondary">
            {plural(rows.length, 'saved connection')} · Secrets stored in OS keychain
          </Typography>
        </DialogTitle>
        <DialogContent>
          <Button size="small" onClick={() => void m.load()} disabled={loading}>
            {loading ? <CircularProgress size={14} /> : 'Refresh'}
          </Button>
          {error && (
            <Alert severity="error" onClose={() => m.setError(null)} sx={{ my: 1 }}>
              {error}
            </Alert>
          )}
          {rotation && (
            <Alert severity={rotation.ok ? 'success' : 'warning'} sx={{ my: 1 }}>
              {rotation.text}
            </Alert>
          )}
          {ordered.length === 0 ? (
            <Box sx={{ py: 3 }}>
              <Typography>{loading ? 'Loading connections…' : 'No connections saved yet.'}</Typography>
              {!loading && props.onAdd && <Button onClick={props.onAdd}>Add your first connection</Button>}
            </Box>
          ) : (
            ordered.map((row) => (
              <ManagerRow
                key={row.profile_key}
                row={row}
                isActive={row.profile_key === activeProfileKey}
                now={now}
                m={m}
              />
            ))
          )}
        </DialogContent>
        <DialogActions>
          {props.onAdd && <Button onClick={props.onAdd}>Add connection</Button>}
          <Button variant="contained" onClick={props.onClose}>
            Done
          </Button>
        </DialogActions>
      </Dialog>
      <ConnectionDialog
        open={editRow !== null}
        profile={editRow}
        onClose={() => setEditRow(null)}
        onConnected={(r) => props.onActivated({ profileKey: r.profileKey, label: r.label, engineKind: r.provider, tables: r.tables }, r.provider)}
      />
      <RemovalDialog m={m} />
    </>
  );
}

function ManagerRow(props: { row: ConnectionProfileRow; isActive: boolean; now: number; m: Manager }) {
  const { row, isActive, now, m } = props;
  const { editing, activating, rowError, rotation } = m;
  const chip = providerChip(row.provider, 'manager');
  return (
    <Box data-manager-row={row.profile_key} sx={{ py: 1, borderBottom: 1, borderColor: 'divider' }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
        <ProviderMark provider={row.provider} size={32} />
        {editing?.key === row.profile_key ? (
          <TextField
            size="small"
            autoFocus
            value={editing.text}
            disabled={editing.saving}
            onChange={(e) => m.setEditing({ ...editing, text: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void m.saveLabel(row);
              if (e.key === 'Escape') {
                // Escape cancels the rename only; the manager stays open.
                e.stopPropagation();
                m.setEditing(null);
              }
            }}
          />
        ) : (
          <Typography sx={{ fontWeight: 600 }}>{row.label}</Typography>
        )}
        <Chip size="small" label={chip.label} color={chip.colour} />
        {isActive && <Chip size="small" color="primary" label="ACTIVE" />}
        <Tooltip title={keyMarkText(row)}>
          <Box
            component="span"
            data-testid="key-mark"
            data-has-secret={row.has_secret ? 'true' : 'false'}
            aria-label={keyMarkText(row)}
            sx={{ display: 'inline-flex', color: row.has_secret ? 'success.main' : 'text.disabled' }}
          >
            <KeyRound size={14} aria-hidden />
          </Box>
        </Tooltip>
        <Box sx={{ flex: 1 }} />
        <Tooltip title={isActive ? 'Already active' : canActivate(row) ? 'Set as active connection' : 'Enter credentials and connect'}>
          <span>
            <Button size="small" disabled={isActive || activating !== null} onClick={() => void m.setActive(row)}>
              {activating === row.profile_key ? <CircularProgress size={14} /> : 'Connect'}
            </Button>
          </span>
        </Tooltip>
        <Button size="small" aria-label="Rename" onClick={() => m.setEditing({ key: row.profile_key, text: row.label, saving: false })}>
          Rename
        </Button>
        {!needsNoSecret(row.provider) && (
          <Button size="small" aria-label="Edit connection settings & credentials" onClick={() => m.edit(row)}>
            Edit
          </Button>
        )}
        {canRotate(row.provider) && (
          <Button size="small" title="Rotate — re-detect system credentials and update keychain" onClick={() => void m.rotate(row)}>
            Rotate
          </Button>
        )}
        <Button size="small" color="error" aria-label="Remove connection" onClick={() => void m.askRemove(row)}>
          Remove
        </Button>
      </Stack>
      <Typography variant="body2" color="text.secondary">
        {managerRowLine(managerLocator(row), managerLastUsed(row.last_used_at, now))}
      </Typography>
      {rowError?.key === row.profile_key && <Alert severity="error">{rowError.text}</Alert>}
      {rotation?.key === row.profile_key && <Typography variant="caption">{rotation.text}</Typography>}
    </Box>
  );
}

function RemovalDialog({ m }: { m: Manager }) {
  const { removal } = m;
  const count = removal?.report?.dataset_count ?? 0;
  return (
    <Dialog open={removal !== null} onClose={() => (removal?.deleting ? undefined : m.setRemoval(null))}>
      <DialogTitle>Remove this connection?</DialogTitle>
      <DialogContent>
        {removal?.loading ? (
          <Typography>Checking what depends on this connection…</Typography>
        ) : count === 0 ? (
          <>
            <Typography>
              This removes {removal?.row.label} from your workspace and deletes the associated secret from your OS keychain.
            </Typography>
            <Typography color="text.secondary">No catalog datasets depend on it. The underlying data source is not affected.</Typography>
          </>
        ) : (
          <Alert severity="warning">
            <b>{count}</b>
            {count === 1 ? ' catalog dataset' : ' catalog datasets'} will be orphaned if you remove this connection. Choose{' '}
            <b>Delete connection + datasets</b> to remove both, or cancel and migrate the datasets first.
            {removal?.report?.dependent_datasets.map((d) => (
              <Typography key={d.datasetId} variant="body2">
                {d.layer} · {d.name} · {d.datasetId}
              </Typography>
            ))}
          </Alert>
        )}
      </DialogContent>
      <DialogActions>
        <Button disabled={removal?.deleting} onClick={() => m.setRemoval(null)}>
          Cancel
        </Button>
        <Button color="error" variant="contained" disabled={removal?.loading || removal?.deleting} onClick={() => void m.confirmRemove()}>
          {count === 0 ? 'Remove' : `Delete connection + ${count} ${count === 1 ? 'dataset' : 'datasets'}`}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
