import { useState, type ReactNode } from 'react';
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
  TableContainer,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { ChevronDown } from 'lucide-react';
import { DataTable, type DataColumn } from '../../components/DataTable';
import { localDateTime } from '../monitorLogic';
import { useStore } from '../../lib/store';
import { schedulerClock } from '../../lib/schedulerClock';
import { nextRun, nextRunText, tickSchedules } from '../../build/schedulerTick';
import {
  METRIC_KINDS,
  agentRunLabel,
  clip,
  costCenter,
  editMasked,
  newAlertRule,
  newScheduleRow,
  numberOr0,
  observeBars,
  previewLines,
  runChipTone,
  type MetricKind,
  type OpsMetrics,
  type PipelineRun,
  type ScheduleRow,
} from './dataopsLogic';
import { savePreference, type AgentReplay, type OpsSettings, type RunLogLine, type useAlertDelivery, type useRuns } from './useDataOps';

export function Panel(p: { title: string; subtitle: string; children: ReactNode }) {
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

export function CostPanel(props: { metrics: OpsMetrics | null; costLimit: string; over: boolean; loading: boolean; settings: OpsSettings }) {
  const { over, settings } = props;
  const cost = props.metrics ? costCenter(props.metrics, props.costLimit) : null;
  return (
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
          {props.loading ? 'Loading cost snapshot…' : 'No metrics yet.'}
        </Typography>
      )}
      <TextField
        size="small"
        label="Token ceiling (millions / month, planning)"
        value={settings.tokenCap}
        onChange={(e) => settings.setTokenCap(e.target.value)}
        onBlur={() => void savePreference('dataops_token_cap_million_v1', { cap: numberOr0(settings.tokenCap) }).catch(() => {})}
        sx={{ width: 320 }}
      />
      <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mt: 1 }}>
        Token meter binds to LLM billing telemetry in a later drop; the cap persists for proposals now.
      </Typography>
    </Panel>
  );
}

function runColumns({ openLogs, cancelRun, specName }: ReturnType<typeof useRuns>): DataColumn<PipelineRun>[] {
  return [
    { key: 'when', header: 'When', cell: (r) => localDateTime(r.created_at) },
    {
      key: 'pipeline',
      header: 'Pipeline',
      cell: (r) => (
        <>
          <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
            {specName(r.pipeline_id)}
          </Typography>
          <Typography variant="caption" color="text.secondary" sx={{ overflowWrap: 'anywhere' }}>
            {r.pipeline_id}
          </Typography>
        </>
      ),
    },
    { key: 'status', header: 'Status', cell: (r) => <Chip size="small" variant="outlined" color={runChipTone(r.status)} label={r.status} /> },
    { key: 'mode', header: 'Mode', cell: (r) => r.mode },
    {
      key: 'actions',
      header: 'Actions',
      align: 'right',
      sx: { whiteSpace: 'nowrap' },
      cell: (r) => (
        <>
          <Button size="small" onClick={(e) => (e.stopPropagation(), void openLogs(r.run_id))}>
            Logs
          </Button>
          <Button size="small" color="warning" onClick={(e) => (e.stopPropagation(), void cancelRun(r.run_id))}>
            Cancel
          </Button>
        </>
      ),
    },
  ];
}

export function RunsPanel(props: { runs: ReturnType<typeof useRuns>; selectedRun: PipelineRun | null; onSelect(r: PipelineRun): void }) {
  const { runs, runsLoading, loadRuns } = props.runs;
  return (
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
          <DataTable
            columns={runColumns(props.runs)}
            rows={runs}
            rowKey={(r) => r.run_id}
            rowProps={(r) => ({ hover: true, selected: props.selectedRun?.run_id === r.run_id, onClick: () => props.onSelect(r), sx: { cursor: 'pointer' } })}
            stickyHeader
            data-testid="dataops-runs"
          />
        </TableContainer>
      )}
    </Panel>
  );
}

export function ObservePanel(props: { metrics: OpsMetrics | null; freshnessLimit: string; runs: PipelineRun[]; loading: boolean }) {
  const bars = props.metrics ? observeBars(props.metrics, props.freshnessLimit, props.runs) : null;
  return (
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
        <Typography variant="body2" color="text.secondary" data-testid="observe-empty">
          {props.loading ? 'Loading observe tiles…' : props.metrics ? 'No runs yet: the bars fill in once a pipeline has run.' : 'Metrics unavailable.'}
        </Typography>
      )}
    </Panel>
  );
}

export function SchedulerPanel({ settings, runs }: { settings: OpsSettings; runs: readonly PipelineRun[] }) {
  const { rows, setRow, savedRows } = settings;
  const { nextTickAt } = useStore(schedulerClock);
  // Only stored rows are ticked: a row differs from its stored form until it is saved.
  const next = (r: ScheduleRow, i: number) => {
    if (tickSchedules([r]).length === 0) return { text: 'Needs a pipeline id and a cron' };
    if (savedRows[i]?.pipelineId !== r.pipelineId || savedRows[i]?.cron !== r.cron) return { text: 'Not scheduled until saved' };
    if (nextTickAt === null) return { text: '' };
    const when = nextRun(r, runs, nextTickAt);
    return { text: nextRunText(when, (at) => new Date(at).toLocaleString()), at: when.kind === 'at' ? new Date(when.at).toISOString() : undefined };
  };
  return (
    <Panel title="Scheduler (draft)" subtitle="Cron + upstream deps persisted per workspace until orchestrator dispatch (M5.3)">
      <Stack spacing={1.5}>
        {rows.map((r, i) => (
          <Stack key={i} spacing={0.5} data-testid="schedule-row">
            <Stack direction="row" spacing={1}>
              <TextField size="small" label="Pipeline id" value={r.pipelineId} onChange={(e) => setRow(i, { pipelineId: e.target.value })} />
              <TextField size="small" label="Cron" placeholder="0 6 * * *" value={r.cron} onChange={(e) => setRow(i, { cron: e.target.value })} />
              <TextField size="small" label="Timezone" placeholder="America/Los_Angeles" value={r.timezone} onChange={(e) => setRow(i, { timezone: e.target.value })} />
              <TextField size="small" label="Upstream pipeline ids (comma)" value={r.upstream} onChange={(e) => setRow(i, { upstream: e.target.value })} sx={{ flex: 1 }} />
            </Stack>
            <Typography variant="caption" color="text.secondary" data-testid="schedule-next-run" data-at={next(r, i).at}>
              {next(r, i).text}
            </Typography>
          </Stack>
        ))}
        <Stack direction="row" spacing={1}>
          <Button size="small" onClick={() => settings.setRows((rs) => [...rs, newScheduleRow()])}>
            Add row
          </Button>
          <Button size="small" variant="outlined" onClick={settings.saveRows} disabled={settings.savingRows}>
            Save schedules
          </Button>
        </Stack>
      </Stack>
    </Panel>
  );
}

export function AlertRulesPanel({ settings, metrics }: { settings: OpsSettings; metrics: OpsMetrics | null }) {
  const { rules, setRule } = settings;
  const [preview, setPreview] = useState<string[] | null>(null);
  return (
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
          <Button size="small" onClick={() => settings.setRules((rs) => [...rs, newAlertRule(Date.now())])}>
            Add rule
          </Button>
          <Button size="small" variant="outlined" onClick={() => void settings.saveRules()}>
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
  );
}

export function DeliveryPanel(props: {
  settings: OpsSettings;
  delivery: ReturnType<typeof useAlertDelivery>;
  metrics: OpsMetrics | null;
  llmStatus: string | null;
  onLlmStatus(): void;
  onCloseLlmStatus(): void;
}) {
  const { settings, delivery } = props;
  const { extraText, auto, saveDelivery, keyringError } = settings;
  return (
    <Panel title="Alert delivery" subtitle="HTTPS webhooks (Slack incoming hooks or generic JSON receivers); optional auto-send when rules fire">
      <Stack spacing={1.5}>
        <TextField
          label="Extra webhook URLs (one per line, https only)"
          multiline
          minRows={2}
          value={extraText}
          onChange={(e) => settings.setExtraText(editMasked(extraText, e.target.value))}
          onBlur={() => void saveDelivery(extraText, auto)}
        />
        <FormControlLabel
          control={
            <Switch
              checked={auto}
              onChange={(e) => {
                settings.setAuto(e.target.checked);
                void saveDelivery(extraText, e.target.checked);
              }}
            />
          }
          label="Auto-send when enabled rules fire (10 min debounce per signature)"
        />
        <Stack direction="row" spacing={1}>
          <Button variant="outlined" onClick={delivery.sendNow} disabled={delivery.sending || !props.metrics}>
            {delivery.sending ? 'Sending…' : 'Send firing rules now'}
          </Button>
          <Button onClick={props.onLlmStatus}>Local LLM / Gemma status</Button>
        </Stack>
        {keyringError && (
          <Alert severity="error" onClose={() => settings.setKeyringError(null)} data-testid="keyring-error">
            {keyringError}
          </Alert>
        )}
        {delivery.deliveryMessage && (
          <Alert severity="info" onClose={() => delivery.setDeliveryMessage(null)} data-testid="delivery-message">
            {delivery.deliveryMessage}
          </Alert>
        )}
        {props.llmStatus && (
          <Alert severity="warning" onClose={props.onCloseLlmStatus} sx={{ whiteSpace: 'pre-line' }} data-testid="llm-status">
            {props.llmStatus}
          </Alert>
        )}
      </Stack>
    </Panel>
  );
}

export function ReplayPanel({ replay }: { replay: AgentReplay }) {
  const { agentRuns, agentRunId, agentDetail, agentLoading } = replay;
  return (
    <Panel title="Replay (agent sessions)" subtitle="Scrub tool steps for a past operator run (M5.5)">
      <Stack direction="row" spacing={1} sx={{ mb: 1.5 }}>
        <TextField select size="small" label="Session" value={agentRunId} onChange={(e) => replay.setAgentRunId(e.target.value)} sx={{ minWidth: 360 }} disabled={agentRuns.length === 0}>
          {agentRuns.map((a) => (
            <MenuItem key={a.run_id} value={a.run_id}>
              {agentRunLabel(a)}
            </MenuItem>
          ))}
        </TextField>
        <Button size="small" onClick={() => void replay.loadAgent(agentRunId)} disabled={agentLoading}>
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
  );
}

export function DrillPanel(props: { drillSql: string; setDrillSql(sql: string): void; onOpen(): void; onReextract(): void; canReextract: boolean }) {
  return (
    <Panel title="3-click drill" subtitle="Tile → run (select row above) → SQL in Explore (M5.7)">
      <Typography variant="body2" sx={{ mb: 1.5 }}>
        1) Select a run in the timeline. 2) Review extracted SQL. 3) Open Explore to edit or execute.
      </Typography>
      <TextField
        fullWidth
        multiline
        minRows={3}
        label="SQL extracted from run summary"
        value={props.drillSql}
        onChange={(e) => props.setDrillSql(e.target.value)}
        slotProps={{ htmlInput: { style: { fontFamily: 'monospace' } } }}
      />
      <Stack direction="row" spacing={1} sx={{ mt: 1.5 }}>
        <Button variant="contained" onClick={props.onOpen} disabled={!props.drillSql.trim()}>
          Open in Explore (SQL tab)
        </Button>
        <Button onClick={props.onReextract} disabled={!props.canReextract}>
          Re-extract from summary
        </Button>
      </Stack>
    </Panel>
  );
}

export function RunLogsDialog(props: { logsOf: string | null; logs: RunLogLine[]; onClose(): void }) {
  const { logsOf, logs } = props;
  return (
    <Dialog open={logsOf !== null} onClose={props.onClose} fullWidth maxWidth="md" aria-labelledby="run-logs-title">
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
        <Button onClick={props.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}
