// The three navigation vocabularies of the interface and the tables between
// them. The shell keeps a screen mode as its primary state; the view shown in
// the main area and the stage of the crumb and badges are derived from it.

export type ViewId =
  | 'home' | 'connect' | 'model' | 'query' | 'pipelines' | 'dashboards' | 'monitor' | 'quality'
  | 'agent_controls' | 'configure' | 'graph' | 'wrangle' | 'contracts' | 'sql_lab' | 'snapshot_lab'
  | 'unstructured' | 'govern' | 'profile' | 'publish' | 'agent';

export type StageId =
  | 'home' | 'connect' | 'profile' | 'quality' | 'wrangle' | 'model' | 'explore' | 'publish'
  | 'agents' | 'operate' | 'settings';

export type ExploreTab = 'ask' | 'sql' | 'byoc';

/** The views in the order the palette's Navigate group lists them. */
export const VIEW_LIST: ReadonlyArray<{ id: ViewId; label: string }> = [
  { id: 'home', label: 'Home' },
  { id: 'connect', label: 'Sources' },
  { id: 'model', label: 'Catalog' },
  { id: 'query', label: 'Ask' },
  { id: 'pipelines', label: 'Pipelines' },
  { id: 'dashboards', label: 'Dashboards' },
  { id: 'monitor', label: 'Monitor' },
  { id: 'quality', label: 'Quality' },
  { id: 'agent_controls', label: 'Decisions' },
  { id: 'configure', label: 'Settings' },
  { id: 'graph', label: 'Graph' },
  { id: 'wrangle', label: 'Wrangle' },
  { id: 'contracts', label: 'Contracts' },
  { id: 'sql_lab', label: 'SQL Lab' },
  { id: 'snapshot_lab', label: 'Snapshots' },
  { id: 'unstructured', label: 'Unstructured' },
  { id: 'govern', label: 'Govern' },
];

const TARGET_TO_MODE: Record<string, string> = {
  home: 'home',
  profile: 'profile',
  quality: 'quality',
  wrangle: 'wrangle',
  publish: 'publish',
  connect: 'start',
  pipelines: 'pipeline',
  agent: 'agent',
  model: 'catalog',
  byoc: 'byoc',
  explore: 'byoc',
  sql_lab: 'byoc',
  query: 'query',
  catalog: 'catalog',
  snapshot_lab: 'snapshot',
  unstructured: 'unstructured',
  configure: 'configure',
  agent_controls: 'agent_controls',
  dashboards: 'dashboard',
  govern: 'saved',
  monitor: 'ops',
  graph: 'graph',
  contracts: 'contracts',
};

/** The screen mode a navigation target opens when the target has no view memory. */
export function targetToScreenMode(target: string): string {
  return Object.hasOwn(TARGET_TO_MODE, target) ? TARGET_TO_MODE[target] : 'query';
}

const MODE_TO_VIEW: Record<string, ViewId> = {
  home: 'home',
  profile: 'profile',
  quality: 'quality',
  wrangle: 'wrangle',
  publish: 'publish',
  configure: 'configure',
  agent_controls: 'agent_controls',
  graph: 'graph',
  contracts: 'contracts',
  unstructured: 'unstructured',
  start: 'connect',
  pipeline: 'pipelines',
  agent: 'agent',
  code: 'model',
  catalog: 'model',
  byoc: 'query',
  query: 'query',
  explore: 'query',
  sql_lab: 'query',
  snapshot: 'snapshot_lab',
  dashboard: 'dashboards',
  saved: 'monitor',
  ops: 'monitor',
};

export function screenModeToView(mode: string): ViewId {
  return Object.hasOwn(MODE_TO_VIEW, mode) ? MODE_TO_VIEW[mode] : 'query';
}

const VIEW_TO_STAGE: Record<string, StageId> = {
  home: 'home',
  profile: 'profile',
  quality: 'quality',
  govern: 'quality',
  contracts: 'quality',
  wrangle: 'wrangle',
  pipelines: 'wrangle',
  publish: 'publish',
  dashboards: 'publish',
  connect: 'connect',
  model: 'model',
  catalog: 'model',
  snapshot_lab: 'model',
  unstructured: 'model',
  graph: 'model',
  query: 'explore',
  byoc: 'explore',
  explore: 'explore',
  sql_lab: 'explore',
  agent_controls: 'agents',
  agent: 'agents',
  monitor: 'operate',
  configure: 'settings',
};

export function viewToStage(view: string): StageId {
  return Object.hasOwn(VIEW_TO_STAGE, view) ? VIEW_TO_STAGE[view] : 'home';
}

export type StageGroup = 'journey' | 'pinned' | 'utility';

export interface StageInfo {
  id: StageId;
  label: string;
  blurb: string;
  group: StageGroup;
  view: ViewId;
}

export const STAGES: ReadonlyArray<StageInfo> = [
  { id: 'home', label: 'Home', blurb: 'Start here', group: 'pinned', view: 'home' },
  { id: 'connect', label: 'Sources', blurb: 'Connect your data', group: 'journey', view: 'connect' },
  { id: 'profile', label: 'Profile', blurb: 'Understand your tables', group: 'journey', view: 'profile' },
  { id: 'quality', label: 'Govern', blurb: 'Keep data safe and trusted', group: 'journey', view: 'quality' },
  { id: 'wrangle', label: 'Pipelines', blurb: 'Prepare data for use', group: 'journey', view: 'wrangle' },
  { id: 'model', label: 'Catalog', blurb: 'Organize your data', group: 'journey', view: 'model' },
  { id: 'explore', label: 'Ask', blurb: 'Get answers from data', group: 'journey', view: 'query' },
  { id: 'publish', label: 'Build', blurb: 'Save charts and dashboards', group: 'journey', view: 'publish' },
  { id: 'agents', label: 'Agents', blurb: 'Review automated work', group: 'utility', view: 'agent_controls' },
  { id: 'operate', label: 'Monitor', blurb: 'Watch runs and issues', group: 'utility', view: 'monitor' },
  { id: 'settings', label: 'More', blurb: 'Settings and advanced tools', group: 'utility', view: 'configure' },
];

export const STAGE_GROUP_WORD: Record<StageGroup, string> = { journey: 'Workspace', pinned: 'Start', utility: 'Tools' };

export function stageInfo(stage: StageId): StageInfo {
  return STAGES.find((s) => s.id === stage) ?? STAGES[0];
}

// Views that share a stage with another view but carry their own name: the
// crumb names what is on screen, not the stage's sidebar word.
const VIEW_CRUMB_LABELS: Partial<Record<ViewId, string>> = {
  quality: 'Quality',
  contracts: 'Contracts',
  agent_controls: 'Decisions',
  dashboards: 'Dashboards',
};

/** The crumb of the top bar: the stage's group word and label (or the view's own name). */
export function crumbFor(stage: StageId, view?: ViewId): { group: string; label: string } {
  const s = stageInfo(stage);
  const own = view ? VIEW_CRUMB_LABELS[view] : undefined;
  return { group: STAGE_GROUP_WORD[s.group], label: own ?? s.label };
}

/** The Ask tab that follows a screen mode, or null when the mode leaves it alone. */
export function exploreTabForMode(mode: string): ExploreTab | null {
  if (mode === 'query') return 'ask';
  if (mode === 'sql_lab') return 'sql';
  if (mode === 'byoc' || mode === 'explore') return 'byoc';
  return null;
}

/** Views whose navigation is current; anything else is logged as a legacy route. */
export const PRIMARY_VIEWS: ReadonlySet<string> = new Set(['connect', 'model', 'query', 'dashboards', 'monitor', 'agent_controls']);

export interface SidebarEntry {
  view: ViewId;
  label: string;
  hint: string;
  stage: StageId;
}

export const SIDEBAR_GROUPS: ReadonlyArray<{ heading: string; entries: SidebarEntry[] }> = [
  { heading: 'Start', entries: [{ view: 'home', label: 'Home', hint: 'Start and resume work', stage: 'home' }] },
  {
    heading: 'Data',
    entries: [
      { view: 'connect', label: 'Sources', hint: 'Connect and manage data', stage: 'connect' },
      { view: 'model', label: 'Catalog', hint: 'Tables, lineage, schemas', stage: 'model' },
    ],
  },
  {
    heading: 'Work',
    entries: [
      { view: 'query', label: 'Ask', hint: 'Questions, answers, charts', stage: 'explore' },
      { view: 'pipelines', label: 'Pipelines', hint: 'Prepare and run data flows', stage: 'wrangle' },
      { view: 'publish', label: 'Dashboards', hint: 'Save charts and reports', stage: 'publish' },
    ],
  },
  {
    heading: 'Trust',
    entries: [
      { view: 'monitor', label: 'Monitor', hint: 'Runs, health, alerts', stage: 'operate' },
      { view: 'quality', label: 'Quality', hint: 'Rules, checks, contracts', stage: 'quality' },
      { view: 'agent_controls', label: 'Decisions', hint: 'Review actions', stage: 'agents' },
    ],
  },
  { heading: 'System', entries: [{ view: 'configure', label: 'Settings', hint: 'Preferences and appearance', stage: 'settings' }] },
];

/** A sidebar badge: nothing at 0 or below, "99+" above 99. */
export function badgeText(n: number | undefined): string | null {
  if (!n || !Number.isFinite(n) || n <= 0) return null;
  return n > 99 ? '99+' : String(Math.floor(n));
}

/** Ctrl/Cmd + 1..6 open these views. */
export const DIGIT_VIEWS: ReadonlyArray<ViewId> = ['connect', 'model', 'query', 'pipelines', 'publish', 'agent_controls'];

/** The graph lens is told the stage with its first letter upper-cased, and nothing on home. */
export function graphLensStage(stage: StageId): string | null {
  if (stage === 'home') return null;
  return stage.charAt(0).toUpperCase() + stage.slice(1);
}
