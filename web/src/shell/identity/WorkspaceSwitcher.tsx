import { useState } from 'react';
import {
  Alert,
  Box,
  Button,
  ButtonBase,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  Divider,
  ListItemIcon,
  ListItemText,
  Menu,
  MenuItem,
  TextField,
  Typography,
} from '@mui/material';
import CheckOutlined from '@mui/icons-material/CheckOutlined';
import { ChevronsUpDown } from 'lucide-react';
import { errorText, invoke } from '../../lib/bridge';
import { useIdentity } from '../../lib/identity/IdentityProvider';
import { workspaceInitials, type UserIdentity, type Workspace } from '../../lib/identity/names';

const DEFAULT_BADGE = '#3b82f6';

/** The left end of the top bar: which workspace is active, and the ways to change it. */
export function WorkspaceSwitcher() {
  const id = useIdentity();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [dialog, setDialog] = useState<'new' | 'rename' | 'delete' | 'profile' | null>(null);
  const ws = id.activeWorkspace;
  const initials = workspaceInitials(id.identity, ws);

  const choose = async (workspaceId: string) => {
    setAnchor(null);
    if (workspaceId === id.activeWorkspaceId) return;
    try {
      await id.setActiveWorkspace(workspaceId);
    } catch (e) {
      console.warn('[workspace] switch failed', e);
    }
  };

  return (
    <>
      <WorkspaceChip ws={ws} initials={initials} onOpen={setAnchor} />
      <Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)} slotProps={{ paper: { sx: { minWidth: 260 } } }}>
        <Typography variant="overline" sx={{ px: 2, color: 'text.secondary' }}>
          Workspaces
        </Typography>
        {id.workspaces.map((w) => (
          <MenuItem key={w.workspace_id} onClick={() => void choose(w.workspace_id)}>
            <ListItemText primary={w.name} secondary={w.environment_label || undefined} />
            {w.workspace_id === id.activeWorkspaceId && (
              <ListItemIcon sx={{ justifyContent: 'flex-end' }}>
                <CheckOutlined fontSize="small" />
              </ListItemIcon>
            )}
          </MenuItem>
        ))}
        <Divider />
        <MenuItem onClick={() => (setAnchor(null), setDialog('new'))}>New workspace…</MenuItem>
        <MenuItem disabled={!ws} onClick={() => (setAnchor(null), setDialog('rename'))}>
          Rename current workspace…
        </MenuItem>
        <MenuItem disabled={id.workspaces.length <= 1} onClick={() => (setAnchor(null), setDialog('delete'))}>
          <ListItemText
            primary="Delete current workspace"
            secondary={id.workspaces.length <= 1 ? 'At least one workspace is required' : undefined}
          />
        </MenuItem>
        <Divider />
        <MenuItem onClick={() => (setAnchor(null), setDialog('profile'))}>
          <ListItemText
            primary={id.identity?.display_name || 'Set your name'}
            secondary={id.identity?.email || 'Used for audit & attribution'}
          />
        </MenuItem>
      </Menu>
      {dialog === 'new' && <WorkspaceDialog kind="new" onClose={() => setDialog(null)} />}
      {dialog === 'rename' && <WorkspaceDialog kind="rename" onClose={() => setDialog(null)} />}
      {dialog === 'delete' && <DeleteWorkspaceDialog onClose={() => setDialog(null)} />}
      {dialog === 'profile' && <ProfileDialog onClose={() => setDialog(null)} />}
    </>
  );
}

/** The active workspace's badge, name and environment, opening the menu. */
function WorkspaceChip(props: { ws: Workspace | null; initials: string; onOpen(el: HTMLElement): void }) {
  const { ws } = props;
  return (
    <ButtonBase
      aria-label="Switch workspace"
      data-korvu-drag-region="false"
      onClick={(e) => props.onOpen(e.currentTarget)}
      sx={{ gap: 1, px: 1, py: 0.5, borderRadius: 1.5, WebkitAppRegion: 'no-drag', '&:hover': { bgcolor: 'action.hover' } }}
    >
      <Box
        data-testid="workspace-initials"
        sx={{
          width: 18,
          height: 18,
          borderRadius: '50%',
          bgcolor: ws?.color_hex || DEFAULT_BADGE,
          color: '#fff',
          fontSize: 9,
          fontWeight: 700,
          display: 'grid',
          placeItems: 'center',
        }}
      >
        {props.initials}
      </Box>
      <Typography sx={{ fontWeight: 600, fontSize: '0.8125rem', maxWidth: 180 }} noWrap title={ws?.name ?? 'Workspace'}>
        {ws?.name ?? 'Workspace'}
      </Typography>
      {ws?.environment_label && (
        <Typography sx={{ fontSize: 10, fontWeight: 700, textTransform: 'uppercase', color: 'text.secondary' }}>
          {ws.environment_label}
        </Typography>
      )}
      <ChevronsUpDown size={14} strokeWidth={1.75} />
    </ButtonBase>
  );
}

function WorkspaceDialog(props: { kind: 'new' | 'rename'; onClose(): void }) {
  const id = useIdentity();
  const ws = id.activeWorkspace;
  const isNew = props.kind === 'new';
  const [name, setName] = useState(isNew ? '' : (ws?.name ?? ''));
  const [label, setLabel] = useState(isNew ? '' : (ws?.environment_label ?? ''));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async () => {
    setBusy(true);
    setError(null);
    const environmentLabel = label.trim() ? label.trim() : null;
    try {
      if (isNew) {
        const created = await invoke<{ workspace_id?: string } | null>('create_workspace', {
          name: name.trim(),
          colorHex: null,
          environmentLabel,
        });
        await id.refresh();
        if (created?.workspace_id) await id.setActiveWorkspace(created.workspace_id);
      } else if (ws) {
        await invoke('rename_workspace', {
          workspaceId: ws.workspace_id,
          name: name.trim(),
          colorHex: ws.color_hex ?? null,
          environmentLabel,
        });
        await id.refresh();
      }
      props.onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };

  return (
    <Dialog open onClose={() => !busy && props.onClose()} fullWidth maxWidth="xs">
      <DialogTitle>{isNew ? 'New workspace' : 'Rename workspace'}</DialogTitle>
      <DialogContent sx={{ display: 'grid', gap: 2, pt: '8px !important' }}>
        {error && <Alert severity="error">{error}</Alert>}
        <TextField
          label="Name"
          autoFocus
          value={name}
          placeholder={isNew ? 'e.g. Marketing analytics' : undefined}
          onChange={(e) => setName(e.target.value)}
        />
        <TextField
          label={isNew ? 'Environment label (optional)' : 'Environment label'}
          value={label}
          placeholder="dev • staging • prod"
          helperText={isNew ? 'Short tag shown next to the workspace name.' : undefined}
          onChange={(e) => setLabel(e.target.value)}
        />
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={busy}>
          Cancel
        </Button>
        <Button variant="contained" disabled={busy || !name.trim()} onClick={() => void submit()}>
          {isNew ? 'Create' : 'Save'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function DeleteWorkspaceDialog(props: { onClose(): void }) {
  const id = useIdentity();
  const ws = id.activeWorkspace;
  const [busy, setBusy] = useState(false);
  const remove = async () => {
    if (!ws) return props.onClose();
    setBusy(true);
    try {
      await invoke('delete_workspace', { workspaceId: ws.workspace_id });
      await id.refresh();
    } catch (e) {
      console.warn('[workspace] delete failed', e);
    }
    props.onClose();
  };
  return (
    <Dialog open onClose={() => !busy && props.onClose()} maxWidth="xs">
      <DialogTitle>Delete workspace?</DialogTitle>
      <DialogContent>
        <Typography>
          This removes “{ws?.name ?? ''}” and all saved connection profiles it owns. Secrets stored in the OS keychain for this
          workspace will also be purged.
        </Typography>
        <Typography variant="body2" sx={{ mt: 1, color: 'text.secondary' }}>
          This does not delete any data in your actual databases or warehouses.
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={busy}>
          Cancel
        </Button>
        <Button color="error" variant="contained" disabled={busy} onClick={() => void remove()}>
          Delete
        </Button>
      </DialogActions>
    </Dialog>
  );
}

export function ProfileDialog(props: { onClose(): void }) {
  const id = useIdentity();
  const [name, setName] = useState(id.identity?.display_name ?? '');
  const [email, setEmail] = useState(id.identity?.email ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer: UserIdentity | null = await id.updateIdentity(name.trim(), email.trim());
      void answer;
      props.onClose();
    } catch (e) {
      setError(errorText(e));
      setBusy(false);
    }
  };
  return (
    <Dialog open onClose={() => !busy && props.onClose()} fullWidth maxWidth="xs">
      <DialogTitle>Your profile</DialogTitle>
      <DialogContent sx={{ display: 'grid', gap: 2, pt: '8px !important' }}>
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          Stored locally on this machine. Used to attribute saved dashboards, approvals, and audit log entries so you can tell
          your work apart from teammates’ in exports.
        </Typography>
        {error && <Alert severity="error">{error}</Alert>}
        <TextField label="Display name" autoFocus value={name} placeholder="e.g. Ada Lovelace" onChange={(e) => setName(e.target.value)} />
        <TextField
          label="Email (optional)"
          type="email"
          value={email}
          placeholder="ada@example.com"
          onChange={(e) => setEmail(e.target.value)}
        />
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={busy}>
          Cancel
        </Button>
        <Button variant="contained" disabled={busy} onClick={() => void save()}>
          Save
        </Button>
      </DialogActions>
    </Dialog>
  );
}
