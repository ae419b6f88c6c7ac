// One table for every name the shell navigates by: the views, the names older
// callers still use (catalog, byoc, explore), and where each one appears (the
// palette, the sidebar, the Ctrl+digit keys). The shell's state is a screen
// mode; the row a name resolves to says which mode it opens, and the modes say
// which view fills the main area.

export type StageId =
  | 'home' | 'connect' | 'profile' | 'quality' | 'wrangle' | 'model' | 'explore' | 'publish'
  | 'agents' | 'operate' | 'settings';

export type ViewId =
  | 'home' | 'connect' | 'model' | 'query' | 'pipelines' | 'dashboards' | 'monitor' | 'quality'
  | 'agent_controls' | 'configure' | 'graph' | 'wrangle' | 'contracts' | 'sql_lab' | 'snapshot_lab'
  | 'unstructured' | 'govern' | 'profile' | 'publish' | 'agent';

export type ExploreTab = 'ask' | 'sql' | 'byoc';

export interface SidebarEntry {
  view: ViewId;
  label: string;
  hint: string;
  stage: StageId;
}

export interface ViewRow {
  /** The name navigation is asked for. */
  id: ViewId | 'catalog' | 'byoc' | 'explore';
  /** The screen mode the name opens when its view has nothing remembered. */
  mode: string;
  /** The view the opened mode shows; the row's own id when it is a view. */
  shows: ViewId;
  /** Further screen modes that show the same view. */
  alsoModes?: readonly string[];
  stage: StageId;
  /** Its entry in the palette's Navigate group, listed in table order. */
  palette?: string;
  /** Its sidebar entry, under the heading named; headings and entries in table order. */
  sidebar?: { heading: string; label: string; hint: string };
  /** Ctrl/Cmd + this digit opens it. */
  digit?: number;
  /** Current navigation; any other name is logged as a legacy route. */
  primary?: true;
  /** The crumb's label when the view shares its stage with another view. */
  crumb?: string;
  /** The Ask tab it opens on: a fixed one, or the one last used in the workspace. */
  tab?: ExploreTab | 'remembered';
}

const row = (id: ViewId, mode: string, stage: StageId, more: Partial<ViewRow> = {}): ViewRow => ({ id, mode, shows: id, stage, ...more });

// Palette order first; the rows without a palette entry follow.
export const VIEW_TABLE: ReadonlyArray<ViewRow> = [
  row('home', 'home', 'home', { palette: 'Home', sidebar: { heading: 'Start', label: 'Home', hint: 'Start and resume work' } }),
  row('connect', 'start', 'connect', { palette: 'Sources', sidebar: { heading: 'Data', label: 'Sources', hint: 'Connect and manage data' }, digit: 1, primary: true }),
  row('model', 'catalog', 'model', { palette: 'Catalog', sidebar: { heading: 'Data', label: 'Catalog', hint: 'Tables, lineage, schemas' }, digit: 2, primary: true, alsoModes: ['code'] }),
  row('query', 'query', 'explore', {
    palette: 'Ask',
    sidebar: { heading: 'Work', label: 'Ask', hint: 'Questions, answers, charts' },
    digit: 3,
    primary: true,
    tab: 'remembered',
    alsoModes: ['byoc', 'explore', 'sql_lab'],
  }),
  row('pipelines', 'pipeline', 'wrangle', { palette: 'Pipelines', sidebar: { heading: 'Work', label: 'Pipelines', hint: 'Prepare and run data flows' }, digit: 4 }),
  row('dashboards', 'dashboard', 'publish', { palette: 'Dashboards', primary: true, crumb: 'Dashboards' }),
  row('monitor', 'ops', 'operate', { palette: 'Monitor', sidebar: { heading: 'Trust', label: 'Monitor', hint: 'Runs, health, alerts' }, primary: true, alsoModes: ['saved'] }),
  row('quality', 'quality', 'quality', { palette: 'Quality', sidebar: { heading: 'Trust', label: 'Quality', hint: 'Rules, checks, contracts' }, crumb: 'Quality' }),
  row('agent_controls', 'agent_controls', 'agents', {
    palette: 'Decisions',
    sidebar: { heading: 'Trust', label: 'Decisions', hint: 'Review actions' },
    digit: 6,
    primary: true,
    crumb: 'Decisions',
  }),
  row('configure', 'configure', 'settings', { palette: 'Settings', sidebar: { heading: 'System', label: 'Settings', hint: 'Preferences and appearance' } }),
  row('graph', 'graph', 'model', { palette: 'Graph' }),
  row('wrangle', 'wrangle', 'wrangle', { palette: 'Wrangle' }),
  row('contracts', 'contracts', 'quality', { palette: 'Contracts', crumb: 'Contracts' }),
  row('sql_lab', 'byoc', 'explore', { palette: 'SQL Lab', shows: 'query', tab: 'sql' }),
  row('snapshot_lab', 'snapshot', 'model', { palette: 'Snapshots' }),
  row('unstructured', 'unstructured', 'model', { palette: 'Unstructured' }),
  // Govern is the Monitor view opened on its saved-dashboards mode.
  row('govern', 'saved', 'quality', { palette: 'Govern', shows: 'monitor' }),
  row('profile', 'profile', 'profile'),
  row('publish', 'publish', 'publish', { sidebar: { heading: 'Work', label: 'Dashboards', hint: 'Save charts and reports' }, digit: 5 }),
  row('agent', 'agent', 'agents', { sidebar: { heading: 'Trust', label: 'Agents', hint: 'Give the agent a goal' } }),
  // Names older callers navigate by.
  { id: 'catalog', mode: 'catalog', shows: 'model', stage: 'model' },
  { id: 'byoc', mode: 'byoc', shows: 'query', stage: 'explore', tab: 'byoc' },
  { id: 'explore', mode: 'byoc', shows: 'query', stage: 'explore' },
];

const BY_NAME = new Map<string, ViewRow>(VIEW_TABLE.map((r) => [r.id, r]));
const MODE_VIEW = new Map<string, ViewId>();
for (const r of VIEW_TABLE) {
  for (const m of [r.mode, ...(r.alsoModes ?? [])]) if (!MODE_VIEW.has(m)) MODE_VIEW.set(m, r.shows);
}

/** The row of a navigation name, if it is one. */
export function viewRow(name: string): ViewRow | undefined {
  return BY_NAME.get(name);
}

/** The screen mode a navigation target opens when the target has no view memory. */
export function targetToScreenMode(target: string): string {
  return viewRow(target)?.mode ?? 'query';
}

export function screenModeToView(mode: string): ViewId {
  return MODE_VIEW.get(mode) ?? 'query';
}

export function viewToStage(view: string): StageId {
  return viewRow(view)?.stage ?? 'home';
}

/** The Ask tab that follows a screen mode, or null when the mode leaves it alone. */
export function exploreTabForMode(mode: string): ExploreTab | null {
  if (mode === 'query') return 'ask';
  if (mode === 'sql_lab') return 'sql';
  if (mode === 'byoc' || mode === 'explore') return 'byoc';
  return null;
}

/**
 * The Ask tab navigating to `target` in `mode` sets: the target's own, else the
 * mode's. A remembered tab is the one asked for, else the one last used.
 */
export function navigationTab(target: string, mode: string, asked: ExploreTab | undefined, remembered: () => ExploreTab | null | undefined): ExploreTab | null {
  const own = viewRow(target)?.tab;
  if (own === 'remembered') return asked ?? remembered() ?? 'ask';
  return own ?? exploreTabForMode(mode);
}

/** Screen modes that show the docked chat beside the view (Ask itself never does). */
export const DOCK_MODES: ReadonlySet<string> = new Set([
  'explore', 'catalog', 'snapshot', 'unstructured', 'configure', 'agent_controls', 'sql_lab', 'code', 'byoc', 'agent', 'pipeline', 'query',
]);

/** The views in the order the palette's Navigate group lists them. */
export const VIEW_LIST: ReadonlyArray<{ id: ViewId; label: string }> = VIEW_TABLE.flatMap((r) =>
  r.palette ? [{ id: r.id as ViewId, label: r.palette }] : [],
);

export const SIDEBAR_GROUPS: ReadonlyArray<{ heading: string; entries: SidebarEntry[] }> = (() => {
  const groups: Array<{ heading: string; entries: SidebarEntry[] }> = [];
  for (const r of VIEW_TABLE) {
    if (!r.sidebar) continue;
    let g = groups.find((x) => x.heading === r.sidebar!.heading);
    if (!g) groups.push((g = { heading: r.sidebar.heading, entries: [] }));
    g.entries.push({ view: r.id as ViewId, label: r.sidebar.label, hint: r.sidebar.hint, stage: r.stage });
  }
  return groups;
})();

const SIDEBAR_VIEWS: ReadonlySet<string> = new Set(SIDEBAR_GROUPS.flatMap((g) => g.entries.map((e) => e.view)));

/**
 * Whether a sidebar entry is the current one: its own view, or a view of its stage that
 * has no entry of its own. Agents and Decisions share a stage, yet only the one shown is lit.
 */
export function isCurrentEntry(entry: Pick<SidebarEntry, 'view' | 'stage'>, view: string, stage: StageId): boolean {
  if (view === entry.view) return true;
  return stage === entry.stage && !SIDEBAR_VIEWS.has(view);
}

/** Ctrl/Cmd + 1..6 open these views. */
export const DIGIT_VIEWS: ReadonlyArray<ViewId> = VIEW_TABLE.filter((r) => r.digit)
  .sort((a, b) => a.digit! - b.digit!)
  .map((r) => r.id as ViewId);

/** Views whose navigation is current; anything else is logged as a legacy route. */
export const PRIMARY_VIEWS: ReadonlySet<string> = new Set(VIEW_TABLE.filter((r) => r.primary).map((r) => r.id));

/** The crumb's own label of a view, if it has one. */
export function viewCrumbLabel(view: ViewId): string | undefined {
  return viewRow(view)?.crumb;
}
