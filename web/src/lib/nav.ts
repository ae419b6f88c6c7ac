// The stages of the journey: the sidebar's highlight, the crumb and the
// badges follow the stage of the view on screen. The views themselves and the
// names navigation takes are in viewTable.ts.
import { viewCrumbLabel, type StageId, type ViewId } from './viewTable';

export type { ExploreTab, StageId, ViewId } from './viewTable';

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

/** The crumb of the top bar: the stage's group word and label (or the view's own name). */
export function crumbFor(stage: StageId, view?: ViewId): { group: string; label: string } {
  const s = stageInfo(stage);
  const own = view ? viewCrumbLabel(view) : undefined;
  return { group: STAGE_GROUP_WORD[s.group], label: own ?? s.label };
}

/** A sidebar badge: nothing at 0 or below, "99+" above 99. */
export function badgeText(n: number | undefined): string | null {
  if (!n || !Number.isFinite(n) || n <= 0) return null;
  return n > 99 ? '99+' : String(Math.floor(n));
}

/** The graph lens is told the stage with its first letter upper-cased, and nothing on home. */
export function graphLensStage(stage: StageId): string | null {
  if (stage === 'home') return null;
  return stage.charAt(0).toUpperCase() + stage.slice(1);
}
