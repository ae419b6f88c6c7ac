// SQL threshold monitors: the list with its switches, a run of all of them,
// the unacknowledged alerts and the new-monitor dialog.
import { useState } from 'react';
import { Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, MenuItem, Stack, Switch, TextField, Tooltip, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import { DataTable, type DataColumn } from '../components/DataTable';
import { StoredName } from '../components/StoredName';
import { CONDITIONS, conditionLabel, localDateTime, monitorFromForm, newMonitorId, viewAlertsLabel, type Condition, type MonitorForm } from './monitorLogic';
import { useMonitors, type AlertEvent, type MonitorSpec, type MonitorsState, type Toast } from './useMonitors';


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
  const m = useMonitors(toast);
  return (
    <Box component="section" aria-label="Monitors">
      <MonitorsHeader m={m} />
      {m.monitors.length === 0 ? (
        <Typography color="text.secondary">No monitors yet. Add a monitor to watch for anomalies in your data.</Typography>
      ) : (
        <MonitorsTable m={m} />
      )}
      <NewMonitorDialog open={m.adding} form={m.form} onForm={m.setForm} onClose={() => m.setAdding(false)} onSaved={() => void m.loadMonitors()} toast={toast} />
      <AlertsDialog
        open={m.alertsOpen}
        alerts={m.alerts}
        onClose={() => m.setAlertsOpen(false)}
        onAcknowledge={(id) => m.act(() => invoke('acknowledge_alert', { alertId: id }), 'Acknowledge failed', m.loadAlerts)}
      />
    </Box>
  );
}

function MonitorsHeader({ m }: { m: MonitorsState }) {
  const { alerts, monitors } = m;
  return (
    <>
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
        <Button variant="outlined" onClick={() => m.setAdding(true)}>
          Add monitor
        </Button>
        <Button variant="outlined" onClick={m.runAll} disabled={m.running || monitors.length === 0}>
          {m.running ? 'Running…' : 'Run all monitors'}
        </Button>
        {alerts.length > 0 && (
          <Button color="warning" onClick={() => m.setAlertsOpen(true)}>
            {viewAlertsLabel(alerts.length)}
          </Button>
        )}
      </Stack>
    </>
  );
}

function monitorColumns(m: MonitorsState): DataColumn<MonitorSpec>[] {
  return [
    {
      key: 'monitor',
      header: 'Monitor',
      headerSx: { width: '40%' },
      cell: (s) => (
        <>
          <Typography component="div" variant="body2">
            <StoredName text={s.name} lines={2} reveal testId="monitor-name" />
          </Typography>
          <Typography component="div" variant="caption" color="text.secondary" sx={{ fontFamily: 'monospace' }}>
            <StoredName text={s.query_sql} />
          </Typography>
        </>
      ),
    },
    { key: 'condition', header: 'Condition', cell: (s) => <Chip size="small" label={`${s.condition} ${s.threshold}`} /> },
    { key: 'threshold', header: 'Threshold', cell: (s) => s.threshold },
    { key: 'fired', header: 'Last fired', cell: (s) => (s.last_fired_at ? localDateTime(s.last_fired_at) : 'Never') },
    {
      key: 'enabled',
      header: 'Enabled',
      cell: (s) => (
        <Switch
          checked={s.enabled !== 0}
          slotProps={{ input: { 'aria-label': `Enabled ${s.name}` } }}
          onChange={(e) => m.act(() => invoke('toggle_monitor', { monitorId: s.monitor_id, enabled: e.target.checked }), 'Toggle failed', m.loadMonitors)}
        />
      ),
    },
    {
      key: 'delete',
      header: null,
      headerSx: { width: 56 },
      cell: (s) => (
        <Tooltip title="Delete monitor">
          <IconButton
            aria-label="Delete monitor"
            size="small"
            onClick={() => m.act(() => invoke('delete_monitor_spec', { monitorId: s.monitor_id }), 'Delete failed', m.reload, 'Monitor deleted')}
          >
            <Trash2 size={16} />
          </IconButton>
        </Tooltip>
      ),
    },
  ];
}

function MonitorsTable({ m }: { m: MonitorsState }) {
  return <DataTable columns={monitorColumns(m)} rows={m.monitors} rowKey={(s) => s.monitor_id} data-testid="monitors-table" sx={{ tableLayout: 'fixed' }} />;
}
