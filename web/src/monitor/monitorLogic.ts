// The Monitor workspace's texts and records: the rail, the health tiles, the
// limits preference and its review proposal, and the monitors' form rules.
import { parseUtc } from '../lib/dates';
import { parseJsonObject } from '../lib/jsonText';
import { numberOr0, type OpsMetrics } from './dataops/dataopsLogic';
import type { ArgsOf } from '../lib/bridge';

export type SectionId = 'status' | 'runs' | 'setup';

export const SECTIONS: ReadonlyArray<{ id: SectionId; label: string; blurb: string }> = [
  { id: 'status', label: 'Status', blurb: 'Health and active alerts' },
  { id: 'runs', label: 'Runs', blurb: 'Recent pipeline run history' },
  { id: 'setup', label: 'Setup', blurb: 'Monitors, limits, and runners' },
];

export type TileTone = 'warning' | 'success' | undefined;

export interface Tile {
  label: string;
  value: string;
  tone: TileTone;
  /** A line under the value saying what it is made of. */
  hint?: string;
}

/**
 * The five health tiles; every one reads "—" until metrics arrive. A rate or an
 * average over no runs is no data, not a perfect score. `modelSpendToday` is the
 * model spend Settings shows (null while unread): the cost counts it beside the runs'
 * own cost, so the two screens never disagree about money spent.
 */
export function healthTiles(m: OpsMetrics | null, modelSpendToday: number | null = null): Tile[] {
  if (!m) return ['Runs', 'Success', 'Time', 'Cost', 'Issues'].map((label) => ({ label, value: '—', tone: undefined }));
  const ran = m.total_runs > 0;
  const spend = modelSpendToday !== null && Number.isFinite(modelSpendToday) ? modelSpendToday : null;
  return [
    { label: 'Runs', value: String(m.total_runs), tone: undefined },
    ran
      ? { label: 'Success', value: `${(m.success_rate * 100).toFixed(1)}%`, tone: m.success_rate < 0.8 ? 'warning' : 'success' }
      : { label: 'Success', value: '—', tone: undefined, hint: 'No runs yet' },
    ran
      ? { label: 'Time', value: `${(m.avg_duration_ms / 1000).toFixed(2)}s`, tone: undefined }
      : { label: 'Time', value: '—', tone: undefined, hint: 'No runs yet' },
    {
      label: 'Cost',
      value: `$${(m.total_cost_usd + (spend ?? 0)).toFixed(2)}`,
      tone: undefined,
      ...(spend !== null ? { hint: `Runs $${m.total_cost_usd.toFixed(2)} · model calls today $${spend.toFixed(4)}` } : {}),
    },
    { label: 'Issues', value: String(m.active_anomalies), tone: m.active_anomalies > 0 ? 'warning' : 'success' },
  ];
}

export interface Limits {
  cost: string;
  freshness: string;
  threshold: string;
}

export const DEFAULT_LIMITS: Limits = { cost: '500', freshness: '60', threshold: '25' };
export const LIMITS_PREFERENCE = 'ops_guardrails_v1';

export function limitsRecord(l: Limits): { cost_cap_usd: number; freshness_sla_minutes: number; anomaly_threshold_pct: number } {
  // A limit that does not parse, or is empty, is stored as 0.
  return { cost_cap_usd: numberOr0(l.cost), freshness_sla_minutes: numberOr0(l.freshness), anomaly_threshold_pct: numberOr0(l.threshold) };
}

/** The stored limits over the defaults: each field only when it is a number. */
export function readLimits(prefs: ReadonlyArray<{ name?: string; payload?: string | null }>, base: Limits = DEFAULT_LIMITS): Limits {
  const doc = parseJsonObject(prefs.find((p) => p.name === LIMITS_PREFERENCE)?.payload ?? null);
  if (!doc) return base;
  const pick = (k: string, d: string) => (typeof doc[k] === 'number' ? String(doc[k]) : d);
  return { cost: pick('cost_cap_usd', base.cost), freshness: pick('freshness_sla_minutes', base.freshness), threshold: pick('anomaly_threshold_pct', base.threshold) };
}

/** The review proposal for the limits on screen. */
export function limitsProposal(l: Limits, now: number) {
  return {
    requestId: `monitor:ops_policy:${now}`,
    kind: 'ops_policy',
    title: 'Update monitor limits',
    riskTier: 'medium',
    priority: 75,
    owner: 'ops',
    sourceTool: 'monitor.ops_policy',
    beforeJson: JSON.stringify({ status: 'baseline' }),
    proposedJson: JSON.stringify(limitsRecord(l)),
    afterPreviewJson: JSON.stringify({ behavior_if_exceeded: 'emit_alert_and_block_noncritical_runs', effective_on_approval: true }),
    criticReasonsJson: '[]',
    costPreviewJson: JSON.stringify({ rows: 0, bytes: 0, usd_proxy: 0, seconds_estimate: 1 }),
  };
}

export function limitsMemoryFact(l: Limits) {
  return { scope: 'ops_guardrails', key: 'active', valueText: 'proposal_queued', decidedBy: 'monitor.ops_policy', evidenceJson: JSON.stringify(limitsRecord(l)) };
}

export interface ProposalRow {
  proposal_id?: number;
  proposalId?: number;
  status?: string;
  title?: string;
}

export function proposalLine(p: ProposalRow): string {
  return `#${p.proposal_id ?? p.proposalId ?? ''} · ${p.status ?? ''} · ${p.title ?? ''}`;
}

export type Condition = 'gt' | 'gte' | 'lt' | 'lte' | 'eq';

export const CONDITIONS: ReadonlyArray<{ id: Condition; label: string }> = [
  { id: 'gt', label: '> greater than' },
  { id: 'gte', label: '≥ greater than or equal' },
  { id: 'lt', label: '< less than' },
  { id: 'lte', label: '≤ less than or equal' },
  { id: 'eq', label: '= equals' },
];

export function conditionLabel(c: string): string {
  return CONDITIONS.find((x) => x.id === c)?.label ?? c;
}

export function newMonitorId(now: number, random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 5; i++) suffix += Math.floor(random() * 36).toString(36);
  return `mon_${now.toString(36)}_${suffix}`;
}

export interface MonitorForm {
  name: string;
  sql: string;
  condition: Condition;
  threshold: string;
  windowHours: string;
}

export const NEW_MONITOR_FORM: MonitorForm = { name: '', sql: 'SELECT COUNT(*) FROM ', condition: 'lt', threshold: '0', windowHours: '24' };

/** The monitor record a form saves, or the warning that stops the save. */
export function monitorFromForm(
  f: MonitorForm,
  monitorId: string,
): { ok: true; args: ArgsOf<'upsert_monitor_spec'> } | { ok: false; warning: string } {
  const name = f.name.trim();
  const sql = f.sql.trim();
  if (!name) return { ok: false, warning: 'Name is required' };
  if (!sql) return { ok: false, warning: 'Query SQL is required' };
  const threshold = f.threshold.trim() === '' ? NaN : Number(f.threshold.trim());
  if (!Number.isFinite(threshold)) return { ok: false, warning: 'Threshold must be a number' };
  const hours = Number.parseInt(f.windowHours.trim(), 10);
  return {
    ok: true,
    args: {
      monitorId,
      name,
      datasetId: null,
      querySql: sql,
      condition: f.condition,
      threshold,
      windowHours: Number.isFinite(hours) && hours !== 0 ? hours : 24,
      enabled: true,
    },
  };
}

export function runAllText(fired: number): { text: string; severity: 'success' | 'warning' } {
  return fired === 0
    ? { text: 'All monitors checked — no conditions triggered.', severity: 'success' }
    : { text: `${fired} monitor(s) fired — check the alert feed.`, severity: 'warning' };
}

export function viewAlertsLabel(n: number): string {
  return `View ${n} alert${n === 1 ? '' : 's'}`;
}

export type StatusTone = 'success' | 'error' | 'neutral';

export function runsTableTone(status: string | null | undefined): StatusTone {
  if (status === 'succeeded') return 'success';
  if (status === 'failed' || status === 'error') return 'error';
  return 'neutral';
}

/** A core time (UTC when it names no zone) as local date and time; the raw text when unreadable. */
export function localDateTime(text: string | null | undefined): string {
  const t = parseUtc(text);
  return t === null ? (text ?? '') : new Date(t).toLocaleString();
}
