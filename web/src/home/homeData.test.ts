import { describe, expect, it } from 'vitest';
import {
  achievedGuides,
  buildHomeData,
  buildRecentSources,
  buildResumeCards,
  buildStats,
  cardAgo,
  computeSignals,
  EMPTY_STATS,
  greeting,
  outcomeOf,
  providerConfigured,
  withLiveSignals,
  sourceLine,
  stageBadges,
  summaryLine,
  toMillis,
  type HomeReadName,
  type HomeReads,
  type ReadOutcome,
} from './homeData';

const ok = (rows: unknown[]): ReadOutcome => ({ kind: 'ok', rows });
const MISSING: ReadOutcome = { kind: 'missing' };
const runs = (...statuses: string[]) => ok(statuses.map((status, i) => ({ run_id: `r${i}`, pipeline_id: `p${i}`, status, created_at: 1000 + i })));

describe('read outcomes', () => {
  it.each([
    [{ ok: true as const, value: [1, 2] }, 'ok'],
    [{ ok: true as const, value: null }, 'ok'],
    [{ ok: false as const, error: 'Command list_published_assets not found' }, 'missing'],
    [{ ok: false as const, error: 'Knowledge base not initialized' }, 'failed'],
    [{ ok: false as const, error: 'Command list_x not found because the table is gone' }, 'failed'],
  ])('%j reads as %s', (answer, kind) => expect(outcomeOf(answer).kind).toBe(kind));
});

describe('stats, signals and summary', () => {
  it('counts run statuses case-insensitively', () => {
    const s = buildStats({ runs: runs('ERROR', 'failed', 'Succeeded', 'ok', 'success', 'running') });
    expect([s.recentFailedRuns, s.recentSuccessRuns]).toEqual([2, 3]);
  });

  it.each<[string, Partial<typeof EMPTY_STATS>, HomeReadName[], string]>([
    ['one source, no runs', { connections: 1 }, [], 'Everything looks quiet. 1 source ready.'],
    ['two failed runs', { connections: 2, recentFailedRuns: 2 }, [], '2 issues need attention. 2 sources ready · 2 runs today.'],
    ['one failed, one good', { recentFailedRuns: 1, recentSuccessRuns: 1 }, [], '1 issue need attention. 2 runs today.'],
    ['nothing at all', {}, [], 'Everything looks quiet.'],
    ['run list missing', { connections: 1 }, ['runs'], '1 source ready.'],
    ['runs and profiles missing', { connections: 3 }, ['runs', 'connections'], ''],
  ])('%s', (_name, stats, missing, line) => {
    expect(summaryLine({ ...EMPTY_STATS, ...stats }, new Set(missing))).toBe(line);
  });

  it('gives the stage signals of a populated workspace', () => {
    const sig = computeSignals({ ...EMPTY_STATS, connections: 1, datasets: 3, dqRules: 0, pipelines: 2, recentFailedRuns: 2, savedQueries: 1, dashboards: 1 });
    expect(sig.connect).toEqual({ primary: '1 source', tone: 'healthy', badge: 1 });
    expect(sig.profile).toEqual({ primary: '3 datasets', tone: 'healthy', badge: 3 });
    expect(sig.quality).toEqual({ primary: 'No rules yet', tone: 'muted', badge: undefined });
    expect(sig.wrangle).toEqual({ primary: '2 builds', secondary: '2 failed', tone: 'attention', badge: 2 });
    expect(sig.model).toEqual({ primary: '3 organized', tone: 'healthy' });
    expect(sig.explore).toEqual({ primary: '1 saved', secondary: '1 dashboard', tone: 'healthy', badge: 1 });
    // Build holds the one saved dashboard.
    expect(sig.publish).toEqual({ primary: '1 saved', tone: 'healthy', badge: 1 });
    expect(sig.operate).toEqual({ primary: '2 failed runs', tone: 'attention', badge: 2 });
    expect(stageBadges(sig)).toEqual({ connect: 1, profile: 3, wrangle: 2, explore: 1, publish: 1, operate: 2 });
  });

  it('says a stage whose read is missing is not available, without a badge', () => {
    const sig = computeSignals({ ...EMPTY_STATS, publishedAssets: 0, datasets: 4 }, new Set<HomeReadName>(['publishedAssets', 'dashboards', 'datasets', 'runs']));
    for (const stage of ['publish', 'profile', 'model', 'operate'] as const) {
      expect(sig[stage]).toMatchObject({ primary: 'Not available in this build', tone: 'muted', unavailable: true });
      expect(sig[stage]?.badge).toBeUndefined();
    }
    expect(sig.connect?.unavailable).toBeUndefined();
  });

  it('treats a failed read as empty, a missing one as unknown', () => {
    const data = buildHomeData({ dqRules: { kind: 'failed' }, publishedAssets: MISSING, connections: ok([{ profile_id: 'a' }]) }, 5);
    expect(data.signals.quality?.primary).toBe('No rules yet');
    expect(data.signals.publish?.unavailable).toBe(true);
    expect([...data.missing]).toEqual(['publishedAssets']);
    expect(data.loading).toBe(false);
  });
});

describe('what Build counts as saved', () => {
  it.each<[string, Partial<typeof EMPTY_STATS>, HomeReadName[], string]>([
    ['two dashboards, nothing published', { dashboards: 2 }, [], '2 saved'],
    ['a dashboard and a published asset', { dashboards: 1, publishedAssets: 1 }, [], '2 saved'],
    ['nothing', {}, [], 'Nothing saved yet'],
    ['assets unreadable, dashboards known', { dashboards: 2 }, ['publishedAssets'], '2 saved'],
    ['assets unreadable, no dashboards', {}, ['publishedAssets'], 'Not available in this build'],
    ['dashboards unreadable, no assets', {}, ['dashboards'], 'Not available in this build'],
  ])('%s', (_name, stats, missing, primary) => {
    expect(computeSignals({ ...EMPTY_STATS, ...stats }, new Set(missing)).publish?.primary).toBe(primary);
  });

  it('reads the dashboards from the store the Build gallery lists', () => {
    const data = buildHomeData({ dashboards: ok([{ id: 1, name: 'Sales', created_at: '2026-01-03 10:00:00' }, { id: 2, name: 'Ops', created_at: null }]) }, 0);
    expect(data.stats.dashboards).toBe(2);
    expect(data.signals.explore?.secondary).toBe('2 dashboards');
    expect(data.resume.map((c) => c.id)).toEqual(['dashboard-1', 'dashboard-2']);
  });
});

describe('guides already achieved', () => {
  it.each<[string, Partial<typeof EMPTY_STATS>, HomeReadName[], string[]]>([
    ['a fresh workspace', {}, [], []],
    ['a saved source', { connections: 1 }, [], ['connect-first-source']],
    ['a source whose list is unreadable', { connections: 1 }, ['connections'], []],
    ['everything', { connections: 1, dqRules: 2, pipelines: 1, dashboards: 2, publishedAssets: 1 }, [],
      ['connect-first-source', 'draft-dq-with-ai', 'first-pipeline', 'compose-dashboard', 'publish-and-schedule']],
  ])('%s', (_name, stats, missing, ids) => {
    expect([...achievedGuides({ ...EMPTY_STATS, ...stats }, new Set(missing))]).toEqual(ids);
  });
});

describe('resume cards', () => {
  const reads: Partial<HomeReads> = {
    dashboards: ok([
      { id: 'd1', name: 'Revenue', created_at: '2026-01-03 10:00:00' },
      { id: 'd2', name: '', created_at: null },
      { id: 'd3', name: 'Third', created_at: '2026-01-09 10:00:00' },
    ]),
    savedQueries: ok([{ question_id: 'q1', title: 'Top customers', updated_at: 1_767_500_000_000 }]),
    runs: ok([{ run_id: 'r1', pipeline_id: 'nightly', status: 'FAILED', created_at: '1767600000000' }, { run_id: 'r2', status: null, created_at: 'not a date' }]),
    drafts: ok([{ draft_id: 'n1', intent: 'x'.repeat(100), kind: 'pipeline', created_at: '2026-01-02T00:00:00Z' }]),
    datasets: ok([{ datasetId: 'ds1', name: '', layer: 'gold', updatedAt: '2026-01-01 00:00:00' }]),
  };

  it('gathers at most two per kind, newest first, untimed last, six at most', () => {
    const cards = buildResumeCards(reads);
    expect(cards.map((c) => c.id)).toEqual(['run-r1', 'query-q1', 'dashboard-d1', 'nl-n1', 'dataset-ds1', 'dashboard-d2']);
    const byId = Object.fromEntries(cards.map((c) => [c.id, c]));
    expect(byId['dashboard-d2'].title).toBe('Untitled dashboard');
    expect(byId['run-r1']).toMatchObject({ title: 'nightly', subtitle: 'Last run · failed', meta: 'FAILED', stage: 'wrangle' });
    expect(byId['nl-n1'].title).toHaveLength(72);
    expect(byId['dataset-ds1']).toMatchObject({ title: 'ds1', subtitle: 'Group: gold', stage: 'model' });
  });

  it('names a run without status queued', () => {
    const cards = buildResumeCards({ runs: ok([{ run_id: 'r2' }]) });
    expect(cards[0]).toMatchObject({ title: 'Run', subtitle: 'Last run · queued' });
    expect(cards[0].meta).toBeUndefined();
  });
});

describe('times', () => {
  it.each<[unknown, number | null]>([
    [1_700_000_000_000, 1_700_000_000_000],
    ['1700000000000', 1_700_000_000_000],
    ['12345', null],
    // The core's zone-less times are UTC, wherever the page runs.
    ['2026-03-01 12:00:00', Date.UTC(2026, 2, 1, 12)],
    ['2026-03-01T12:00:00+02:00', Date.UTC(2026, 2, 1, 10)],
    ['yesterday-ish', null],
    [null, null],
    [{}, null],
  ])('%j → %j', (input, want) => expect(toMillis(input)).toBe(want));

  it.each<[number, string]>([
    [30_000, 'just now'],
    [5 * 60_000, '5m ago'],
    [3 * 3_600_000, '3h ago'],
    [6 * 86_400_000, '6d ago'],
    [15 * 86_400_000, '2w ago'],
  ])('a card %i ms old reads %s', (age, want) => expect(cardAgo(1e12 - age, 1e12)).toBe(want));

  it('lists the three most recently used sources, unused ones last', () => {
    const now = Date.UTC(2026, 0, 10);
    const sources = buildRecentSources({
      connections: ok([
        { profile_id: 'a', profile_key: 'ka', label: 'A', provider: 'postgres', last_used_at: null },
        { profile_id: 'b', profile_key: 'kb', label: 'B', last_used_at: '2026-01-09 23:00:00' },
        { profile_id: 'c', profile_key: 'kc', label: '', last_used_at: '2026-01-09 23:59:30' },
        { profile_id: 'd', profile_key: 'kd', label: 'D', last_used_at: '2026-01-01 00:00:00' },
      ]),
    });
    expect(sources.map((s) => s.name)).toEqual(['c', 'B', 'D']);
    expect(sources.map((s) => sourceLine(s, now))).toEqual(['just now', '1h ago', '9d ago']);
    expect(sourceLine({ id: 'x', key: 'x', name: 'x', provider: null, lastUsed: null }, now)).toBe('Saved');
  });
});

describe('greeting', () => {
  it.each<[number, string | null, string]>([
    [8, 'Ada Lovelace', 'Good morning, Ada'],
    [12, null, 'Good afternoon'],
    [16, '  ', 'Good afternoon'],
    [17, 'Grace', 'Good evening, Grace'],
  ])('%i h, %j', (hour, name, want) => expect(greeting(hour, name)).toBe(want));
});

describe('signals that follow the core', () => {
  const missingLists = computeSignals(EMPTY_STATS, new Set(['savedQueries', 'dashboards', 'datasets']));
  it.each<[string, number, boolean | null, string, string]>([
    ['a mounted folder with an empty catalog', 3, true, '3 tables', 'Ready'],
    ['nothing mounted, no provider', 0, false, 'No tables yet', 'Set up an AI provider in Settings'],
    ['one table, settings unread', 1, null, '1 table', 'Not available in this build'],
  ])('%s', (_name, tables, askReady, profile, explore) => {
    const s = withLiveSignals(missingLists, { tables, askReady });
    expect(s.profile?.primary).toBe(profile);
    expect(s.explore?.primary).toBe(explore);
  });
  it('keeps the saved-question count when the list is readable', () => {
    const s = withLiveSignals(computeSignals({ ...EMPTY_STATS, savedQueries: 2 }), { tables: 0, askReady: true });
    expect(s.explore?.primary).toBe('2 saved');
  });
  it.each<[unknown, boolean]>([
    [{ provider: 'ollama', api_key: '' }, true],
    [{ provider: 'openai', api_key: '********' }, true],
    [{ provider: 'openai', api_key: '' }, false],
    [{ provider: 'anthropic', api_key: 'REPLACE_ME' }, false],
    [{ provider: 'local_embedded' }, false],
    [null, false],
  ])('provider %j configured: %s', (config, want) => expect(providerConfigured(config)).toBe(want));
});

describe('a view whose read fails', () => {
  it.each([
    ['a command this build lacks', 'Command list_pipeline_specs not found', 'missing'],
    ['another missing command', 'Command list_dq_rules not found', 'missing'],
    ['any other failure reads as empty', 'Knowledge base not initialized', 'failed'],
    ['a "not found" that is not a missing command', "Connection profile 'x' not found", 'failed'],
  ])('%s', (_name, error, kind) => {
    expect(outcomeOf({ ok: false, error }).kind).toBe(kind);
  });
});
