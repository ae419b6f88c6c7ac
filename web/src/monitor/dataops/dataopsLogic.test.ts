import { describe, expect, it } from 'vitest';
import {
  SECRET_MASK,
  autoAlertKey,
  autoDeliveryDue,
  costCenter,
  editMasked,
  extractRunSql,
  firingLines,
  keyringPayload,
  observeBars,
  overCap,
  previewLines,
  readSettings,
  rulesForPreference,
  settleMasks,
  webhookUrls,
  type AlertRule,
  type OpsMetrics,
} from './dataopsLogic';

const metrics = (o: Partial<OpsMetrics> = {}): OpsMetrics => ({
  total_runs: 10,
  success_rate: 0.9,
  avg_duration_ms: 0,
  total_cost_usd: 0,
  active_anomalies: 0,
  ...o,
});
const rule = (o: Partial<AlertRule> = {}): AlertRule => ({
  id: 'rule_1',
  name: 'Uptime',
  metricKind: 'success_rate',
  threshold: '95',
  route: 'slack://#dataops',
  enabled: true,
  ...o,
});

describe('alert rule lines', () => {
  it.each([
    { r: rule(), m: metrics(), preview: 'Uptime: success_rate=90.0% vs 95% → WOULD FIRE', firing: 'Uptime: success_rate 90.0% < 95%' },
    { r: rule(), m: metrics({ success_rate: 0.95 }), preview: 'Uptime: success_rate=95.0% vs 95% → ok', firing: null },
    {
      r: rule({ name: 'Spend', metricKind: 'cost_usd', threshold: '12.50' }),
      m: metrics({ total_cost_usd: 13 }),
      preview: 'Spend: cost=$13.00 vs $12.5 → WOULD FIRE',
      firing: 'Spend: cost $13.00 > $12.5',
    },
    {
      r: rule({ name: 'Noise', metricKind: 'anomaly_count', threshold: 'lots' }),
      m: metrics({ active_anomalies: 2 }),
      preview: 'Noise: anomalies=2 vs 0 → WOULD FIRE',
      firing: 'Noise: anomalies 2 > 0',
    },
    { r: rule({ enabled: false }), m: metrics(), preview: null, firing: null },
    // The core reports a rate of 1 over no runs; the rule must not read it as a score.
    { r: rule({ threshold: '101' }), m: metrics({ total_runs: 0, success_rate: 1 }), preview: 'Uptime: success_rate — (no runs yet) vs 101% → ok', firing: null },
  ])('$preview', ({ r, m, preview, firing }) => {
    expect(previewLines([r], m)).toEqual(preview ? [preview] : []);
    expect(firingLines([r], m)).toEqual(firing ? [firing] : []);
  });
});

describe('webhook address set', () => {
  const hook = 'https://hooks.example.com/a';
  it.each([
    { name: 'one address, once per line and once after a comma', text: `${hook}\nhttps://b.example.com, ${hook}`, rules: [], want: [hook, 'https://b.example.com'] },
    { name: 'http and other schemes are dropped', text: 'http://plain.example.com\nftp://x', rules: [rule()], want: [] },
    { name: 'a disabled rule still gives its route', text: '', rules: [rule({ enabled: false, route: ` ${hook} ` })], want: [hook] },
    { name: 'HTTPS compares without case', text: 'HTTPS://Loud.example.com', rules: [], want: ['HTTPS://Loud.example.com'] },
    {
      name: 'masks of the text and of two routes go once',
      text: SECRET_MASK,
      rules: [rule({ route: SECRET_MASK }), rule({ id: 'rule_2', route: SECRET_MASK }), rule({ id: 'rule_3', route: hook })],
      want: [SECRET_MASK, hook],
    },
  ])('$name', ({ text, rules, want }) => {
    expect(webhookUrls(text, rules)).toEqual(want);
  });

  it('keeps addresses out of the preference and masks in the keyring payload', () => {
    const rules = [rule({ route: SECRET_MASK }), rule({ id: 'rule_2', route: 'https://new.example.com/h' }), rule({ id: 'rule_3' })];
    expect(rulesForPreference(rules).map((r) => r.route)).toEqual([SECRET_MASK, SECRET_MASK, 'slack://#dataops']);
    expect(keyringPayload('', rules)).toEqual({ webhookUrlsText: '', routes: { rule_1: SECRET_MASK, rule_2: 'https://new.example.com/h' } });
  });

  it.each([
    { prev: SECRET_MASK, next: `${SECRET_MASK}h`, want: 'h' },
    { prev: SECRET_MASK, next: `h${SECRET_MASK}`, want: 'h' },
    { prev: SECRET_MASK, next: '*******', want: '' },
    { prev: 'https://a', next: 'https://ab', want: 'https://ab' },
  ])('typing $next over $prev gives $want', ({ prev, next, want }) => {
    expect(editMasked(prev, next)).toBe(want);
  });

  it.each([
    { name: 'no entry clears every mask', answer: null, text: '', route: '' },
    { name: 'a held entry keeps them', answer: JSON.stringify({ webhookUrlsText: SECRET_MASK, routes: SECRET_MASK }), text: SECRET_MASK, route: SECRET_MASK },
    { name: 'an entry without routes clears the route mask', answer: JSON.stringify({ webhookUrlsText: SECRET_MASK, routes: {} }), text: SECRET_MASK, route: '' },
    { name: 'a failed read keeps them', answer: undefined, text: SECRET_MASK, route: SECRET_MASK },
  ])('$name', ({ answer, text, route }) => {
    const got = settleMasks(answer, SECRET_MASK, [rule({ route: SECRET_MASK }), rule({ id: 'rule_2' })]);
    expect(got.extraText).toBe(text);
    expect(got.rules.map((r) => r.route)).toEqual([route, 'slack://#dataops']);
  });
});

describe('auto-delivery debounce', () => {
  const now = 1_800_000_000_000;
  it.each([
    { stamp: null, at: now, due: true },
    { stamp: String(now), at: now + 599_999, due: false },
    { stamp: String(now), at: now + 600_000, due: true },
    { stamp: 'garbled', at: now, due: true },
  ])('stamp $stamp at +$at', ({ stamp, at, due }) => {
    expect(autoDeliveryDue(stamp, at)).toBe(due);
  });

  it('a changed cost is a new signature', () => {
    const r = [rule({ name: 'Spend', metricKind: 'cost_usd', threshold: '1' })];
    const a = autoAlertKey(firingLines(r, metrics({ total_cost_usd: 2 })));
    const b = autoAlertKey(firingLines(r, metrics({ total_cost_usd: 3 })));
    expect(a).toBe('korvu_auto_alert_Spend: cost $2.00 > $1');
    expect(b).not.toBe(a);
  });
});

describe('SQL from a run summary', () => {
  it.each([
    { name: 'blank executed_sql falls to sql', summary: { executed_sql: '  ', sql: 'SELECT 2' }, want: 'SELECT 2' },
    { name: 'executed_sql first', summary: { compiled_sql: 'SELECT 4', executed_sql: 'SELECT 1' }, want: 'SELECT 1' },
    { name: 'a text field wins over nodes', summary: { compiled_sql: 'SELECT 4', nodes: [{ sql: 'SELECT 5' }] }, want: 'SELECT 4' },
    { name: 'first node with SQL', summary: { primary_sql: 7, nodes: [{ sql: '' }, { id: 'x' }, { sql: 'SELECT 6' }] }, want: 'SELECT 6' },
    { name: 'nothing usable', summary: { nodes: 'no' }, want: '' },
  ])('$name', ({ summary, want }) => {
    expect(extractRunSql(JSON.stringify(summary))).toBe(want);
  });
  it.each([null, '', 'not json', '[1]'])('%s gives no SQL', (text) => {
    expect(extractRunSql(text)).toBe('');
  });
});

describe('cost center and observe bars', () => {
  it.each([
    { name: 'limit 0 counts as 1: cost times 100, capped', cost: 0.42, limit: '0', util: '42.0%', over: false },
    { name: 'limit 0 caps at 100', cost: 3, limit: '0', util: '100.0%', over: false },
    { name: 'letters count as 1', cost: 0.5, limit: 'abc', util: '50.0%', over: false },
    { name: 'over the cap', cost: 600, limit: '500', util: '100.0%', over: true },
    { name: 'within the cap', cost: 250, limit: '500', util: '50.0%', over: false },
  ])('$name', ({ cost, limit, util, over }) => {
    const m = metrics({ total_cost_usd: cost });
    expect(costCenter(m, limit).utilizationText).toBe(util);
    expect(overCap(m, limit)).toBe(over);
  });

  it('counts the first 24 runs and warns on a bad one', () => {
    const runs = [
      ...Array.from({ length: 20 }, () => ({ run_id: 'r', status: 'succeeded' })),
      { run_id: 'f', status: 'FAILED' },
      { run_id: 'c', status: 'cancelled' },
      { run_id: 'q', status: 'queued' },
      { run_id: 'd', status: 'dry_run_ok' },
      { run_id: 'late', status: 'failed' },
    ];
    const b = observeBars(metrics({ avg_duration_ms: 30 * 60000, active_anomalies: 1 }), '0', runs);
    expect(b).toMatchObject({ ok: 21, bad: 2, other: 1, total: 24, volume: 88, volumeWarn: true, freshness: 50, drift: 90, groundedness: 32 });
    expect(observeBars(metrics({ success_rate: 0 }), '60', [])).toMatchObject({ volume: 20, volumeWarn: false, drift: 8, freshness: 100 });
    expect(observeBars(metrics({ total_runs: 0, success_rate: 1 }), '60', [])).toBeNull();
  });
});

describe('stored settings', () => {
  it('takes each preference only in its right shape', () => {
    const got = readSettings([
      { name: 'dataops_scheduler_v1', payload: JSON.stringify({ rows: [{ pipelineId: 'p', cron: '* * * * *', timezone: 'UTC', upstream: '' }] }) },
      { name: 'dataops_alert_rules_v1', payload: JSON.stringify({ rules: [{ id: 'x' }] }) },
      { name: 'dataops_token_cap_million_v1', payload: JSON.stringify({ cap: 0 }) },
      { name: 'dataops_alert_delivery_v1', payload: 'broken' },
    ]);
    expect(got).toEqual({ rows: [{ pipelineId: 'p', cron: '* * * * *', timezone: 'UTC', upstream: '' }], tokenCap: '0' });
  });
});
