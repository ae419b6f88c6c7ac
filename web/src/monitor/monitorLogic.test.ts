import { describe, expect, it } from 'vitest';
import { NEW_MONITOR_FORM, healthTiles, limitsProposal, monitorFromForm, newMonitorId, readLimits, runAllText, runsTableTone, viewAlertsLabel } from './monitorLogic';

describe('health tiles', () => {
  it('read "—" before metrics', () => {
    expect(healthTiles(null).map((t) => t.value)).toEqual(['—', '—', '—', '—', '—']);
  });
  it.each([
    { rate: 0.795, text: '79.5%', tone: 'warning' },
    { rate: 0.8, text: '80.0%', tone: 'success' },
  ])('success rate $rate', ({ rate, text, tone }) => {
    const tiles = healthTiles({ total_runs: 3, success_rate: rate, avg_duration_ms: 1234, total_cost_usd: 1.005, active_anomalies: 0 });
    expect(tiles[1]).toEqual({ label: 'Success', value: text, tone });
    expect(tiles[2].value).toBe('1.23s');
    expect(tiles[4].tone).toBe('success');
  });
  it('shows no rate or time over zero runs, and counts the model spend in the cost', () => {
    // What the core answers before any run: a rate of 1 and an average of 0.
    const tiles = healthTiles({ total_runs: 0, success_rate: 1, avg_duration_ms: 0, total_cost_usd: 0, active_anomalies: 0 }, 0.2886);
    expect(tiles.map((t) => t.value)).toEqual(['0', '—', '—', '$0.29', '0']);
    expect(tiles[1]).toMatchObject({ tone: undefined, hint: 'No runs yet' });
    expect(tiles[3].hint).toBe('Runs $0.00 · model calls today $0.2886');
  });
  it('leaves the cost to the runs while the model spend is unread', () => {
    const tiles = healthTiles({ total_runs: 2, success_rate: 1, avg_duration_ms: 0, total_cost_usd: 1.5, active_anomalies: 0 }, null);
    expect(tiles[3]).toEqual({ label: 'Cost', value: '$1.50', tone: undefined });
  });
});

describe('limits', () => {
  it.each([
    { cost: 'lots', want: 0 },
    { cost: '', want: 0 },
    { cost: ' 750 ', want: 750 },
    { cost: '1e3', want: 1000 },
  ])('cost "$cost" is proposed as $want', ({ cost, want }) => {
    const p = limitsProposal({ cost, freshness: '60', threshold: '25' }, 42);
    expect(p.requestId).toBe('monitor:ops_policy:42');
    expect(JSON.parse(p.proposedJson)).toEqual({ cost_cap_usd: want, freshness_sla_minutes: 60, anomaly_threshold_pct: 25 });
  });
  it('reads only the stored fields that are numbers', () => {
    const prefs = [{ name: 'ops_guardrails_v1', payload: JSON.stringify({ cost_cap_usd: 0, freshness_sla_minutes: '90' }) }];
    expect(readLimits(prefs)).toEqual({ cost: '0', freshness: '60', threshold: '25' });
    expect(readLimits([{ name: 'ops_guardrails_v1', payload: 'nope' }])).toEqual({ cost: '500', freshness: '60', threshold: '25' });
  });
});

describe('new monitor form', () => {
  const form = { ...NEW_MONITOR_FORM, name: ' Rows ', sql: 'SELECT COUNT(*) FROM t ' };
  it.each([
    { f: { name: '  ' }, warning: 'Name is required' },
    { f: { sql: ' ' }, warning: 'Query SQL is required' },
    { f: { threshold: 'ten' }, warning: 'Threshold must be a number' },
    { f: { threshold: '' }, warning: 'Threshold must be a number' },
  ])('$warning', ({ f, warning }) => {
    expect(monitorFromForm({ ...form, ...f }, 'm')).toEqual({ ok: false, warning });
  });
  it.each([
    { windowHours: '0', threshold: '1e3', hours: 24, value: 1000 },
    { windowHours: 'x', threshold: '-2.5', hours: 24, value: -2.5 },
    { windowHours: '6', threshold: '0', hours: 6, value: 0 },
  ])('window $windowHours, threshold $threshold', ({ windowHours, threshold, hours, value }) => {
    const got = monitorFromForm({ ...form, windowHours, threshold }, 'm');
    expect(got).toEqual({
      ok: true,
      args: { monitorId: 'm', name: 'Rows', datasetId: null, querySql: 'SELECT COUNT(*) FROM t', condition: 'lt', threshold: value, windowHours: hours, enabled: true },
    });
  });
  it('makes ids from the clock and five random base-36 characters', () => {
    expect(newMonitorId(36 ** 3, () => 0.999)).toBe('mon_1000_zzzzz');
  });
});

describe('runs table', () => {
  it.each([
    ['succeeded', 'success'],
    ['failed', 'error'],
    ['error', 'error'],
    ['cancelled', 'neutral'],
    ['running', 'neutral'],
  ])('%s is %s', (status, tone) => {
    expect(runsTableTone(status)).toBe(tone);
  });
});

describe('run all monitors', () => {
  it.each([
    { fired: 0, text: 'All monitors checked — no conditions triggered.', severity: 'success', button: 'View 0 alerts' },
    { fired: 1, text: '1 monitor(s) fired — check the alert feed.', severity: 'warning', button: 'View 1 alert' },
    { fired: 2, text: '2 monitor(s) fired — check the alert feed.', severity: 'warning', button: 'View 2 alerts' },
  ])('$fired fired', ({ fired, text, severity, button }) => {
    expect(runAllText(fired)).toEqual({ text, severity });
    expect(viewAlertsLabel(fired)).toBe(button);
  });
});
