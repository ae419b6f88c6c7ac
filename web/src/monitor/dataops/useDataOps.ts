import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../../lib/bridge';
import { requestSchedulerTick } from '../../lib/schedulerClock';
import {
  WEBHOOK_ENTRY,
  autoAlertKey,
  autoDeliveryDue,
  extraTextForPreference,
  firingLines,
  holdsWebhookSecret,
  keyringPayload,
  readSettings,
  rulesForPreference,
  settleMasks,
  webhookUrls,
  type AlertRule,
  type OpsMetrics,
  type PipelineRun,
  type ScheduleRow,
} from './dataopsLogic';

export interface Spec {
  pipeline_id: string;
  name?: string;
}

export interface AgentRun {
  run_id: string;
  status?: string;
  goal?: string;
  steps?: Array<{ step_index: number; tool_name: string; status: string; input_json?: string | null; output_json?: string | null }>;
  events?: Array<{ event_type: string; payload_json?: string | null; created_at?: string }>;
}

export type RunLogLine = { seq: number; level: string; message: string };

export function session(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

export const savePreference = (name: string, payload: unknown) => invoke('save_workspace_preference', { name, payload: JSON.stringify(payload) });

/** Recent pipeline runs with their specs' names, and one run's log lines on demand. */
export function useRuns(onReloadHealth: () => void) {
  const [runs, setRuns] = useState<PipelineRun[]>([]);
  const [specs, setSpecs] = useState<Spec[]>([]);
  const [runsLoading, setRunsLoading] = useState(false);
  const [logsOf, setLogsOf] = useState<string | null>(null);
  const [logs, setLogs] = useState<RunLogLine[]>([]);

  const loadRuns = useCallback(async () => {
    setRunsLoading(true);
    try {
      const [r, s] = await Promise.all([invoke<PipelineRun[]>('list_recent_pipeline_runs', { limit: 120 }), invoke<Spec[]>('list_pipeline_specs', { limit: 200 })]);
      setRuns(Array.isArray(r) ? r : []);
      setSpecs(Array.isArray(s) ? s : []);
    } catch {
      setRuns([]);
      setSpecs([]);
    } finally {
      setRunsLoading(false);
    }
  }, []);

  const openLogs = async (runId: string) => {
    setLogsOf(runId);
    setLogs([]);
    const l = await invokeQuiet<RunLogLine[]>('list_pipeline_run_logs', { runId, limit: 200 });
    setLogs(Array.isArray(l) ? l : []);
  };
  const cancelRun = async (runId: string) => {
    try {
      await invoke('cancel_pipeline_run', { runId });
      await loadRuns();
      onReloadHealth();
    } catch {
      // A cancel that fails changes nothing on screen.
    }
  };
  const specName = (id: string | null | undefined) => specs.find((s) => s.pipeline_id === id)?.name || id || '';
  return { runs, runsLoading, loadRuns, logsOf, logs, openLogs, closeLogs: () => setLogsOf(null), cancelRun, specName };
}

/** The scheduler rows being edited, and the rows as last stored. */
function useScheduleRows() {
  const [rows, setRows] = useState<ScheduleRow[]>([]);
  // The rows as stored: the frame's tick sends these, so only they have a next run.
  const [savedRows, setSavedRows] = useState<ScheduleRow[]>([]);
  const [savingRows, setSavingRows] = useState(false);
  const saveRows = async () => {
    setSavingRows(true);
    const saving = rows;
    const saved = await savePreference('dataops_scheduler_v1', { rows: saving }).then(
      () => true,
      () => false,
    );
    setSavingRows(false);
    if (!saved) return;
    setSavedRows(saving);
    // A saved schedule that is due starts now rather than at the next minute.
    requestSchedulerTick();
  };
  const setRow = (i: number, patch: Partial<ScheduleRow>) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const restore = (stored: ScheduleRow[]) => {
    setRows(stored);
    setSavedRows(stored);
  };
  return { rows, setRows, setRow, savedRows, savingRows, saveRows, restore };
}

/**
 * The workspace's stored DataOps settings: schedule rows, alert rules, token
 * cap and delivery. Webhook addresses live in the keyring, masked on screen.
 */
export function useOpsSettings() {
  const schedule = useScheduleRows();
  const { rows, setRows, setRow, savedRows, savingRows, saveRows } = schedule;
  const [rules, setRules] = useState<AlertRule[]>([]);
  const [tokenCap, setTokenCap] = useState('50');
  const [extraText, setExtraText] = useState('');
  const [auto, setAuto] = useState(false);
  const [keyringError, setKeyringError] = useState<string | null>(null);
  // Whether the keyring entry exists, so a save that empties every address still clears it.
  const keyringHeld = useRef(false);

  const load = async () => {
    const prefs = await invokeQuiet<Array<{ name?: string; payload?: string }>>('list_workspace_preferences');
    const s = readSettings(Array.isArray(prefs) ? prefs : []);
    let text = s.delivery?.webhookUrlsText ?? '';
    let loadedRules = s.rules ?? [];
    // Read even without masks on screen: an entry left from earlier must
    // still be cleared by the next save that holds no address.
    let answer: string | null | undefined;
    try {
      answer = await invoke<string | null>('load_connection_credentials', { profileKey: WEBHOOK_ENTRY });
    } catch {
      answer = undefined;
    }
    keyringHeld.current = answer !== null && answer !== undefined;
    ({ extraText: text, rules: loadedRules } = settleMasks(answer, text, loadedRules));
    if (s.rows) schedule.restore(s.rows);
    setRules(loadedRules);
    if (s.tokenCap !== undefined) setTokenCap(s.tokenCap);
    setExtraText(text);
    if (s.delivery) setAuto(s.delivery.auto);
  };

  // Addresses go to the keyring first: when that write fails, nothing is saved.
  const writeKeyring = async (text: string, list: AlertRule[]): Promise<boolean> => {
    if (!holdsWebhookSecret(text, list) && !keyringHeld.current) return true;
    try {
      await invoke('save_connection_credentials', { profileKey: WEBHOOK_ENTRY, secretPayload: JSON.stringify(keyringPayload(text, list)) });
      keyringHeld.current = true;
      setKeyringError(null);
      return true;
    } catch (e) {
      setKeyringError(errorText(e));
      return false;
    }
  };
  const saveRules = async () => {
    if (!(await writeKeyring(extraText, rules))) return;
    await savePreference('dataops_alert_rules_v1', { rules: rulesForPreference(rules) }).catch(() => {});
  };
  const saveDelivery = async (text: string, autoOn: boolean) => {
    if (!(await writeKeyring(text, rules))) return;
    await savePreference('dataops_alert_delivery_v1', { webhookUrlsText: extraTextForPreference(text), auto: autoOn }).catch(() => {});
  };
  const setRule = (i: number, patch: Partial<AlertRule>) => setRules((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  return {
    rows, setRows, setRow, savedRows, savingRows, saveRows,
    rules, setRules, setRule, saveRules,
    tokenCap, setTokenCap,
    extraText, setExtraText, auto, setAuto, saveDelivery,
    keyringError, setKeyringError,
    load,
  };
}

export type OpsSettings = ReturnType<typeof useOpsSettings>;

/** Webhook delivery of the firing rules: on demand, and automatically (debounced per signature) when switched on. */
export function useAlertDelivery(metrics: OpsMetrics | null, settings: OpsSettings) {
  const { auto, rules, extraText } = settings;
  const [sending, setSending] = useState(false);
  const [deliveryMessage, setDeliveryMessage] = useState<string | null>(null);
  const autoInFlight = useRef(new Set<string>());

  const sendNow = async () => {
    if (!metrics) return;
    const urls = webhookUrls(extraText, rules);
    if (urls.length === 0) return setDeliveryMessage('Add at least one https:// webhook URL (extra lines or rule route).');
    const lines = firingLines(rules, metrics);
    if (lines.length === 0) return setDeliveryMessage('Nothing to send (no firing rules).');
    setSending(true);
    try {
      const r = await invoke<{ sent: number; errors: string[] }>('dispatch_dataops_alert_webhooks', {
        input: { urls, title: 'Korvu DataOps alert', body: lines.join('\n') },
      });
      setDeliveryMessage(`Sent ${r.sent} webhook(s). ${(r.errors ?? []).join('; ')}`.trim());
    } catch (e) {
      setDeliveryMessage(errorText(e));
    } finally {
      setSending(false);
    }
  };

  useEffect(() => {
    if (!metrics || !auto) return;
    const lines = firingLines(rules, metrics);
    if (lines.length === 0) return;
    const urls = webhookUrls(extraText, rules);
    if (urls.length === 0) return;
    const key = autoAlertKey(lines);
    const store = session();
    if (!autoDeliveryDue(store?.getItem(key) ?? null, Date.now()) || autoInFlight.current.has(key)) return;
    autoInFlight.current.add(key);
    invoke<{ sent: number }>('dispatch_dataops_alert_webhooks', { input: { urls, title: 'Korvu DataOps alert (auto)', body: lines.join('\n') } })
      .then((r) => {
        if (!r || r.sent <= 0) return;
        store?.setItem(key, String(Date.now()));
        setDeliveryMessage('Auto-delivery fired (debounced per signature for 10 minutes).');
      })
      .catch(() => {})
      .finally(() => autoInFlight.current.delete(key));
  }, [metrics, auto, rules, extraText]);

  return { sending, sendNow, deliveryMessage, setDeliveryMessage };
}

/** Past operator runs to replay, the newest picked first, and the picked one's steps. */
export function useAgentReplay() {
  const [agentRuns, setAgentRuns] = useState<AgentRun[]>([]);
  const [agentRunId, setAgentRunId] = useState('');
  const [agentDetail, setAgentDetail] = useState<AgentRun | null>(null);
  const [agentLoading, setAgentLoading] = useState(false);
  const loadList = () =>
    invokeQuiet<AgentRun[]>('list_agent_runs', { limit: 25 }).then((a) => {
      const list = Array.isArray(a) ? a : [];
      setAgentRuns(list);
      if (list[0]) setAgentRunId(list[0].run_id);
    });
  const loadAgent = useCallback(async (id: string) => {
    if (!id) return;
    setAgentLoading(true);
    const d = await invokeQuiet<AgentRun>('get_agent_run', { runId: id });
    setAgentDetail(d ?? null);
    setAgentLoading(false);
  }, []);
  return { agentRuns, agentRunId, setAgentRunId, agentDetail, agentLoading, loadAgent, loadList };
}

export type AgentReplay = ReturnType<typeof useAgentReplay>;

/** The title a dashboard left for this drill, read once and dropped from the session. */
export function takeDrillContext(): string | null {
  const store = session();
  const raw = store?.getItem('korvu_drill_context');
  if (raw === null || raw === undefined) return null;
  store?.removeItem('korvu_drill_context');
  try {
    const ctx = JSON.parse(raw) as { title?: unknown };
    if (ctx && typeof ctx.title === 'string') return ctx.title;
  } catch {
    // A drill context that does not parse is dropped without a word.
  }
  return null;
}
