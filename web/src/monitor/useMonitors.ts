// The monitors panel's state: the monitors, their unacknowledged alerts, a run
// of all of them, and the toasts each action ends with.
import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke } from '../lib/bridge';
import type { Severity } from '../lib/toastQueue';
import { NEW_MONITOR_FORM, runAllText, type MonitorForm } from './monitorLogic';

export type Toast = (text: string, severity?: Severity) => void;

export interface MonitorSpec {
  monitor_id: string;
  name: string;
  query_sql: string;
  condition: string;
  threshold: number;
  enabled: number;
  last_fired_at?: string | null;
}

export interface AlertEvent {
  alert_id: string;
  monitor_id: string;
  fired_at?: string;
  value: number | null;
  message?: string;
  acknowledged: number;
}

export function useMonitors(toast: Toast) {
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

  return { monitors, alerts, running, adding, setAdding, alertsOpen, setAlertsOpen, form, setForm, loadMonitors, loadAlerts, reload, runAll, act };
}

export type MonitorsState = ReturnType<typeof useMonitors>;
