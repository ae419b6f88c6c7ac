// The home data: nine list reads folded into counts, stage signals, resume
// cards and recent sources. Pure functions; the loader in useHomeData.ts feeds
// them. A read this build does not register is "missing": it is neither zero
// nor an error, and everything derived from it says it cannot be known.

import { parseUtc } from '../lib/dates';
import type { StageId } from '../lib/nav';
import { type CommandRequest } from '../lib/bridge';

/** How one read ended: its rows, a command this core lacks, or any other failure (read as empty). */
export type ReadOutcome = { kind: 'ok'; rows: unknown[] } | { kind: 'missing' } | { kind: 'failed' };

export const MISSING_COMMAND_TEXT = /^\s*Command \S+ not found\s*$/;

export function outcomeOf(answer: { ok: true; value: unknown } | { ok: false; error: string }): ReadOutcome {
  if (answer.ok) return { kind: 'ok', rows: Array.isArray(answer.value) ? answer.value : [] };
  return MISSING_COMMAND_TEXT.test(answer.error) ? { kind: 'missing' } : { kind: 'failed' };
}

export type HomeReadName =
  | 'datasets' | 'pipelines' | 'runs' | 'dashboards' | 'savedQueries' | 'drafts' | 'connections' | 'dqRules' | 'publishedAssets';

/** The nine reads, in the order they are started. */
export const HOME_READS: ReadonlyArray<{ name: HomeReadName } & CommandRequest> = [
  { name: 'datasets', command: 'list_catalog_datasets', args: { limit: 200 } },
  { name: 'pipelines', command: 'list_pipeline_specs', args: { limit: 200 } },
  { name: 'runs', command: 'list_recent_pipeline_runs', args: { limit: 60 } },
  // The dashboards the Build gallery lists: the count and the cards agree with what opens there.
  { name: 'dashboards', command: 'get_dashboards', args: {} },
  { name: 'savedQueries', command: 'list_saved_questions', args: { limit: 40 } },
  { name: 'drafts', command: 'list_recent_nl_drafts', args: { limit: 10 } },
  { name: 'connections', command: 'list_connection_profiles', args: {} },
  { name: 'dqRules', command: 'list_dq_rules', args: { limit: 200 } },
  { name: 'publishedAssets', command: 'list_published_assets', args: { limit: 200 } },
];

export type HomeReads = Record<HomeReadName, ReadOutcome>;

export interface HomeStats {
  connections: number;
  datasets: number;
  pipelines: number;
  dqRules: number;
  dashboards: number;
  savedQueries: number;
  publishedAssets: number;
  recentFailedRuns: number;
  recentSuccessRuns: number;
}

export type Tone = 'muted' | 'healthy' | 'attention';

export interface StageSignal {
  primary: string;
  secondary?: string;
  tone: Tone;
  badge?: number;
  /** The read behind it is not in this build. */
  unavailable?: boolean;
}

export type ResumeKind = 'dashboard' | 'query' | 'pipeline' | 'dataset' | 'nl' | 'guide';

export interface ResumeCard {
  id: string;
  kind: ResumeKind;
  title: string;
  subtitle: string;
  stage: StageId;
  time: number | null;
  meta?: string;
}

export interface RecentSource {
  id: string;
  key: string;
  name: string;
  provider: string | null;
  lastUsed: number | null;
}

export interface HomeData {
  loading: boolean;
  stats: HomeStats;
  /** Which reads this build lacks. */
  missing: ReadonlySet<HomeReadName>;
  signals: Partial<Record<StageId, StageSignal>>;
  resume: ResumeCard[];
  sources: RecentSource[];
  lastRefresh: number | null;
}

export const EMPTY_STATS: HomeStats = {
  connections: 0,
  datasets: 0,
  pipelines: 0,
  dqRules: 0,
  dashboards: 0,
  savedQueries: 0,
  publishedAssets: 0,
  recentFailedRuns: 0,
  recentSuccessRuns: 0,
};

export const EMPTY_HOME: HomeData = {
  loading: true,
  stats: EMPTY_STATS,
  missing: new Set(),
  signals: {},
  resume: [],
  sources: [],
  lastRefresh: null,
};

export const RESUME_KIND_LABEL: Record<ResumeKind, string> = {
  dashboard: 'Dashboard',
  query: 'Question',
  pipeline: 'Run',
  dataset: 'Table',
  guide: 'Guide',
  nl: 'Draft',
};

type Row = Record<string, unknown>;

const rowsOf = (r: ReadOutcome | undefined): Row[] =>
  r?.kind === 'ok' ? r.rows.filter((x): x is Row => x !== null && typeof x === 'object' && !Array.isArray(x)) : [];

const countOf = (r: ReadOutcome | undefined): number => (r?.kind === 'ok' ? r.rows.length : 0);

const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() ? v : null);

/**
 * A time from the core: a number is milliseconds, a numeric text above 1e9
 * likewise; a zone-less "YYYY-MM-DD HH:MM:SS" is UTC (the core writes UTC),
 * any other text is parsed as a date.
 */
export function toMillis(v: unknown): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string' || !v.trim()) return null;
  const s = v.trim();
  if (/^\d+(\.\d+)?$/.test(s)) {
    const n = Number(s);
    return n > 1_000_000_000 ? n : null;
  }
  if (/^\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}/.test(s)) return parseUtc(s);
  const t = Date.parse(s);
  return Number.isNaN(t) ? null : t;
}

const FAILED = new Set(['failed', 'error']);
const SUCCEEDED = new Set(['succeeded', 'success', 'ok']);

export function buildStats(reads: Partial<HomeReads>): HomeStats {
  const runs = rowsOf(reads.runs);
  const status = (r: Row) => String(r.status ?? '').toLowerCase();
  return {
    connections: countOf(reads.connections),
    datasets: countOf(reads.datasets),
    pipelines: countOf(reads.pipelines),
    dqRules: countOf(reads.dqRules),
    dashboards: countOf(reads.dashboards),
    savedQueries: countOf(reads.savedQueries),
    publishedAssets: countOf(reads.publishedAssets),
    recentFailedRuns: runs.filter((r) => FAILED.has(status(r))).length,
    recentSuccessRuns: runs.filter((r) => SUCCEEDED.has(status(r))).length,
  };
}

export function missingReads(reads: Partial<HomeReads>): Set<HomeReadName> {
  return new Set(HOME_READS.map((r) => r.name).filter((n) => reads[n]?.kind === 'missing'));
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
const toneOf = (n: number): Tone => (n >= 1 ? 'healthy' : 'muted');
const badge = (n: number) => (n > 0 ? n : undefined);

const builtCount = (s: HomeStats) => s.dashboards + s.publishedAssets;

export const UNAVAILABLE_SIGNAL: StageSignal = { primary: 'Not available in this build', tone: 'muted', unavailable: true };

export function computeSignals(s: HomeStats, missing: ReadonlySet<HomeReadName> = new Set()): Partial<Record<StageId, StageSignal>> {
  const gone = (...names: HomeReadName[]) => names.some((n) => missing.has(n));
  const failed = s.recentFailedRuns;
  const out: Partial<Record<StageId, StageSignal>> = {
    connect: gone('connections')
      ? UNAVAILABLE_SIGNAL
      : { primary: plural(s.connections, 'source', 'sources'), tone: toneOf(s.connections), badge: badge(s.connections) },
    profile: gone('datasets')
      ? UNAVAILABLE_SIGNAL
      : { primary: s.datasets > 0 ? plural(s.datasets, 'dataset', 'datasets') : 'No tables yet', tone: toneOf(s.datasets), badge: badge(s.datasets) },
    quality: gone('dqRules')
      ? UNAVAILABLE_SIGNAL
      : { primary: s.dqRules > 0 ? plural(s.dqRules, 'rule', 'rules') : 'No rules yet', tone: toneOf(s.dqRules), badge: badge(s.dqRules) },
    wrangle: gone('pipelines')
      ? UNAVAILABLE_SIGNAL
      : {
          primary: s.pipelines > 0 ? plural(s.pipelines, 'build', 'builds') : 'No builds yet',
          ...(failed > 0 ? { secondary: `${failed} failed` } : {}),
          tone: failed > 0 ? 'attention' : toneOf(s.pipelines),
          badge: badge(s.pipelines),
        },
    model: gone('datasets') ? UNAVAILABLE_SIGNAL : { primary: `${s.datasets} organized`, tone: toneOf(s.datasets) },
    explore: gone('savedQueries', 'dashboards')
      ? UNAVAILABLE_SIGNAL
      : {
          primary: `${s.savedQueries} saved`,
          secondary: plural(s.dashboards, 'dashboard', 'dashboards'),
          tone: toneOf(s.savedQueries + s.dashboards),
          badge: badge(s.dashboards),
        },
    // Build keeps the saved dashboards and, under Publish, the published assets: both are what it saved.
    // "Nothing saved yet" needs both lists read; a count it has seen is true either way.
    publish: builtCount(s) === 0 && gone('publishedAssets', 'dashboards')
      ? UNAVAILABLE_SIGNAL
      : { primary: builtCount(s) > 0 ? `${builtCount(s)} saved` : 'Nothing saved yet', tone: toneOf(builtCount(s)), badge: badge(builtCount(s)) },
    operate: gone('runs')
      ? UNAVAILABLE_SIGNAL
      : {
          primary: failed > 0 ? `${failed} failed runs` : `${s.recentSuccessRuns} successful`,
          tone: failed > 0 ? 'attention' : s.recentSuccessRuns > 0 ? 'healthy' : 'muted',
          badge: badge(failed),
        },
    agents: { primary: 'Ready', tone: 'healthy' },
    settings: { primary: 'Workspace', tone: 'muted' },
  };
  return out;
}

/** What the core says now, beside the nine reads: the active source's tables and whether Ask can answer. */
export interface LiveState {
  tables: number;
  /** A provider is configured; null while the settings are unread. */
  askReady: boolean | null;
}

/**
 * The signals that speak of the active source and of Ask follow the core's
 * present state: a mounted folder has tables even when the catalog is empty,
 * and Ask works whenever a provider is set, whatever lists this build lacks.
 */
export function withLiveSignals(signals: Partial<Record<StageId, StageSignal>>, live: LiveState): Partial<Record<StageId, StageSignal>> {
  const out = { ...signals };
  const datasets = signals.profile?.unavailable ? 0 : (signals.profile?.badge ?? 0);
  if (live.tables > 0 || datasets === 0) {
    out.profile = live.tables > 0
      ? { primary: plural(live.tables, 'table', 'tables'), tone: 'healthy', badge: live.tables }
      : { primary: 'No tables yet', tone: 'muted' };
  }
  const explore = signals.explore;
  if (live.askReady === false) out.explore = { primary: 'Set up an AI provider in Settings', tone: 'muted' };
  else if (live.askReady === true && (!explore || explore.unavailable)) out.explore = { primary: 'Ready', tone: 'healthy' };
  return out;
}

/** True when the LLM settings name a provider that can answer: a local server, or a cloud one with its key. */
export function providerConfigured(config: unknown): boolean {
  if (!config || typeof config !== 'object') return false;
  const c = config as { provider?: unknown; api_key?: unknown };
  const provider = typeof c.provider === 'string' ? c.provider : '';
  if (provider === 'ollama') return true;
  if (provider === 'openai' || provider === 'anthropic' || provider === 'gemini') {
    const key = typeof c.api_key === 'string' ? c.api_key.trim() : '';
    return key !== '' && key !== 'REPLACE_ME';
  }
  return false;
}

/**
 * The guides whose outcome the workspace already holds: their cards read as done,
 * not "Not started" beside the source or dashboard they would have made.
 */
export function achievedGuides(s: HomeStats, missing: ReadonlySet<HomeReadName> = new Set()): Set<string> {
  const out = new Set<string>();
  const has = (name: HomeReadName, n: number) => !missing.has(name) && n > 0;
  if (has('connections', s.connections)) out.add('connect-first-source');
  if (has('dqRules', s.dqRules)) out.add('draft-dq-with-ai');
  if (has('pipelines', s.pipelines)) out.add('first-pipeline');
  if (has('dashboards', s.dashboards)) out.add('compose-dashboard');
  if (has('publishedAssets', s.publishedAssets)) out.add('publish-and-schedule');
  return out;
}

/** The sidebar's badge numbers, by stage. */
export function stageBadges(signals: Partial<Record<StageId, StageSignal>>): Partial<Record<StageId, number>> {
  const out: Partial<Record<StageId, number>> = {};
  for (const [stage, sig] of Object.entries(signals) as Array<[StageId, StageSignal]>) if (sig.badge) out[stage] = sig.badge;
  return out;
}

export function buildResumeCards(reads: Partial<HomeReads>): ResumeCard[] {
  const cards: ResumeCard[] = [];
  for (const d of rowsOf(reads.dashboards).slice(0, 2)) {
    cards.push({ id: `dashboard-${String(d.id ?? '')}`, kind: 'dashboard', title: text(d.name) ?? 'Untitled dashboard', subtitle: 'Open dashboard', stage: 'publish', time: toMillis(d.created_at) });
  }
  for (const q of rowsOf(reads.savedQueries).slice(0, 2)) {
    cards.push({ id: `query-${String(q.question_id ?? '')}`, kind: 'query', title: text(q.title) ?? 'Saved question', subtitle: 'Ask again', stage: 'explore', time: toMillis(q.updated_at) });
  }
  for (const r of rowsOf(reads.runs).slice(0, 2)) {
    const status = text(r.status);
    cards.push({
      id: `run-${String(r.run_id ?? '')}`,
      kind: 'pipeline',
      title: text(r.pipeline_id) ?? 'Run',
      subtitle: `Last run · ${status ? status.toLowerCase() : 'queued'}`,
      stage: 'wrangle',
      time: toMillis(r.created_at),
      ...(status ? { meta: status } : {}),
    });
  }
  for (const n of rowsOf(reads.drafts).slice(0, 1)) {
    const intent = text(n.intent);
    cards.push({
      id: `nl-${String(n.draft_id ?? '')}`,
      kind: 'nl',
      title: intent ? Array.from(intent).slice(0, 72).join('') : 'Last draft',
      subtitle: 'Resume draft',
      stage: 'explore',
      time: toMillis(n.created_at),
      ...(text(n.kind) ? { meta: String(n.kind) } : {}),
    });
  }
  for (const d of rowsOf(reads.datasets).slice(0, 2)) {
    const layer = text(d.layer);
    cards.push({
      id: `dataset-${String(d.datasetId ?? '')}`,
      kind: 'dataset',
      title: text(d.name) ?? text(d.datasetId) ?? 'Untitled table',
      subtitle: layer ? `Group: ${layer}` : 'Open table',
      stage: 'model',
      time: toMillis(d.updatedAt),
    });
  }
  // A stable sort: cards of equal time keep the gathering order.
  return cards.sort((a, b) => (b.time ?? 0) - (a.time ?? 0)).slice(0, 6);
}

export function buildRecentSources(reads: Partial<HomeReads>): RecentSource[] {
  return rowsOf(reads.connections)
    .map((p) => ({
      id: String(p.profile_id ?? ''),
      key: String(p.profile_key ?? ''),
      name: text(p.label) ?? text(p.profile_id) ?? 'Untitled source',
      provider: text(p.provider),
      lastUsed: toMillis(p.last_used_at),
    }))
    .sort((a, b) => {
      if (a.lastUsed === null) return b.lastUsed === null ? 0 : 1;
      if (b.lastUsed === null) return -1;
      return b.lastUsed - a.lastUsed;
    })
    .slice(0, 3);
}

export function buildHomeData(reads: Partial<HomeReads>, now: number): HomeData {
  const stats = buildStats(reads);
  const missing = missingReads(reads);
  return {
    loading: false,
    stats,
    missing,
    signals: computeSignals(stats, missing),
    resume: buildResumeCards(reads),
    sources: buildRecentSources(reads),
    lastRefresh: now,
  };
}

export function greeting(hour: number, displayName: string | null | undefined): string {
  const part = hour < 12 ? 'Good morning' : hour < 17 ? 'Good afternoon' : 'Good evening';
  const first = (displayName ?? '').trim().split(/\s+/)[0];
  return first ? `${part}, ${first}` : part;
}

/**
 * The one-line summary. What a missing read would tell is left out: no
 * "Everything looks quiet." while the run list cannot be read.
 */
export function summaryLine(s: HomeStats, missing: ReadonlySet<HomeReadName> = new Set()): string {
  const runsKnown = !missing.has('runs');
  const status = !runsKnown
    ? null
    : s.recentFailedRuns > 0
      ? `${s.recentFailedRuns} ${s.recentFailedRuns === 1 ? 'issue need' : 'issues need'} attention.`
      : 'Everything looks quiet.';
  const parts: string[] = [];
  if (!missing.has('connections') && s.connections > 0) parts.push(`${plural(s.connections, 'source', 'sources')} ready`);
  const runs = s.recentSuccessRuns + s.recentFailedRuns;
  if (runsKnown && runs > 0) parts.push(`${plural(runs, 'run', 'runs')} today`);
  const tail = parts.length ? `${parts.join(' · ')}.` : '';
  return [status, tail].filter(Boolean).join(' ');
}

/** The Recent Sources panel's "ago": minutes, hours, then days. */
export function sourceAgo(then: number, now: number): string {
  const m = Math.floor((now - then) / 60_000);
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.floor(h / 24)}d ago`;
}

/** A resume card's "ago": like the sources' up to a week, then weeks. */
export function cardAgo(then: number, now: number): string {
  const m = Math.floor((now - then) / 60_000);
  const d = Math.floor(m / 1440);
  if (m < 1440 || d < 7) return sourceAgo(then, now);
  return `${Math.floor(d / 7)}w ago`;
}

/** The line under a recent source: provider and time since use, or "Saved". */
export function sourceLine(src: RecentSource, now: number): string {
  const parts = [src.provider, src.lastUsed !== null ? sourceAgo(src.lastUsed, now) : null].filter(Boolean);
  return parts.length ? parts.join(' · ') : 'Saved';
}
