// The monitor view's Health tab: a section rail over Status (tiles, alerts,
// the DataOps surface), Runs and Setup (monitors, limits, runners).
import { useCallback, useEffect, useRef, useState } from 'react';
import { Alert, Box, Button, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { errorText, invoke, invokeQuiet, subscribe } from '../lib/bridge';
import type { Severity } from '../lib/toastQueue';
import { useCommand } from '../lib/useCommand';
import { RunTargetManager, type RunTargetUpsert } from '../runtargets/RunTargetManager';
import type { RunTarget } from '../runtargets/kinds';
import { DataOpsSurface } from './dataops/DataOpsSurface';
import type { OpsMetrics, PipelineRun } from './dataops/dataopsLogic';
import { MonitorsPanel } from './MonitorsPanel';
import { StoredName } from '../components/StoredName';
import { DataTable, type DataColumn } from '../components/DataTable';
import {
  DEFAULT_LIMITS,
  LIMITS_PREFERENCE,
  SECTIONS,
  healthTiles,
  limitsMemoryFact,
  limitsProposal,
  limitsRecord,
  localDateTime,
  proposalLine,
  readLimits,
  runsTableTone,
  type Limits,
  type ProposalRow,
  type SectionId,
} from './monitorLogic';

type Toast = (text: string, severity?: Severity) => void;

interface AnomalyAlert {
  alert_id: string;
  rule_id?: string;
  run_id?: string;
  message?: string;
  created_at?: string;
}

function useHealth() {
  const [metrics, setMetrics] = useState<OpsMetrics | null>(null);
  // The model spend of today, read from the budget Settings shows.
  const [modelSpend, setModelSpend] = useState<number | null>(null);
  const [alerts, setAlerts] = useState<AnomalyAlert[]>([]);
  const [proposals, setProposals] = useState<ProposalRow[]>([]);
  const reading = useCommand<void>();
  const { track } = reading;
  const load = useCallback(async () => {
    await track(async (live) => {
      const [m, a] = await Promise.all([invoke<OpsMetrics>('get_ops_metrics'), invoke<AnomalyAlert[]>('list_anomaly_alerts', { limit: 50 })]);
      if (!live()) return;
      setMetrics(m);
      setAlerts(Array.isArray(a) ? a : []);
      const budget = await invokeQuiet<{ today_estimated_cost_usd?: unknown } | null>('get_llm_budget_status', {});
      if (!live()) return;
      setModelSpend(typeof budget?.today_estimated_cost_usd === 'number' ? budget.today_estimated_cost_usd : null);
      const p = await invokeQuiet<ProposalRow[]>('list_unified_proposals', { filter: { kind: 'ops_policy', limit: 20 } });
      if (live()) setProposals(Array.isArray(p) ? p : []);
    });
  }, [track]);
  return { metrics, modelSpend, alerts, proposals, loading: reading.pending, error: reading.error, load };
}

function Rail(p: { section: SectionId; onSection(s: SectionId): void; warn: boolean }) {
  return (
    <Stack component="nav" aria-label="Monitor sections" spacing={0.5} sx={{ width: 104, flexShrink: 0, pt: 1 }}>
      {SECTIONS.map((s) => (
        <Tooltip key={s.id} title={`${s.label} — ${s.blurb}`} placement="right">
          <Button
            size="small"
            variant={p.section === s.id ? 'contained' : 'text'}
            aria-current={p.section === s.id ? 'page' : undefined}
            onClick={() => p.onSection(s.id)}
            sx={{ justifyContent: 'flex-start' }}
            data-testid={`monitor-section-${s.id}`}
          >
            {s.label}
            {s.id === 'status' && p.warn && (
              <Box component="span" data-testid="status-warning-dot" sx={{ ml: 0.75, width: 8, height: 8, borderRadius: '50%', bgcolor: 'warning.main' }} />
            )}
          </Button>
        </Tooltip>
      ))}
    </Stack>
  );
}

function Tiles({ metrics, modelSpend }: { metrics: OpsMetrics | null; modelSpend: number | null }) {
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(5, minmax(0, 1fr))', gap: 1.5 }}>
      {healthTiles(metrics, modelSpend).map((t) => (
        <Box key={t.label} data-testid={`tile-${t.label}`} sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1.5, minWidth: 0 }}>
          <Typography variant="caption" color="text.secondary">
            {t.label}
          </Typography>
          <Typography variant="h5" data-testid="tile-value" color={t.tone ? `${t.tone}.main` : 'text.primary'} noWrap>
            {t.value}
          </Typography>
          {t.hint && (
            <Typography variant="caption" color="text.secondary" data-testid="tile-hint" sx={{ display: 'block', overflowWrap: 'anywhere' }}>
              {t.hint}
            </Typography>
          )}
        </Box>
      ))}
    </Box>
  );
}

function StatusSection(p: { health: ReturnType<typeof useHealth>; limits: Limits }) {
  const { metrics, modelSpend, alerts, error, loading, load } = p.health;
  return (
    <Stack spacing={2}>
      {error && (
        <Alert severity="error" data-testid="status-error">
          {error}
        </Alert>
      )}
      <Tiles metrics={metrics} modelSpend={modelSpend} />
      {alerts.length > 0 ? (
        <Stack spacing={1} data-testid="anomaly-alerts">
          <Typography variant="subtitle1">Active alerts ({alerts.length})</Typography>
          {alerts.map((a) => (
            <Alert key={a.alert_id} severity="warning">
              <Typography variant="body2">{a.message}</Typography>
              <Typography variant="caption" color="text.secondary">
                Run {a.run_id} · {localDateTime(a.created_at)}
              </Typography>
            </Alert>
          ))}
        </Stack>
      ) : (
        metrics &&
        metrics.total_runs > 0 && (
          <Box>
            <Typography variant="subtitle1">No issues right now</Typography>
            <Typography variant="body2" color="text.secondary">
              Your runs are staying within the limits you set.
            </Typography>
          </Box>
        )
      )}
      <DataOpsSurface metrics={metrics} freshnessLimit={p.limits.freshness} costLimit={p.limits.cost} loading={loading} onReloadHealth={load} />
    </Stack>
  );
}

const TONE_COLOR = { success: 'success.main', error: 'error.main', neutral: 'text.primary' } as const;

const RUN_COLUMNS: DataColumn<PipelineRun>[] = [
  { key: 'id', header: 'Run ID', cell: (r) => r.run_id, sx: { fontFamily: 'monospace' } },
  { key: 'pipeline', header: 'Pipeline', cell: (r) => (r.pipeline_id ? <StoredName text={r.pipeline_id} /> : '—'), sx: { maxWidth: 320 } },
  { key: 'status', header: 'Status', cell: (r) => r.status, cellSx: (r) => ({ color: TONE_COLOR[runsTableTone(r.status)] }) },
  { key: 'started', header: 'Started', cell: (r) => localDateTime(r.created_at) },
];

function RunsSection() {
  const [runs, setRuns] = useState<PipelineRun[] | null>(null);
  useEffect(() => {
    invokeQuiet<PipelineRun[]>('list_recent_pipeline_runs', { limit: 50 }).then((r) => setRuns(Array.isArray(r) ? r : []));
  }, []);
  if (runs === null) return null;
  if (runs.length === 0) return <Typography color="text.secondary">No runs yet.</Typography>;
  return (
    <DataTable data-testid="runs-table" columns={RUN_COLUMNS} rows={runs} rowKey={(r) => r.run_id} />
  );
}

function LimitsBlock(p: { limits: Limits; onLimits(l: Limits): void; proposals: ProposalRow[] }) {
  const [sending, setSending] = useState(false);
  const [message, setMessage] = useState<{ text: string; ok: boolean } | null>(null);
  const send = async () => {
    setSending(true);
    setMessage(null);
    try {
      await invoke('enqueue_unified_proposal', { input: limitsProposal(p.limits, Date.now()) });
      await invokeQuiet('upsert_workspace_memory_fact', { input: limitsMemoryFact(p.limits) });
      setMessage({ text: 'Sent to Decisions for review.', ok: true });
    } catch (e) {
      setMessage({ text: `Could not send for review: ${errorText(e)}`, ok: false });
    } finally {
      setSending(false);
    }
  };
  const field = (key: keyof Limits, label: string) => (
    <TextField size="small" label={label} value={p.limits[key]} onChange={(e) => p.onLimits({ ...p.limits, [key]: e.target.value })} sx={{ width: 220 }} />
  );
  return (
    <Box component="section" aria-label="Limits">
      <Typography variant="h6">Limits</Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 1.5 }}>
        Cost cap, freshness target, and anomaly alert threshold.
      </Typography>
      <Stack direction="row" spacing={1.5} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center' }}>
        {field('cost', 'Monthly cost limit (USD)')}
        {field('freshness', 'Freshness limit (minutes)')}
        {field('threshold', 'Alert threshold (%)')}
        <Button variant="outlined" onClick={send} disabled={sending}>
          {sending ? 'Sending…' : 'Send for review'}
        </Button>
      </Stack>
      {message && (
        <Typography variant="body2" sx={{ mt: 1 }} color={message.ok ? 'success.main' : 'error.main'} data-testid="limits-message">
          {message.text}
        </Typography>
      )}
      {p.proposals.length > 0 && (
        <Box sx={{ mt: 1.5 }}>
          <Typography variant="subtitle2">Waiting for review</Typography>
          {p.proposals.slice(0, 5).map((x, i) => (
            <Typography key={i} variant="body2" color="text.secondary">
              {proposalLine(x)}
            </Typography>
          ))}
        </Box>
      )}
    </Box>
  );
}

function RunnersBlock({ toast }: { toast: Toast }) {
  const [targets, setTargets] = useState<RunTarget[]>([]);
  const [loading, setLoading] = useState(false);
  const refresh = useCallback(async () => {
    setLoading(true);
    const t = await invokeQuiet<RunTarget[]>('list_run_targets', { limit: 50 });
    setTargets(Array.isArray(t) ? t : []);
    setLoading(false);
  }, []);
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const onUpsert = async (input: RunTargetUpsert) => {
    try {
      await invoke('upsert_run_target', { ...input });
      await refresh();
      return true;
    } catch (e) {
      toast(errorText(e), 'error');
      return false;
    }
  };
  const onDelete = async (runTargetId: string) => {
    try {
      await invoke('delete_run_target', { runTargetId });
      await refresh();
    } catch (e) {
      toast(errorText(e), 'error');
    }
  };
  return (
    <Box component="section" aria-label="Runners">
      <Typography variant="h6">Runners</Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 1.5 }}>
        Where pipelines execute (local engines, remote clusters).
      </Typography>
      <RunTargetManager targets={targets} loading={loading} onRefresh={() => void refresh()} onUpsert={onUpsert} onDelete={onDelete} />
    </Box>
  );
}

/** The limits: read once, then saved on every change (and once right after the read). */
function useLimits(): [Limits, (l: Limits) => void] {
  const [limits, setLimits] = useState<Limits>(DEFAULT_LIMITS);
  const read = useRef(false);
  useEffect(() => {
    let live = true;
    invokeQuiet<Array<{ name?: string; payload?: string }>>('list_workspace_preferences').then((prefs) => {
      if (!live) return;
      read.current = true;
      setLimits((l) => ({ ...readLimits(Array.isArray(prefs) ? prefs : [], l) }));
    });
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    if (!read.current) return;
    void invokeQuiet('save_workspace_preference', { name: LIMITS_PREFERENCE, payload: JSON.stringify(limitsRecord(limits)) });
  }, [limits]);
  return [limits, setLimits];
}

export function MonitorWorkspace({ toast }: { toast: Toast }) {
  const [section, setSection] = useState<SectionId>('status');
  const health = useHealth();
  const [limits, setLimits] = useLimits();
  const { load } = health;
  useEffect(() => {
    void load();
    let stop: (() => Promise<void>) | null = null;
    let live = true;
    subscribe('pipeline:run_completed', () => void load()).then((u) => {
      if (live) stop = u;
      else void u();
    });
    return () => {
      live = false;
      void stop?.();
    };
  }, [load]);
  return (
    <Box sx={{ display: 'flex', gap: 2, px: 3, py: 2 }} data-testid="monitor-workspace">
      <Rail section={section} onSection={setSection} warn={(health.metrics?.active_anomalies ?? 0) > 0} />
      <Box sx={{ flex: 1, minWidth: 0 }}>
        <Typography variant="h1" component="h1" sx={{ mb: 2 }}>
          Monitor
        </Typography>
        {section === 'status' && <StatusSection health={health} limits={limits} />}
        {section === 'runs' && <RunsSection />}
        {section === 'setup' && (
          <Stack spacing={4}>
            <MonitorsPanel toast={toast} />
            <LimitsBlock limits={limits} onLimits={setLimits} proposals={health.proposals} />
            <RunnersBlock toast={toast} />
          </Stack>
        )}
      </Box>
    </Box>
  );
}
