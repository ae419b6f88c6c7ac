// A read-only diff of two stored dashboard layout snapshots. The dashboards'
// "Snapshot diff" opens it too, optionally with the two snapshots chosen.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, MenuItem, TextField, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { diffLines } from './buildLogic';

interface LayoutSnapshot {
  snapshot_id: string;
  configuration?: string | null;
  created_at?: string;
}

export interface CompareSnapshotsDialogProps {
  open: boolean;
  onClose(): void;
  /** Snapshot ids to start from; the user may pick others. */
  beforeId?: string;
  afterId?: string;
}

const label = (s: LayoutSnapshot) => `${s.snapshot_id.slice(0, 10)}… · ${s.created_at ?? '—'}`;

/** The snapshot list, the two picks and their diff; opening the dialog starts over from the given ids. */
function useSnapshotCompare(props: CompareSnapshotsDialogProps) {
  const [list, setList] = useState<LayoutSnapshot[] | null>(null);
  const [before, setBefore] = useState(props.beforeId ?? '');
  const [after, setAfter] = useState(props.afterId ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [diff, setDiff] = useState<string | null>(null);

  const refresh = useCallback(async () => {
    try {
      const rows = await invoke<LayoutSnapshot[]>('list_layout_snapshots', { limit: 80 });
      setList(Array.isArray(rows) ? rows : []);
    } catch (e) {
      setList([]);
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    if (!props.open) return;
    setBefore(props.beforeId ?? '');
    setAfter(props.afterId ?? '');
    setDiff(null);
    setError(null);
    void refresh();
  }, [props.open, props.beforeId, props.afterId, refresh]);

  const compare = async () => {
    setError(null);
    setDiff(null);
    if (!before || !after || before === after) {
      setError('Pick two different snapshot ids.');
      return;
    }
    setBusy(true);
    try {
      const [a, b] = await Promise.all([
        invoke<LayoutSnapshot | null>('get_layout_snapshot', { snapshotId: before }),
        invoke<LayoutSnapshot | null>('get_layout_snapshot', { snapshotId: after }),
      ]);
      if (!a?.configuration || !b?.configuration) setError('One or both snapshots were not found.');
      else setDiff(diffLines(a.configuration, b.configuration).join('\n'));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return { list, before, setBefore, after, setAfter, busy, error, diff, refresh, compare };
}

export function CompareSnapshotsDialog(props: CompareSnapshotsDialogProps) {
  const { list, before, setBefore, after, setAfter, busy, error, diff, refresh, compare } = useSnapshotCompare(props);
  const select = (name: string, value: string, set: (v: string) => void) => (
    <TextField select size="small" label={name} value={value} onChange={(e) => set(e.target.value)} sx={{ flex: 1, minWidth: 0 }}>
      {(list ?? []).map((s) => (
        <MenuItem key={s.snapshot_id} value={s.snapshot_id}>
          {label(s)}
        </MenuItem>
      ))}
    </TextField>
  );

  return (
    <Dialog open={props.open} onClose={props.onClose} maxWidth="md" fullWidth aria-labelledby="compare-snapshots-title">
      <DialogTitle id="compare-snapshots-title">Compare layout snapshots</DialogTitle>
      <DialogContent dividers sx={{ display: 'grid', gap: 2 }}>
        <Typography variant="body2" color="text.secondary">
          Read-only diff of persisted <b>configuration</b> JSON between two immutable snapshots (M4.1 saved views / diff mode).
        </Typography>
        {error && (
          <Alert severity="error" sx={{ wordBreak: 'break-word' }}>
            {error}
          </Alert>
        )}
        {list !== null && list.length === 0 ? (
          <Typography variant="body2">No snapshots yet — approve a dashboard_spec proposal first.</Typography>
        ) : (
          <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'center' }}>
            {select('Before', before, setBefore)}
            {select('After', after, setAfter)}
            <Button variant="contained" onClick={compare} disabled={busy}>
              {busy ? 'Working…' : 'Diff'}
            </Button>
          </Box>
        )}
        {diff !== null && (
          <Box
            component="pre"
            data-testid="snapshot-diff"
            sx={{ m: 0, p: 1.5, maxHeight: 360, overflow: 'auto', bgcolor: 'action.hover', borderRadius: 1, fontSize: 12, fontFamily: 'ui-monospace, monospace' }}
          >
            {diff}
          </Box>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={() => void refresh()}>Refresh list</Button>
        <Button onClick={props.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}
