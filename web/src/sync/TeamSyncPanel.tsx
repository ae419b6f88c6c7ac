import { Box, Button, Chip, Stack, TableContainer, TextField, Typography } from '@mui/material';
import { DataTable, type DataColumn } from '../components/DataTable';
import { lastSyncLine, remoteBranch, SYNC_LOCAL_CAPTION, SYNC_RESOLUTIONS, syncBadge, syncTime } from './syncLogic';
import type { SyncState } from './useSyncState';

type Conflict = SyncState['conflicts'][number];
type AuditEntry = SyncState['audit'][number];

const AUDIT_COLUMNS: DataColumn<AuditEntry>[] = [
  { key: 'action', header: 'Action', cell: (a) => a.action ?? '' },
  { key: 'actor', header: 'Actor', cell: (a) => a.actor ?? '' },
  { key: 'when', header: 'When', cell: (a) => syncTime(a.created_at) },
];

export function TeamSyncPanel(props: { sync: SyncState }) {
  const s = props.sync;
  return (
    <Box data-testid="team-sync-panel">
      <SyncOrigin sync={s} />

      <Typography variant="subtitle2" sx={{ mb: 0.5 }}>
        Conflicts
      </Typography>
      {s.conflicts.length === 0 ? (
        <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
          No conflicts. Deterministic field-level merges have already been applied.
        </Typography>
      ) : (
        <TableContainer sx={{ maxHeight: 260, mb: 2 }} data-testid="sync-conflicts">
          <ConflictTable sync={s} />
        </TableContainer>
      )}

      <Typography variant="subtitle2" sx={{ mb: 0.5 }}>
        Sync audit
      </Typography>
      {s.audit.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          No sync audit entries yet.
        </Typography>
      ) : (
        <TableContainer sx={{ maxHeight: 240 }} data-testid="sync-audit">
          <DataTable stickyHeader columns={AUDIT_COLUMNS} rows={s.audit} rowKey={(a) => String(a.id)} />
        </TableContainer>
      )}
    </Box>
  );
}

function SyncOrigin({ sync: s }: { sync: SyncState }) {
  const badge = syncBadge(s.status?.status);
  const noOrigin = s.busy || !s.origin;
  const n = (v: number | undefined) => String(v ?? 0);
  return (
    <>
      <Stack direction="row" spacing={2} sx={{ alignItems: 'flex-start', justifyContent: 'space-between', mb: 1.5 }}>
        <Box sx={{ minWidth: 0 }}>
          <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
            Team Sync
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Remote origin, push/pull, conflict resolution, and immutable audit trail
          </Typography>
        </Box>
        <Chip data-testid="sync-badge" size="small" color={badge.color} label={`Sync: ${badge.label}`} />
      </Stack>
      <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mb: 1.5 }} data-testid="sync-local-caption">
        {SYNC_LOCAL_CAPTION}
      </Typography>
      <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center', mb: 1.5 }}>
        <TextField
          size="small"
          label="Remote URL"
          placeholder="https://git.example.com/team/catalog.git"
          value={s.remoteUrl}
          onChange={(e) => s.setRemoteUrl(e.target.value)}
          sx={{ flex: '1 1 280px' }}
        />
        <TextField size="small" label="Branch" value={s.branch} onChange={(e) => s.setBranch(e.target.value)} sx={{ width: 140 }} />
        <Button variant="outlined" disabled={s.busy} onClick={() => void s.configureOrigin()}>
          Save origin
        </Button>
        <Button variant="outlined" disabled={noOrigin} onClick={() => void s.runSync('pull')}>
          Pull
        </Button>
        <Button variant="contained" disabled={noOrigin} onClick={() => void s.runSync('push')}>
          Push
        </Button>
      </Stack>
      <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', mb: 1 }} data-testid="sync-chips">
        <Chip size="small" variant="outlined" label={`Remote branch: ${remoteBranch(s.status, s.origin)}`} />
        <Chip size="small" variant="outlined" label={`Remote version: ${n(s.status?.remote_version)}`} />
        <Chip size="small" variant="outlined" label={`Ahead: ${n(s.status?.ahead_count)}`} />
        <Chip size="small" variant="outlined" label={`Behind: ${n(s.status?.behind_count)}`} />
        <Chip size="small" variant="outlined" label={`Conflicts: ${n(s.status?.conflict_count)}`} />
      </Stack>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        {lastSyncLine(s.status)}
      </Typography>
    </>
  );
}

function ConflictTable({ sync: s }: { sync: SyncState }) {
  const columns: DataColumn<Conflict>[] = [
    // The entity cell breaks anywhere; its header keeps the plain look.
    { key: 'entity', header: 'Entity', cell: (c) => `${c.entity_type ?? ''}:${c.entity_id ?? ''}`, sx: { wordBreak: 'break-all' } },
    { key: 'local', header: 'Local', cell: (c) => String(c.local_version ?? '') },
    { key: 'remote', header: 'Remote', cell: (c) => String(c.remote_version ?? '') },
    { key: 'status', header: 'Status', cell: (c) => c.resolution || 'open' },
    {
      key: 'actions',
      header: 'Actions',
      cell: (c) => (
        <Stack direction="row" spacing={0.5} useFlexGap sx={{ flexWrap: 'wrap' }}>
          {SYNC_RESOLUTIONS.map((r) => (
            <Button key={r.value} size="small" disabled={s.busy} onClick={() => void s.resolveConflict(c.conflict_id, r.value)}>
              {r.label}
            </Button>
          ))}
        </Stack>
      ),
    },
  ];
  return (
    <DataTable
      stickyHeader
      columns={columns}
      rows={s.conflicts}
      rowKey={(c) => c.conflict_id}
      rowProps={(c) => ({ 'data-conflict-id': c.conflict_id })}
    />
  );
}
