// What the analyst asked for, read straight from the question before any
// model sees it, and the plan steps the Plan section shows for a planner
// answer. Both are pure so the Ask turn, the Plan section and the dashboard
// composer derive the same thing from the same text.

export type OutcomeKind = 'explore_query' | 'dashboard_tile' | 'metric_question';
export type TargetSurface = 'explore' | 'dashboard';

/** What each outcome is, in the words the Plan section shows. */
export const OUTCOME_KIND_LABEL: Record<OutcomeKind, string> = {
  explore_query: 'Question to explore',
  dashboard_tile: 'Dashboard tile',
  metric_question: 'Metric question',
};

/** Where the answer shows, as the Plan section says it. */
export const TARGET_SURFACE_LABEL: Record<TargetSurface, string> = {
  explore: 'Answer in Ask',
  dashboard: 'Answer on a dashboard',
};

export interface OutcomeSpec {
  kind: OutcomeKind;
  intentSummary: string;
  dimensions: string[];
  measures: string[];
  timeGrain: string | null;
  filters: string[];
  refresh: string | null;
  alerts: string[] | null;
  targetSurface: TargetSurface;
  /** The planner's lane; none until the turn has been planned. */
  plannerLane: string | null;
}

/** The planner's answer as the page reads it (the core sends more members; they are not used here). */
export interface AnalysisPlan {
  lane: string;
  primary_reason?: string | null;
  reasons?: string[];
  recommended_horizon?: number | null;
  should_decompose?: boolean;
}

export type PlanStepStatus = 'pending' | 'running' | 'done' | 'error' | 'cancelled';

export interface PlanStep {
  id: string;
  title: string;
  status: PlanStepStatus;
  costHint?: string;
}

const INTENT_SUMMARY_MAX = 500;
const COST_HINT_MAX = 80;
const MAX_QUOTED_DIMENSIONS = 6;
const MAX_WORD_DIMENSIONS = 4;
const MAX_DIMENSIONS = 8;
const STOP_WORDS = new Set(['from', 'where', 'with', 'that', 'this', 'what', 'when', 'your']);

const LANE_LABELS: Record<string, string> = {
  sql_bi: 'SQL / BI',
  timeseries_stats: 'Time series',
  forecast: 'Forecast',
  ml_experimental: 'ML (experimental)',
  conversational: 'Conversational',
};

/** Cuts on code points, so an emoji or other astral character is never split in half. */
export function cutChars(text: string, max: number): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === max) return text.slice(0, end);
    end += ch.length;
    count += 1;
  }
  return text;
}

/** Lanes the planner may add later are shown under their own name. */
export function laneLabel(lane: string): string {
  return Object.hasOwn(LANE_LABELS, lane) ? LANE_LABELS[lane] : lane;
}

function outcomeKind(text: string): OutcomeKind {
  const lower = text.toLowerCase();
  let kind: OutcomeKind = 'explore_query';
  if (lower.includes('dashboard') || lower.includes('widget')) kind = 'dashboard_tile';
  // A metric question about a dashboard is still a metric question.
  if (lower.includes('metric') || lower.includes('kpi')) kind = 'metric_question';
  return kind;
}

/**
 * The words a question groups by: what follows "by", "per" or "for each", joining
 * words aside ("total units by region and month" groups by region and month). The
 * words before are what is counted or summed, not dimensions.
 */
function groupingWords(text: string): string[] {
  const words = text.toLowerCase().split(/\s+/).map((w) => w.replace(/^[^\p{L}\p{N}_]+|[^\p{L}\p{N}_]+$/gu, ''));
  const out: string[] = [];
  let grouping = false;
  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (w === 'by' || w === 'per' || (w === 'each' && words[i - 1] === 'for')) {
      grouping = true;
      continue;
    }
    if (w === 'for' && words[i + 1] === 'each') continue;
    if (!grouping || !w || GROUPING_JOINERS.has(w) || STOP_WORDS.has(w)) continue;
    out.push(w);
  }
  return out.slice(0, MAX_WORD_DIMENSIONS);
}

const GROUPING_JOINERS = new Set(['and', 'the', 'a', 'an', 'of', 'in', 'each', 'then', 'top', 'over', 'last', 'this', 'for']);

/**
 * Quoted phrases are what the analyst named on purpose; a "by" or "per" names what
 * the answer is grouped by; without any, the
 * longer words of the question stand in for them.
 */
export function deriveDimensions(text: string): string[] {
  // `[^"]*` keeps quotes paired in order: an empty pair must not shift the pairing of the rest.
  const quoted = Array.from(text.matchAll(/"([^"]*)"/g), (m) => m[1].trim())
    .filter((phrase) => phrase.length > 0)
    .slice(0, MAX_QUOTED_DIMENSIONS);
  const grouped = quoted.length > 0 ? [] : groupingWords(text);
  const picked =
    quoted.length > 0
      ? quoted
      : grouped.length > 0
        ? grouped
        : text
          .split(/\s+/)
          .map((word) => word.toLowerCase())
          .filter((word) => Array.from(word).length > 3 && !STOP_WORDS.has(word))
          .slice(0, MAX_WORD_DIMENSIONS);
  return Array.from(new Set(picked)).slice(0, MAX_DIMENSIONS);
}

export function deriveOutcomeSpec(text: string, lane: string | null = null): OutcomeSpec {
  const kind = outcomeKind(text);
  return {
    kind,
    intentSummary: cutChars(text.trim(), INTENT_SUMMARY_MAX),
    dimensions: deriveDimensions(text),
    measures: [],
    timeGrain: null,
    filters: [],
    refresh: null,
    alerts: null,
    targetSurface: kind === 'dashboard_tile' ? 'dashboard' : 'explore',
    plannerLane: lane,
  };
}

export function planStepsFromPlan(plan: AnalysisPlan): PlanStep[] {
  const label = laneLabel(plan.lane);
  const reason = typeof plan.primary_reason === 'string' ? plan.primary_reason : '';
  const hint = reason.trim() ? { costHint: cutChars(reason, COST_HINT_MAX) } : {};
  if (plan.lane === 'conversational') {
    return [{ id: 'route', title: `Answer (${label})`, status: 'done', ...hint }];
  }
  return [
    { id: 'route', title: `Route analysis (${label})`, status: 'done', ...hint },
    { id: 'generate_sql', title: 'Generate SQL', status: 'pending' },
    { id: 'execute', title: 'Execute query', status: 'pending' },
  ];
}
