// The DataOps surface's arithmetic: firing and preview lines of the alert
// rules, the webhook address set (with the keyring's masks), the auto-delivery
// signature, SQL from a run summary, and the cost and observe figures.
import { parseJsonObject } from '../../lib/jsonText';

export const SECRET_MASK = '********';
export const WEBHOOK_ENTRY = 'dataops_alert_webhooks';
export const AUTO_ALERT_PREFIX = 'korvu_auto_alert_';
export const AUTO_DEBOUNCE_MS = 600_000;

export interface OpsMetrics {
  total_runs: number;
  success_rate: number;
  avg_duration_ms: number;
  total_cost_usd: number;
  active_anomalies: number;
}

export interface PipelineRun {
  run_id: string;
  pipeline_id?: string | null;
  mode?: string | null;
  status?: string | null;
  summary_json?: string | null;
  created_at?: string | null;
}

export type MetricKind = 'success_rate' | 'cost_usd' | 'anomaly_count';

export interface AlertRule {
  id: string;
  name: string;
  metricKind: MetricKind;
  threshold: string;
  route: string;
  enabled: boolean;
}

export interface ScheduleRow {
  pipelineId: string;
  cron: string;
  timezone: string;
  upstream: string;
}

export const METRIC_KINDS: ReadonlyArray<{ kind: MetricKind; label: string }> = [
  { kind: 'success_rate', label: 'Success rate %' },
  { kind: 'cost_usd', label: 'Cost USD' },
  { kind: 'anomaly_count', label: 'Anomaly count' },
];

export function newScheduleRow(): ScheduleRow {
  return { pipelineId: '', cron: '0 6 * * *', timezone: 'UTC', upstream: '' };
}

export function newAlertRule(now: number): AlertRule {
  return { id: `rule_${now}`, name: 'New rule', metricKind: 'success_rate', threshold: '95', route: 'slack://#dataops', enabled: true };
}

/** A number typed as text; what does not parse counts as 0. */
export function numberOr0(text: string | null | undefined): number {
  const n = Number((text ?? '').trim());
  return Number.isFinite(n) ? n : 0;
}

interface Verdict {
  fires: boolean;
  firing: string;
  preview: string;
}

function judge(rule: AlertRule, m: OpsMetrics): Verdict {
  const t = numberOr0(rule.threshold);
  if (rule.metricKind === 'success_rate') {
    // No runs, no rate: the rule has nothing to judge and stays quiet.
    if (m.total_runs === 0) return { fires: false, firing: '', preview: `${rule.name}: success_rate — (no runs yet) vs ${t}% → ` };
    const v = (m.success_rate * 100).toFixed(1);
    const fires = m.success_rate * 100 < t;
    return { fires, firing: `${rule.name}: success_rate ${v}% < ${t}%`, preview: `${rule.name}: success_rate=${v}% vs ${t}% → ` };
  }
  if (rule.metricKind === 'cost_usd') {
    const v = m.total_cost_usd.toFixed(2);
    return { fires: m.total_cost_usd > t, firing: `${rule.name}: cost $${v} > $${t}`, preview: `${rule.name}: cost=$${v} vs $${t} → ` };
  }
  const v = m.active_anomalies;
  return { fires: v > t, firing: `${rule.name}: anomalies ${v} > ${t}`, preview: `${rule.name}: anomalies=${v} vs ${t} → ` };
}

/** The lines of the enabled rules that fire against the metrics. */
export function firingLines(rules: readonly AlertRule[], m: OpsMetrics): string[] {
  return rules.filter((r) => r.enabled).map((r) => judge(r, m)).filter((v) => v.fires).map((v) => v.firing);
}

/** One verdict line per enabled rule. */
export function previewLines(rules: readonly AlertRule[], m: OpsMetrics): string[] {
  return rules
    .filter((r) => r.enabled)
    .map((r) => {
      const v = judge(r, m);
      return v.preview + (v.fires ? 'WOULD FIRE' : 'ok');
    });
}

/** The mask stands for an https address the keyring holds. */
export function isHttpsOrMask(text: string): boolean {
  const t = text.trim();
  return t === SECRET_MASK || t.toLowerCase().startsWith('https://');
}

/**
 * The addresses a send goes to: the extra text's https pieces, then every
 * rule's https route (enabled or not), each once. A mask goes once whatever
 * it stands for: the core expands it to every stored address.
 */
export function webhookUrls(extraText: string, rules: readonly AlertRule[]): string[] {
  const pieces = extraText.split(/[\n,]/).map((p) => p.trim());
  const routes = rules.map((r) => r.route.trim());
  const out: string[] = [];
  for (const p of [...pieces, ...routes]) if (p && isHttpsOrMask(p) && !out.includes(p)) out.push(p);
  return out;
}

/**
 * An edit of a field that shows the mask: typing replaces the mask rather
 * than appending to it, and deleting from it empties the field.
 */
export function editMasked(prev: string, next: string): string {
  if (prev !== SECRET_MASK || next === SECRET_MASK) return next;
  if (next.length < SECRET_MASK.length) return '';
  if (next.startsWith(SECRET_MASK)) return next.slice(SECRET_MASK.length);
  if (next.endsWith(SECRET_MASK)) return next.slice(0, next.length - SECRET_MASK.length);
  return next;
}

/** What the keyring entry gets: the extra text and each rule's https route (masks go back as they are). */
export function keyringPayload(extraText: string, rules: readonly AlertRule[]): { webhookUrlsText: string; routes: Record<string, string> } {
  const routes: Record<string, string> = {};
  for (const r of rules) if (isHttpsOrMask(r.route)) routes[r.id] = r.route.trim();
  return { webhookUrlsText: extraText, routes };
}

/** Whether anything secret is on screen (an address or a mask of one). */
export function holdsWebhookSecret(extraText: string, rules: readonly AlertRule[]): boolean {
  return extraText.trim() !== '' || rules.some((r) => isHttpsOrMask(r.route));
}

/** The rules as the preference stores them: https routes only as the mask. */
export function rulesForPreference(rules: readonly AlertRule[]): AlertRule[] {
  return rules.map((r) => (isHttpsOrMask(r.route) ? { ...r, route: SECRET_MASK } : r));
}

/** The extra-URL text as the preference stores it. */
export function extraTextForPreference(text: string): string {
  return text.trim() ? SECRET_MASK : '';
}

/**
 * The keyring's masked answer decides which masks still stand for something:
 * with no entry every mask is stale; a text or routes the entry lacks clear
 * theirs. A failed read (undefined) keeps them: it cannot tell.
 */
export function settleMasks(
  answer: string | null | undefined,
  extraText: string,
  rules: readonly AlertRule[],
): { extraText: string; rules: AlertRule[] } {
  if (answer === undefined) return { extraText, rules: [...rules] };
  const doc = answer === null ? null : parseJsonObject(answer);
  const textHeld = doc?.webhookUrlsText === SECRET_MASK;
  const routes = doc?.routes;
  const routesHeld = routes === SECRET_MASK || (typeof routes === 'object' && routes !== null && Object.keys(routes).length > 0);
  return {
    extraText: extraText.trim() === SECRET_MASK && !textHeld ? '' : extraText,
    rules: rules.map((r) => (r.route.trim() === SECRET_MASK && !routesHeld ? { ...r, route: '' } : r)),
  };
}

export function autoAlertKey(lines: readonly string[]): string {
  return AUTO_ALERT_PREFIX + lines.join('|');
}

/** A stamp younger than the debounce window holds the same signature back. */
export function autoDeliveryDue(stamp: string | null, now: number): boolean {
  if (stamp === null) return true;
  const t = Number(stamp);
  return !(Number.isFinite(t) && now - t < AUTO_DEBOUNCE_MS);
}

/** The first non-blank SQL a run's summary names. */
export function extractRunSql(summaryJson: string | null | undefined): string {
  const doc = parseJsonObject(summaryJson);
  if (!doc) return '';
  for (const k of ['executed_sql', 'primary_sql', 'sql', 'compiled_sql']) {
    const v = doc[k];
    if (typeof v === 'string' && v.trim()) return v;
  }
  if (Array.isArray(doc.nodes)) {
    for (const n of doc.nodes) {
      const s = n && typeof n === 'object' ? (n as Record<string, unknown>).sql : undefined;
      if (typeof s === 'string' && s.trim()) return s;
    }
  }
  return '';
}

export type Tone = 'success' | 'error' | 'warning' | 'info' | 'default';

export function runChipTone(status: string | null | undefined): Tone {
  const s = (status ?? '').toLowerCase();
  if (s === 'succeeded' || s === 'stub_completed' || s === 'dry_run_ok') return 'success';
  if (s === 'failed') return 'error';
  if (s === 'cancelled') return 'warning';
  if (s === 'running' || s === 'queued') return 'info';
  return 'default';
}

export type Outcome = 'ok' | 'bad' | 'other';

export function runOutcome(status: string | null | undefined): Outcome {
  const s = (status ?? '').toLowerCase();
  if (s.includes('succeeded') || s.includes('dry_run_ok') || s.includes('stub_completed')) return 'ok';
  if (s.includes('failed') || s.includes('cancelled')) return 'bad';
  return 'other';
}

/** A limit as entered; 0 or what does not parse counts as `fallback`. */
function limitOr(text: string, fallback: number): number {
  const n = Number(text.trim());
  return Number.isFinite(n) && n !== 0 && text.trim() !== '' ? n : fallback;
}

export function overCap(m: OpsMetrics | null, costLimit: string): boolean {
  if (!m) return false;
  const n = Number(costLimit.trim());
  return costLimit.trim() !== '' && Number.isFinite(n) && n > 0 && m.total_cost_usd > n;
}

export function costCenter(m: OpsMetrics, costLimit: string): { utilization: number; utilizationText: string; forecastText: string } {
  const limit = Math.max(1, limitOr(costLimit, 1));
  const utilization = Math.min(100, (m.total_cost_usd / limit) * 100);
  return { utilization, utilizationText: `${utilization.toFixed(1)}%`, forecastText: `$${(m.total_cost_usd * 1.15).toFixed(2)}` };
}

export interface ObserveBars {
  freshness: number;
  drift: number;
  volume: number;
  volumeWarn: boolean;
  groundedness: number;
  ok: number;
  bad: number;
  other: number;
  total: number;
}

/** The Observe bars; null over no runs at all, where every bar would be a made-up figure. */
export function observeBars(m: OpsMetrics, freshnessLimit: string, runs: readonly PipelineRun[]): ObserveBars | null {
  if (m.total_runs === 0 && runs.length === 0) return null;
  const d = Math.max(0, m.avg_duration_ms / 60000);
  const s = Math.max(1, limitOr(freshnessLimit, 60));
  const r = 1 - Math.min(1, d / s);
  const window = runs.slice(0, 24);
  const counts = { ok: 0, bad: 0, other: 0 };
  for (const run of window) counts[runOutcome(run.status)] += 1;
  const total = window.length;
  return {
    freshness: Math.max(8, Math.round(r * 100)),
    drift: Math.min(100, Math.max(8, m.success_rate * 100)),
    volume: total === 0 ? 20 : Math.round((counts.ok / total) * 100),
    volumeWarn: counts.bad > 0,
    groundedness: m.active_anomalies > 0 ? 32 : 88,
    ...counts,
    total,
  };
}

/** "<first 10 of id>… · <status> · <first 48 of goal>" */
export function agentRunLabel(run: { run_id: string; status?: string | null; goal?: string | null }): string {
  return `${run.run_id.slice(0, 10)}… · ${run.status ?? ''} · ${(run.goal ?? '').slice(0, 48)}`;
}

export function clip(text: string | null | undefined, n: number): string {
  const t = text ?? '';
  return t.length > n ? `${t.slice(0, n)}…` : t;
}

function isRule(v: unknown): v is AlertRule {
  if (!v || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  return typeof r.id === 'string' && typeof r.name === 'string' && typeof r.metricKind === 'string' && typeof r.threshold === 'string'
    && typeof r.route === 'string' && typeof r.enabled === 'boolean';
}

function isRow(v: unknown): v is ScheduleRow {
  if (!v || typeof v !== 'object') return false;
  const r = v as Record<string, unknown>;
  return ['pipelineId', 'cron', 'timezone', 'upstream'].every((k) => typeof r[k] === 'string');
}

export interface StoredSettings {
  rows?: ScheduleRow[];
  rules?: AlertRule[];
  tokenCap?: string;
  delivery?: { webhookUrlsText: string; auto: boolean };
}

/** The surface's preferences, each taken only when present and of the right shape. */
export function readSettings(prefs: ReadonlyArray<{ name?: string; payload?: string | null }>): StoredSettings {
  const out: StoredSettings = {};
  const find = (name: string) => parseJsonObject(prefs.find((p) => p.name === name)?.payload ?? null);
  const sched = find('dataops_scheduler_v1');
  if (sched && Array.isArray(sched.rows) && sched.rows.every(isRow)) out.rows = sched.rows as ScheduleRow[];
  const rules = find('dataops_alert_rules_v1');
  if (rules && Array.isArray(rules.rules) && rules.rules.every(isRule)) out.rules = rules.rules as AlertRule[];
  const cap = find('dataops_token_cap_million_v1');
  if (cap && typeof cap.cap === 'number') out.tokenCap = String(cap.cap);
  const d = find('dataops_alert_delivery_v1');
  if (d && typeof d.webhookUrlsText === 'string' && typeof d.auto === 'boolean') out.delivery = { webhookUrlsText: d.webhookUrlsText, auto: d.auto };
  return out;
}
