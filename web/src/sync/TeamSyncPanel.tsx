import { Box, Button, Chip, Stack, Table, TableBody, TableCell, TableContainer, TableHead, TableRow, TextField, Typography } from '@mui/material';
import { lastSyncLine, remoteBranch, SYNC_LOCAL_CAPTION, SYNC_RESOLUTIONS, syncBadge, syncTime } from './syncLogic';
import type { SyncState } from './useSyncState';

export function TeamSyncPanel(props: { sync: SyncState }) {
  const s = props.sync;
  const badge = syncBadge(s.status?.status);
  const noOrigin = s.busy || !s.origin;
  const n = (v: number | undefined) => String(v ?? 0);
  return (
    <Box data-testid="team-sync-panel">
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

      <Typography variant="subtitle2" sx={{ mb: 0.5 }}>
        Conflicts
      </Typography>
      {s.conflicts.length === 0 ? (
        <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
          No conflicts. Deterministic field-level merges have already been applied.
        </Typography>
      ) : (
        <TableContainer sx={{ maxHeight: 260, mb: 2 }} data-testid="sync-conflicts">
          <Table size="small" stickyHeader>
            <TableHead>
              <TableRow>
                <TableCell>Entity</TableCell>
                <TableCell>Local</TableCell>
                <TableCell>Remote</TableCell>
                <TableCell>Status</TableCell>
                <TableCell>Actions</TableCell>
              </TableRow>
            </TableHead>
            <TableBody>
              {s.conflicts.map((c) => (
                <TableRow key={c.conflict_id} data-conflict-id={c.conflict_id}>
                  <TableCell sx={{ wordBreak: 'break-all' }}>{`${c.entity_type ?? ''}:${c.entity_id ?? ''}`}</TableCell>
                  <TableCell>{String(c.local_version ?? '')}</TableCell>
                  <TableCell>{String(c.remote_version ?? '')}</TableCell>
                  <TableCell>{c.resolution || 'open'}</TableCell>
                  <TableCell>
                    <Stack direction="row" spacing={0.5} useFlexGap sx={{ flexWrap: 'wrap' }}>
                      {SYNC_RESOLUTIONS.map((r) => (
                        <Button key={r.value} size="small" disabled={s.busy} onClick={() => void s.resolveConflict(c.conflict_id, r.value)}>
                          {r.label}
                        </Button>
                      ))}
                    </Stack>
                  </TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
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
          <Table size="small" stickyHeader>
            <TableHead>
              <TableRow>
                <TableCell>Action</TableCell>
                <TableCell>Actor</TableCell>
                <TableCell>When</TableCell>
              </TableRow>
            </TableHead>
            <TableBody>
              {s.audit.map((a) => (
                <TableRow key={String(a.id)}>
                  <TableCell>{a.action ?? ''}</TableCell>
                  <TableCell>{a.actor ?? ''}</TableCell>
                  <TableCell>{syncTime(a.created_at)}</TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
        </TableContainer>
      )}
    </Box>
  );
}
