// SQL threshold monitors: the list with its switches, a run of all of them,
// the unacknowledged alerts and the new-monitor dialog.
import { useCallback, useEffect, useState } from 'react';
import {
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  MenuItem,
  Stack,
  Switch,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { Trash2 } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import type { Severity } from '../lib/toastQueue';
import { StoredName } from '../components/StoredName';
import {
  CONDITIONS,
  NEW_MONITOR_FORM,
  conditionLabel,
  localDateTime,
  monitorFromForm,
  newMonitorId,
  runAllText,
  viewAlertsLabel,
  type Condition,
  type MonitorForm,
} from './monitorLogic';

type Toast = (text: string, severity?: Severity) => void;

interface MonitorSpec {
  monitor_id: string;
  name: string;
  query_sql: string;
  condition: string;
  threshold: number;
  enabled: number;
  last_fired_at?: string | null;
}

interface AlertEvent {
  alert_id: string;
  monitor_id: string;
  fired_at?: string;
  value: number | null;
  message?: string;
  acknowledged: number;
}

function NewMonitorDialog(p: { open: boolean; form: MonitorForm; onForm(f: MonitorForm): void; onClose(): void; onSaved(): void; toast: Toast }) {
  const [saving, setSaving] = useState(false);
  const f = p.form;
  const save = async () => {
    const built = monitorFromForm(f, newMonitorId(Date.now()));
    if (!built.ok) {
      p.toast(built.warning, 'warning');
      return;
    }
    setSaving(true);
    try {
      await invoke('upsert_monitor_spec', built.args);
      p.toast('Monitor saved', 'success');
      p.onSaved();
      p.onClose();
    } catch (e) {
      p.toast(`Failed to save monitor: ${errorText(e)}`, 'error');
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog open={p.open} onClose={p.onClose} fullWidth maxWidth="sm" aria-labelledby="new-monitor-title">
      <DialogTitle id="new-monitor-title">New monitor</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          <TextField
            required
            label="Monitor name"
            placeholder="e.g. Daily active users drop > 15%"
            value={f.name}
            onChange={(e) => p.onForm({ ...f, name: e.target.value })}
          />
          <TextField
            label="SQL query (must return a single scalar value)"
            placeholder="SELECT COUNT(*) FROM orders WHERE created_at > date('now', '-1 day')"
            value={f.sql}
            multiline
            minRows={3}
            onChange={(e) => p.onForm({ ...f, sql: e.target.value })}
            slotProps={{ htmlInput: { style: { fontFamily: 'monospace' } } }}
          />
          <Stack direction="row" spacing={2}>
            <TextField select label="Condition" value={f.condition} onChange={(e) => p.onForm({ ...f, condition: e.target.value as Condition })} sx={{ flex: 2 }}>
              {CONDITIONS.map((c) => (
                <MenuItem key={c.id} value={c.id}>
                  {c.label}
                </MenuItem>
              ))}
            </TextField>
            <TextField label="Threshold" type="number" value={f.threshold} onChange={(e) => p.onForm({ ...f, threshold: e.target.value })} sx={{ flex: 1 }} />
            <TextField label="Window (hours)" type="number" value={f.windowHours} onChange={(e) => p.onForm({ ...f, windowHours: e.target.value })} sx={{ flex: 1 }} />
          </Stack>
          <Typography variant="caption" color="text.secondary">
            The monitor will fire when the query result {conditionLabel(f.condition)} the threshold value.
          </Typography>
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={p.onClose}>Cancel</Button>
        <Button variant="contained" onClick={save} disabled={saving}>
          {saving ? 'Saving…' : 'Save monitor'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function AlertsDialog(p: { open: boolean; alerts: AlertEvent[]; onClose(): void; onAcknowledge(id: string): void }) {
  return (
    <Dialog open={p.open} onClose={p.onClose} fullWidth maxWidth="sm" aria-labelledby="active-alerts-title">
      <DialogTitle id="active-alerts-title">Active alerts</DialogTitle>
      <DialogContent>
        {p.alerts.length === 0 ? (
          <Typography color="text.secondary">No unacknowledged alerts.</Typography>
        ) : (
          <Stack spacing={1.5}>
            {p.alerts.map((a) => (
              <Stack key={a.alert_id} direction="row" spacing={2} sx={{ alignItems: 'center' }} data-testid="alert-event">
                <Box sx={{ flex: 1, minWidth: 0 }}>
                  <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
                    {a.message || a.alert_id}
                  </Typography>
                  <Typography variant="caption" color="text.secondary">
                    {localDateTime(a.fired_at)}
                    {a.value !== null && a.value !== undefined ? ` · value: ${a.value}` : ''}
                  </Typography>
                </Box>
                <Button size="small" variant="outlined" onClick={() => p.onAcknowledge(a.alert_id)}>
                  Acknowledge
                </Button>
              </Stack>
            ))}
          </Stack>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={p.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

export function MonitorsPanel({ toast }: { toast: Toast }) {
  const [monitors, setMonitors] = useState<MonitorSpec[]>([]);
  const [alerts, setAlerts] = useState<AlertEvent[]>([]);
  const [running, setRunning] = useState(false);
  const [adding, setAdding] = useState(false);
  const [alertsOpen, setAlertsOpen] = useState(false);
  const [form, setForm] = useState<MonitorForm>(NEW_MONITOR_FORM);

  const loadMonitors = useCallback(async () => {
    try {
      const m = await invoke<MonitorSpec[]>('list_monitor_specs', { datasetId: null });
      setMonitors(Array.isArray(m) ? m : []);
    } catch (e) {
      toast(`Failed to load monitors: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  const loadAlerts = useCallback(async () => {
    try {
      const a = await invoke<AlertEvent[]>('list_alert_events', { monitorId: null, limit: 50, includeAcknowledged: false });
      setAlerts(Array.isArray(a) ? a.filter((x) => !x.acknowledged) : []);
    } catch (e) {
      toast(`Failed to load alerts: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  const reload = useCallback(() => Promise.all([loadMonitors(), loadAlerts()]), [loadMonitors, loadAlerts]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const runAll = async () => {
    setRunning(true);
    try {
      const fired = await invoke<AlertEvent[]>('run_monitors');
      await reload();
      const n = Array.isArray(fired) ? fired.length : 0;
      const t = runAllText(n);
      toast(t.text, t.severity);
      if (n > 0) setAlertsOpen(true);
    } catch (e) {
      toast(`Monitor run failed: ${errorText(e)}`, 'error');
    } finally {
      setRunning(false);
    }
  };
  const act = async (what: () => Promise<unknown>, failure: string, after: () => Promise<unknown>, done?: string) => {
    try {
      await what();
      if (done) toast(done, 'info');
      await after();
    } catch (e) {
      toast(`${failure}: ${errorText(e)}`, 'error');
    }
  };

  return (
    <Box component="section" aria-label="Monitors">
      <Typography variant="h6">Monitors</Typography>
      <Stack direction="row" spacing={2} sx={{ alignItems: 'flex-start', mt: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography variant="subtitle1">Anomaly monitors</Typography>
          <Typography variant="body2" color="text.secondary">
            Define SQL-based threshold monitors that fire when your data drifts outside expected bounds.
          </Typography>
        </Box>
        {alerts.length > 0 && <Chip color="warning" label={`Alerts ${alerts.length}`} data-testid="alerts-count" />}
        <Chip label={`Monitors ${monitors.length}`} data-testid="monitors-count" />
      </Stack>
      <Stack direction="row" spacing={1} sx={{ my: 1.5 }}>
        <Button variant="outlined" onClick={() => setAdding(true)}>
          Add monitor
        </Button>
        <Button variant="outlined" onClick={runAll} disabled={running || monitors.length === 0}>
          {running ? 'Running…' : 'Run all monitors'}
        </Button>
        {alerts.length > 0 && (
          <Button color="warning" onClick={() => setAlertsOpen(true)}>
            {viewAlertsLabel(alerts.length)}
          </Button>
        )}
      </Stack>
      {monitors.length === 0 ? (
        <Typography color="text.secondary">No monitors yet. Add a monitor to watch for anomalies in your data.</Typography>
      ) : (
        <Table size="small" data-testid="monitors-table" sx={{ tableLayout: 'fixed' }}>
          <TableHead>
            <TableRow>
              <TableCell sx={{ width: '40%' }}>Monitor</TableCell>
              <TableCell>Condition</TableCell>
              <TableCell>Threshold</TableCell>
              <TableCell>Last fired</TableCell>
              <TableCell>Enabled</TableCell>
              <TableCell sx={{ width: 56 }} />
            </TableRow>
          </TableHead>
          <TableBody>
            {monitors.map((m) => (
              <TableRow key={m.monitor_id}>
                <TableCell>
                  <Typography component="div" variant="body2">
                    <StoredName text={m.name} lines={2} reveal testId="monitor-name" />
                  </Typography>
                  <Typography component="div" variant="caption" color="text.secondary" sx={{ fontFamily: 'monospace' }}>
                    <StoredName text={m.query_sql} />
                  </Typography>
                </TableCell>
                <TableCell>
                  <Chip size="small" label={`${m.condition} ${m.threshold}`} />
                </TableCell>
                <TableCell>{m.threshold}</TableCell>
                <TableCell>{m.last_fired_at ? localDateTime(m.last_fired_at) : 'Never'}</TableCell>
                <TableCell>
                  <Switch
                    checked={m.enabled !== 0}
                    slotProps={{ input: { 'aria-label': `Enabled ${m.name}` } }}
                    onChange={(e) => act(() => invoke('toggle_monitor', { monitorId: m.monitor_id, enabled: e.target.checked }), 'Toggle failed', loadMonitors)}
                  />
                </TableCell>
                <TableCell>
                  <Tooltip title="Delete monitor">
                    <IconButton
                      aria-label="Delete monitor"
                      size="small"
                      onClick={() => act(() => invoke('delete_monitor_spec', { monitorId: m.monitor_id }), 'Delete failed', reload, 'Monitor deleted')}
                    >
                      <Trash2 size={16} />
                    </IconButton>
                  </Tooltip>
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      <NewMonitorDialog open={adding} form={form} onForm={setForm} onClose={() => setAdding(false)} onSaved={() => void loadMonitors()} toast={toast} />
      <AlertsDialog
        open={alertsOpen}
        alerts={alerts}
        onClose={() => setAlertsOpen(false)}
        onAcknowledge={(id) => act(() => invoke('acknowledge_alert', { alertId: id }), 'Acknowledge failed', loadAlerts)}
      />
    </Box>
  );
}
