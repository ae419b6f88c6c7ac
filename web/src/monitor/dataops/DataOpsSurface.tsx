// The DataOps panels at the end of the monitor's Status section: cost, runs
// with logs and cancel, observe bars, the scheduler draft (ticked while shown),
// alert rules and their webhook delivery, agent replay and the SQL drill.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import {
  Accordion,
  AccordionDetails,
  AccordionSummary,
  Alert,
  Box,
  Button,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  LinearProgress,
  MenuItem,
  Stack,
  Switch,
  Table,
  TableBody,
  TableCell,
  TableContainer,
  TableHead,
  TableRow,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { ChevronDown } from 'lucide-react';
import { errorText, invoke, invokeQuiet } from '../../lib/bridge';
import { useSchedulerTick } from '../../build/schedulerTick';
import { localDateTime } from '../monitorLogic';
import {
  METRIC_KINDS,
  WEBHOOK_ENTRY,
  agentRunLabel,
  autoAlertKey,
  autoDeliveryDue,
  clip,
  costCenter,
  editMasked,
  extraTextForPreference,
  extractRunSql,
  firingLines,
  holdsWebhookSecret,
  keyringPayload,
  newAlertRule,
  newScheduleRow,
  numberOr0,
  observeBars,
  overCap,
  previewLines,
  readSettings,
  rulesForPreference,
  runChipTone,
  settleMasks,
  webhookUrls,
  type AlertRule,
  type MetricKind,
  type OpsMetrics,
  type PipelineRun,
  type ScheduleRow,
} from './dataopsLogic';

export interface DataOpsSurfaceProps {
  metrics: OpsMetrics | null;
  freshnessLimit: string;
  costLimit: string;
  loading: boolean;
  onReloadHealth(): void;
}

interface Spec {
  pipeline_id: string;
  name?: string;
}

interface AgentRun {
  run_id: string;
  status?: string;
  goal?: string;
  steps?: Array<{ step_index: number; tool_name: string; status: string; input_json?: string | null; output_json?: string | null }>;
  events?: Array<{ event_type: string; payload_json?: string | null; created_at?: string }>;
}

function session(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

function Panel(p: { title: string; subtitle: string; children: ReactNode }) {
  return (
    <Accordion defaultExpanded disableGutters variant="outlined">
      <AccordionSummary expandIcon={<ChevronDown size={18} />}>
        <Box sx={{ minWidth: 0 }}>
          <Typography variant="subtitle1">{p.title}</Typography>
          <Typography variant="caption" color="text.secondary">
            {p.subtitle}
          </Typography>
        </Box>
      </AccordionSummary>
      <AccordionDetails>{p.children}</AccordionDetails>
    </Accordion>
  );
}

function Bar(p: { label: string; height: number; tip: string; warn?: boolean }) {
  return (
    <Tooltip title={p.tip}>
      <Stack spacing={0.5} sx={{ alignItems: 'center', width: 72 }} data-testid={`bar-${p.label}`}>
        <Box sx={{ height: 96, width: 28, display: 'flex', alignItems: 'flex-end', bgcolor: 'action.hover', borderRadius: 0.5 }}>
          <Box sx={{ height: `${p.height}%`, width: '100%', borderRadius: 0.5, bgcolor: p.warn ? 'warning.main' : 'primary.main' }} />
        </Box>
        <Typography variant="caption">{p.label}</Typography>
      </Stack>
    </Tooltip>
  );
}

export function DataOpsSurface(props: DataOpsSurfaceProps) {
  const { metrics, loading, onReloadHealth } = props;
  const [runs, setRuns] = useState<PipelineRun[]>([]);
  const [specs, setSpecs] = useState<Spec[]>([]);
  const [runsLoading, setRunsLoading] = useState(false);
  const [rows, setRows] = useState<ScheduleRow[]>([]);
  // The tick on show waits for the stored rows, so it sends them rather than none.
  const [rowsLoaded, setRowsLoaded] = useState(false);
  const [savingRows, setSavingRows] = useState(false);
  const [rules, setRules] = useState<AlertRule[]>([]);
  const [preview, setPreview] = useState<string[] | null>(null);
  const [tokenCap, setTokenCap] = useState('50');
  const [extraText, setExtraText] = useState('');
  const [auto, setAuto] = useState(false);
  const [sending, setSending] = useState(false);
  const [deliveryMessage, setDeliveryMessage] = useState<string | null>(null);
  const [keyringError, setKeyringError] = useState<string | null>(null);
  const [llmStatus, setLlmStatus] = useState<string | null>(null);
  const [agentRuns, setAgentRuns] = useState<AgentRun[]>([]);
  const [agentRunId, setAgentRunId] = useState('');
  const [agentDetail, setAgentDetail] = useState<AgentRun | null>(null);
  const [agentLoading, setAgentLoading] = useState(false);
  const [drillTitle, setDrillTitle] = useState<string | null>(null);
  const [selectedRun, setSelectedRun] = useState<PipelineRun | null>(null);
  const [drillSql, setDrillSql] = useState('');
  const [logsOf, setLogsOf] = useState<string | null>(null);
  const [logs, setLogs] = useState<Array<{ seq: number; level: string; message: string }>>([]);
  // Whether the keyring entry exists, so a save that empties every address still clears it.
  const keyringHeld = useRef(false);
  const autoInFlight = useRef(new Set<string>());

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

  useEffect(() => {
    void loadRuns();
    (async () => {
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
      if (s.rows) setRows(s.rows);
      setRowsLoaded(true);
      setRules(loadedRules);
      if (s.tokenCap !== undefined) setTokenCap(s.tokenCap);
      setExtraText(text);
      if (s.delivery) setAuto(s.delivery.auto);
    })();
    invokeQuiet<AgentRun[]>('list_agent_runs', { limit: 25 }).then((a) => {
      const list = Array.isArray(a) ? a : [];
      setAgentRuns(list);
      if (list[0]) setAgentRunId(list[0].run_id);
    });
    const store = session();
    const raw = store?.getItem('korvu_drill_context');
    if (raw !== null && raw !== undefined) {
      store?.removeItem('korvu_drill_context');
      try {
        const ctx = JSON.parse(raw) as { title?: unknown };
        if (ctx && typeof ctx.title === 'string') setDrillTitle(ctx.title);
      } catch {
        // A drill context that does not parse is dropped without a word.
      }
    }
  }, [loadRuns]);

  const loadAgent = useCallback(async (id: string) => {
    if (!id) return;
    setAgentLoading(true);
    const d = await invokeQuiet<AgentRun>('get_agent_run', { runId: id });
    setAgentDetail(d ?? null);
    setAgentLoading(false);
  }, []);
  useEffect(() => {
    void loadAgent(agentRunId);
  }, [agentRunId, loadAgent]);

  useSchedulerTick(rows, () => void loadRuns(), rowsLoaded);

  const savePreference = (name: string, payload: unknown) => invoke('save_workspace_preference', { name, payload: JSON.stringify(payload) });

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
  const saveRows = async () => {
    setSavingRows(true);
    await savePreference('dataops_scheduler_v1', { rows }).catch(() => {});
    setSavingRows(false);
  };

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

  const showLlmStatus = async () => {
    try {
      const s = await invoke<{ engine: string; included: boolean; notes: string[] }>('get_local_llm_productization_status');
      setLlmStatus([`engine=${s.engine}`, `included=${s.included}`, ...(s.notes ?? [])].join('\n'));
    } catch (e) {
      setLlmStatus(errorText(e));
    }
  };

  const openLogs = async (runId: string) => {
    setLogsOf(runId);
    setLogs([]);
    const l = await invokeQuiet<Array<{ seq: number; level: string; message: string }>>('list_pipeline_run_logs', { runId, limit: 200 });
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
  const selectRun = (r: PipelineRun) => {
    setSelectedRun(r);
    setDrillSql(extractRunSql(r.summary_json));
  };
  const openInExplore = () => window.dispatchEvent(new CustomEvent('korvu:open-query', { detail: { sql: drillSql, title: 'Drill-through' } }));

  const specName = (id: string | null | undefined) => specs.find((s) => s.pipeline_id === id)?.name || id || '';
  const over = overCap(metrics, props.costLimit);
  const cost = metrics ? costCenter(metrics, props.costLimit) : null;
  const bars = metrics ? observeBars(metrics, props.freshnessLimit, runs) : null;
  const setRule = (i: number, patch: Partial<AlertRule>) => setRules((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  const setRow = (i: number, patch: Partial<ScheduleRow>) => setRows((rs) => rs.map((r, j) => (j === i ? { ...r, ...patch } : r)));

  return (
    <Stack spacing={1.5} data-testid="dataops-surface">
      {over && (
        <Alert severity="error" variant="filled">
          Workspace cost proxy exceeds the configured cap (${numberOr0(props.costLimit).toFixed(2)}). Non-critical runs should halt until finance approves a cap
          raise (queue ops_policy below).
        </Alert>
      )}
      {drillTitle !== null && <Alert severity="info">Drill context from dashboard “{drillTitle}”. Pick a pipeline run below, then open SQL.</Alert>}

      <Panel title="Cost center" subtitle="Live meter, token ceiling, and naive forecast from the latest ops snapshot (M5.6)">
        {cost ? (
          <Stack spacing={1} sx={{ mb: 2 }}>
            <Stack direction="row" spacing={3} sx={{ alignItems: 'center' }}>
              <Typography variant="body2">Cost utilization {cost.utilizationText}</Typography>
              <Typography variant="body2">Forecast (+15%) {cost.forecastText}</Typography>
              <Chip size="small" color={over ? 'error' : 'success'} label={over ? 'Over cap' : 'Within cap'} />
            </Stack>
            <LinearProgress variant="determinate" value={cost.utilization} color={over ? 'error' : 'primary'} />
          </Stack>
        ) : (
          <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
            {loading ? 'Loading cost snapshot…' : 'No metrics yet.'}
          </Typography>
        )}
        <TextField
          size="small"
          label="Token ceiling (millions / month, planning)"
          value={tokenCap}
          onChange={(e) => setTokenCap(e.target.value)}
          onBlur={() => void savePreference('dataops_token_cap_million_v1', { cap: numberOr0(tokenCap) }).catch(() => {})}
          sx={{ width: 320 }}
        />
        <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mt: 1 }}>
          Token meter binds to LLM billing telemetry in a later drop; the cap persists for proposals now.
        </Typography>
      </Panel>

      <Panel title="Runs (v2 timeline)" subtitle="Cross-pipeline runs with cancel + log trace (M5.2); retries surface as distinct rows">
        <Stack direction="row" spacing={1} sx={{ mb: 1, alignItems: 'center' }}>
          <Button size="small" variant="outlined" onClick={() => void loadRuns()} disabled={runsLoading}>
            Refresh runs
          </Button>
          <Chip size="small" label={runsLoading ? 'Loading…' : `${runs.length} in window`} data-testid="runs-window" />
        </Stack>
        {runs.length === 0 ? (
          <Typography variant="body2" color="text.secondary">
            No pipeline runs yet. Use Pipelines to execute a stub run.
          </Typography>
        ) : (
          <TableContainer sx={{ maxHeight: 320 }}>
            <Table size="small" stickyHeader data-testid="dataops-runs">
              <TableHead>
                <TableRow>
                  <TableCell>When</TableCell>
                  <TableCell>Pipeline</TableCell>
                  <TableCell>Status</TableCell>
                  <TableCell>Mode</TableCell>
                  <TableCell align="right">Actions</TableCell>
                </TableRow>
              </TableHead>
              <TableBody>
                {runs.map((r) => (
                  <TableRow key={r.run_id} hover selected={selectedRun?.run_id === r.run_id} onClick={() => selectRun(r)} sx={{ cursor: 'pointer' }}>
                    <TableCell>{localDateTime(r.created_at)}</TableCell>
                    <TableCell>
                      <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
                        {specName(r.pipeline_id)}
                      </Typography>
                      <Typography variant="caption" color="text.secondary" sx={{ overflowWrap: 'anywhere' }}>
                        {r.pipeline_id}
                      </Typography>
                    </TableCell>
                    <TableCell>
                      <Chip size="small" variant="outlined" color={runChipTone(r.status)} label={r.status} />
                    </TableCell>
                    <TableCell>{r.mode}</TableCell>
                    <TableCell align="right" sx={{ whiteSpace: 'nowrap' }}>
                      <Button size="small" onClick={(e) => (e.stopPropagation(), void openLogs(r.run_id))}>
                        Logs
                      </Button>
                      <Button size="small" color="warning" onClick={(e) => (e.stopPropagation(), void cancelRun(r.run_id))}>
                        Cancel
                      </Button>
                    </TableCell>
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          </TableContainer>
        )}
      </Panel>

      <Panel title="Observe" subtitle="Freshness, drift, volume mix, plus a run-outcome spark window (M5.1)">
        {bars ? (
          <>
            <Stack direction="row" spacing={2}>
              <Bar label="Freshness" height={bars.freshness} tip="Average run duration vs freshness SLA." />
              <Bar label="Drift" height={bars.drift} tip="Success rate stability proxy." />
              <Bar label="Volume" height={bars.volume} warn={bars.volumeWarn} tip="Recent run outcomes (last 24 rows): ok vs failed/cancelled." />
              <Bar label="Groundedness" height={bars.groundedness} tip="Quiet when anomalies are zero." />
            </Stack>
            <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mt: 1 }}>
              Last window: {bars.ok} ok · {bars.bad} failed/cancelled · {bars.other} other · {bars.total} runs
            </Typography>
          </>
        ) : (
          <Typography variant="body2" color="text.secondary">
            {loading ? 'Loading observe tiles…' : 'Metrics unavailable.'}
          </Typography>
        )}
      </Panel>

      <Panel title="Scheduler (draft)" subtitle="Cron + upstream deps persisted per workspace until orchestrator dispatch (M5.3)">
        <Stack spacing={1.5}>
          {rows.map((r, i) => (
            <Stack key={i} direction="row" spacing={1} data-testid="schedule-row">
              <TextField size="small" label="Pipeline id" value={r.pipelineId} onChange={(e) => setRow(i, { pipelineId: e.target.value })} />
              <TextField size="small" label="Cron" placeholder="0 6 * * *" value={r.cron} onChange={(e) => setRow(i, { cron: e.target.value })} />
              <TextField size="small" label="Timezone" placeholder="America/Los_Angeles" value={r.timezone} onChange={(e) => setRow(i, { timezone: e.target.value })} />
              <TextField size="small" label="Upstream pipeline ids (comma)" value={r.upstream} onChange={(e) => setRow(i, { upstream: e.target.value })} sx={{ flex: 1 }} />
            </Stack>
          ))}
          <Stack direction="row" spacing={1}>
            <Button size="small" onClick={() => setRows((rs) => [...rs, newScheduleRow()])}>
              Add row
            </Button>
            <Button size="small" variant="outlined" onClick={saveRows} disabled={savingRows}>
              Save schedules
            </Button>
          </Stack>
        </Stack>
      </Panel>

      <Panel title="Alert rules" subtitle="Threshold drafts with preview vs current metrics (M5.4); https routes participate in delivery below">
        <Stack spacing={1.5}>
          {rules.map((r, i) => (
            <Stack key={r.id} direction="row" spacing={1} sx={{ alignItems: 'center' }} data-testid="alert-rule">
              <TextField size="small" label="Name" value={r.name} onChange={(e) => setRule(i, { name: e.target.value })} />
              <TextField select size="small" label="Metric" value={r.metricKind} onChange={(e) => setRule(i, { metricKind: e.target.value as MetricKind })} sx={{ width: 170 }}>
                {METRIC_KINDS.map((k) => (
                  <MenuItem key={k.kind} value={k.kind}>
                    {k.label}
                  </MenuItem>
                ))}
              </TextField>
              <TextField size="small" label="Threshold" value={r.threshold} onChange={(e) => setRule(i, { threshold: e.target.value })} sx={{ width: 110 }} />
              <TextField
                size="small"
                label="Route (slack/email/webhook id)"
                value={r.route}
                onChange={(e) => setRule(i, { route: editMasked(r.route, e.target.value) })}
                sx={{ flex: 1 }}
              />
              <FormControlLabel control={<Switch checked={r.enabled} onChange={(e) => setRule(i, { enabled: e.target.checked })} />} label="On" />
            </Stack>
          ))}
          <Stack direction="row" spacing={1}>
            <Button size="small" onClick={() => setRules((rs) => [...rs, newAlertRule(Date.now())])}>
              Add rule
            </Button>
            <Button size="small" variant="outlined" onClick={() => void saveRules()}>
              Save rules
            </Button>
            <Button size="small" onClick={() => setPreview(metrics ? previewLines(rules, metrics) : [])}>
              Preview against metrics
            </Button>
          </Stack>
          {preview !== null && (
            <Alert severity="info" onClose={() => setPreview(null)} data-testid="rules-preview">
              {!metrics ? 'Load metrics first.' : preview.length === 0 ? 'No enabled rules.' : preview.map((l, i) => <div key={i}>{l}</div>)}
            </Alert>
          )}
        </Stack>
      </Panel>

      <Panel title="Alert delivery" subtitle="HTTPS webhooks (Slack incoming hooks or generic JSON receivers); optional auto-send when rules fire">
        <Stack spacing={1.5}>
          <TextField
            label="Extra webhook URLs (one per line, https only)"
            multiline
            minRows={2}
            value={extraText}
            onChange={(e) => setExtraText(editMasked(extraText, e.target.value))}
            onBlur={() => void saveDelivery(extraText, auto)}
          />
          <FormControlLabel
            control={
              <Switch
                checked={auto}
                onChange={(e) => {
                  setAuto(e.target.checked);
                  void saveDelivery(extraText, e.target.checked);
                }}
              />
            }
            label="Auto-send when enabled rules fire (10 min debounce per signature)"
          />
          <Stack direction="row" spacing={1}>
            <Button variant="outlined" onClick={sendNow} disabled={sending || !metrics}>
              {sending ? 'Sending…' : 'Send firing rules now'}
            </Button>
            <Button onClick={showLlmStatus}>Local LLM / Gemma status</Button>
          </Stack>
          {keyringError && (
            <Alert severity="error" onClose={() => setKeyringError(null)} data-testid="keyring-error">
              {keyringError}
            </Alert>
          )}
          {deliveryMessage && (
            <Alert severity="info" onClose={() => setDeliveryMessage(null)} data-testid="delivery-message">
              {deliveryMessage}
            </Alert>
          )}
          {llmStatus && (
            <Alert severity="warning" onClose={() => setLlmStatus(null)} sx={{ whiteSpace: 'pre-line' }} data-testid="llm-status">
              {llmStatus}
            </Alert>
          )}
        </Stack>
      </Panel>

      <Panel title="Replay (agent sessions)" subtitle="Scrub tool steps for a past operator run (M5.5)">
        <Stack direction="row" spacing={1} sx={{ mb: 1.5 }}>
          <TextField select size="small" label="Session" value={agentRunId} onChange={(e) => setAgentRunId(e.target.value)} sx={{ minWidth: 360 }} disabled={agentRuns.length === 0}>
            {agentRuns.map((a) => (
              <MenuItem key={a.run_id} value={a.run_id}>
                {agentRunLabel(a)}
              </MenuItem>
            ))}
          </TextField>
          <Button size="small" onClick={() => void loadAgent(agentRunId)} disabled={agentLoading}>
            Reload session
          </Button>
        </Stack>
        {agentDetail ? (
          <Accordion defaultExpanded variant="outlined" disableGutters>
            <AccordionSummary>
              <Typography variant="subtitle2">{agentDetail.goal}</Typography>
            </AccordionSummary>
            <AccordionDetails>
              <Stack spacing={1}>
                {(agentDetail.steps ?? []).map((s) => (
                  <Box key={s.step_index}>
                    <Typography variant="body2">
                      Step {s.step_index} · {s.tool_name} · {s.status}
                    </Typography>
                    <Typography variant="caption" sx={{ fontFamily: 'monospace', display: 'block', wordBreak: 'break-all' }}>
                      {clip(s.input_json, 400)}
                    </Typography>
                    {s.output_json && (
                      <Typography variant="caption" sx={{ fontFamily: 'monospace', display: 'block', wordBreak: 'break-all' }}>
                        {clip(s.output_json, 400)}
                      </Typography>
                    )}
                  </Box>
                ))}
                <Typography variant="subtitle2">Events ({(agentDetail.events ?? []).length})</Typography>
                {(agentDetail.events ?? []).slice(0, 12).map((ev, i) => (
                  <Typography key={i} variant="caption" sx={{ fontFamily: 'monospace', display: 'block', wordBreak: 'break-all' }}>
                    {ev.event_type}: {(ev.payload_json ?? '').slice(0, 200)}
                  </Typography>
                ))}
              </Stack>
            </AccordionDetails>
          </Accordion>
        ) : (
          <Typography variant="body2" color="text.secondary">
            Pick a session to inspect tool I/O.
          </Typography>
        )}
      </Panel>

      <Panel title="3-click drill" subtitle="Tile → run (select row above) → SQL in Explore (M5.7)">
        <Typography variant="body2" sx={{ mb: 1.5 }}>
          1) Select a run in the timeline. 2) Review extracted SQL. 3) Open Explore to edit or execute.
        </Typography>
        <TextField
          fullWidth
          multiline
          minRows={3}
          label="SQL extracted from run summary"
          value={drillSql}
          onChange={(e) => setDrillSql(e.target.value)}
          slotProps={{ htmlInput: { style: { fontFamily: 'monospace' } } }}
        />
        <Stack direction="row" spacing={1} sx={{ mt: 1.5 }}>
          <Button variant="contained" onClick={openInExplore} disabled={!drillSql.trim()}>
            Open in Explore (SQL tab)
          </Button>
          <Button onClick={() => selectedRun && setDrillSql(extractRunSql(selectedRun.summary_json))} disabled={!selectedRun}>
            Re-extract from summary
          </Button>
        </Stack>
      </Panel>

      <Dialog open={logsOf !== null} onClose={() => setLogsOf(null)} fullWidth maxWidth="md" aria-labelledby="run-logs-title">
        <DialogTitle id="run-logs-title">Run logs · {logsOf}</DialogTitle>
        <DialogContent>
          {logs.length === 0 ? (
            <Typography color="text.secondary">No log lines.</Typography>
          ) : (
            logs.map((l) => (
              <Typography key={l.seq} variant="body2" sx={{ fontFamily: 'monospace', wordBreak: 'break-all' }}>
                [{l.level}] {l.message}
              </Typography>
            ))
          )}
        </DialogContent>
        <DialogActions>
          <Button onClick={() => setLogsOf(null)}>Close</Button>
        </DialogActions>
      </Dialog>
    </Stack>
  );
}
