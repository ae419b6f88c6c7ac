// The eight step-by-step guides, their stored progress and where the step card
// sits. Fixed data and pure functions; the overlay draws them.

import type { StageId } from '../lib/nav';
import { readStored, writeStored } from '../lib/storage';

export const GUIDE_PROGRESS_KEY = 'korvu_guide_progress_v1';

export interface GuideStep {
  id: string;
  title: string;
  body: string;
  stage?: StageId;
  anchor?: string;
  manual?: boolean;
}

export interface Guide {
  id: string;
  title: string;
  blurb: string;
  stage: StageId;
  difficulty: 'quick' | 'standard';
  minutes: number;
  steps: GuideStep[];
}

function guide(id: string, title: string, blurb: string, stage: StageId, difficulty: Guide['difficulty'], minutes: number, steps: Array<Omit<GuideStep, 'stage'>>): Guide {
  return { id, title, blurb, stage, difficulty, minutes, steps: steps.map((s) => ({ ...s, stage })) };
}

const anchor = (name: string) => `[data-guide='${name}']`;

export const GUIDES: ReadonlyArray<Guide> = [
  guide('connect-first-source', 'Connect your first source', 'Register a database, warehouse, or file as a workspace connection.', 'connect', 'quick', 2, [
    { id: 'open-connect', title: 'Open Connect', body: "We'll start by opening the Connect stage — where every data source lives.", anchor: anchor('rail-connect') },
    { id: 'pick-source', title: 'Pick a source kind', body: 'Choose a source type: Postgres, Snowflake, a CSV file, or any of the supported connectors.', anchor: anchor('connect-source-gallery'), manual: true },
    { id: 'test-connection', title: 'Test the connection', body: "Korvu probes the source to confirm credentials and discover tables. You'll see a green check when it succeeds." },
  ]),
  guide('profile-in-60s', 'Profile a table in 60 seconds', 'Inspect columns, null-rates, cardinality, and distributions with one click.', 'profile', 'quick', 1, [
    { id: 'open-profile', title: 'Open Profile', body: 'Profile is the microscope stage. Navigate there to begin.', anchor: anchor('rail-profile') },
    { id: 'pick-dataset', title: 'Pick a dataset', body: 'Select any table from the navigator. Korvu generates a distribution card per column.', manual: true },
    { id: 'review-board', title: 'Review the ProfileBoard', body: 'Hover any column card to drill into a richer distribution on the right. Pin interesting columns to an evidence pack for later.' },
  ]),
  guide('draft-dq-with-ai', 'Draft a data-quality rule with AI', 'Describe a constraint in plain English — Korvu generates the rule, previews it, and saves.', 'quality', 'quick', 3, [
    { id: 'open-quality', title: 'Open Quality', body: 'Rules, gates, and run reports all live in Quality.', anchor: anchor('rail-quality') },
    { id: 'ambient-ask-draft', title: 'Describe the rule', body: "Use the Ask Korvu bar at the bottom: e.g. 'email must match RFC5322 for the customers table'.", anchor: anchor('ambient-ask'), manual: true },
    { id: 'preview-rule', title: 'Preview and save', body: 'Korvu previews the rule against a sample. Accept, tweak, or reject — then save to the rules library.' },
  ]),
  guide('first-pipeline', 'Build your first pipeline', 'Compose a multi-step DAG, dry-run it, then submit to a run target.', 'wrangle', 'standard', 5, [
    { id: 'open-wrangle', title: 'Open Wrangle', body: 'Pipelines, mappings, and logical views all live here.', anchor: anchor('rail-wrangle') },
    { id: 'compose-dag', title: 'Compose the DAG', body: 'Drag steps from the palette onto the canvas. Connect source → transform → sink.', manual: true },
    { id: 'dry-run', title: 'Dry-run', body: 'Hit the dry-run button. Korvu validates schema compatibility and samples the output before any writes.' },
    { id: 'submit', title: 'Submit for real', body: 'Happy? Pick a run target (local, Glue, EMR, Dataproc) and submit.' },
  ]),
  guide('define-metric', 'Define a metric in the semantic layer', 'Turn a SQL aggregate into a reusable, governed metric.', 'model', 'standard', 4, [
    { id: 'open-model', title: 'Open Model', body: 'The semantic layer lives in Model: entities, metrics, joins.', anchor: anchor('rail-model') },
    { id: 'create-metric', title: 'Create a metric', body: 'Author the metric in the form+YAML editor. Preview sample values across a dimension.', manual: true },
    { id: 'attach-synonyms', title: 'Attach synonyms', body: 'Teach the planner common aliases so NL→SQL resolves consistently.' },
  ]),
  guide('ask-in-english', 'Ask a question in plain English', 'NL→SQL with an evidence pack — see why each table and column was chosen.', 'explore', 'quick', 2, [
    { id: 'open-explore', title: 'Open Explore', body: "Explore's three tabs — Ask, Build, Publish — share context end-to-end.", anchor: anchor('rail-explore') },
    { id: 'ask-ambient', title: 'Ask Korvu', body: "Type a question at the bottom bar: 'top 10 customers by revenue this month'. Hit Enter.", anchor: anchor('ambient-ask'), manual: true },
    { id: 'inspect-evidence', title: 'Inspect the evidence', body: 'Open the evidence drawer to see the pruned schema and the reasons each node was included.' },
  ]),
  guide('compose-dashboard', 'Compose a dashboard', 'Drop saved questions onto a grid, rearrange, and enter focus mode.', 'explore', 'standard', 4, [
    { id: 'open-build-tab', title: 'Open Publish tab', body: "Inside Explore, flip to the Publish tab — that's the dashboard composer.", manual: true },
    { id: 'drop-widgets', title: 'Drop widgets', body: 'Drag saved questions from the right tray onto the grid. Re-arrange and resize.' },
    { id: 'focus-mode', title: 'Enter focus mode', body: 'Click the focus button to hide chrome and present the dashboard full-bleed.' },
  ]),
  guide('publish-and-schedule', 'Publish a dataset & schedule refresh', 'Turn a curated table into a published asset on a daily cadence.', 'publish', 'standard', 5, [
    { id: 'open-publish', title: 'Open Publish', body: 'Published assets, snapshots, schedules, and run targets live here.', anchor: anchor('rail-publish') },
    { id: 'create-asset', title: 'Register an asset', body: 'Pick a dataset and give it a public name. Korvu records format, schema, and version.', manual: true },
    { id: 'schedule', title: 'Set a schedule', body: 'Open the Schedules tab and add a daily 6am refresh.' },
  ]),
];

export function guideById(id: string | null | undefined): Guide | null {
  return GUIDES.find((g) => g.id === id) ?? null;
}

/** The guide after `id` in table order, or null after the last. */
export function nextGuide(id: string): Guide | null {
  const i = GUIDES.findIndex((g) => g.id === id);
  return i >= 0 && i + 1 < GUIDES.length ? GUIDES[i + 1] : null;
}

export interface GuideProgress {
  guideId: string;
  completedStepIds: string[];
  currentStepIndex: number;
  startedAt: number;
  completedAt?: number;
}

export type ProgressMap = Record<string, GuideProgress>;

/** The stored progress; an unreadable value, or an unreadable entry, is no progress. */
export function parseProgress(text: string | null): ProgressMap {
  if (!text) return {};
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return {};
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
  const out: ProgressMap = {};
  for (const [id, raw] of Object.entries(v as Record<string, unknown>)) {
    const r = raw as Partial<GuideProgress> | null;
    if (!r || typeof r !== 'object' || !Array.isArray(r.completedStepIds) || typeof r.currentStepIndex !== 'number') continue;
    out[id] = {
      guideId: id,
      completedStepIds: r.completedStepIds.filter((s): s is string => typeof s === 'string'),
      currentStepIndex: Math.max(0, Math.floor(r.currentStepIndex)),
      startedAt: typeof r.startedAt === 'number' ? r.startedAt : 0,
      ...(typeof r.completedAt === 'number' ? { completedAt: r.completedAt } : {}),
    };
  }
  return out;
}

export const readProgress = (): ProgressMap => parseProgress(readStored(GUIDE_PROGRESS_KEY));
export const writeProgress = (p: ProgressMap): void => writeStored(GUIDE_PROGRESS_KEY, JSON.stringify(p));

/** Starting a guide creates its record when there is none. */
export function startGuide(p: ProgressMap, guideId: string, now: number): ProgressMap {
  if (p[guideId]) return p;
  return { ...p, [guideId]: { guideId, completedStepIds: [], currentStepIndex: 0, startedAt: now } };
}

/** The step a guide opens on: where it was left, or the first step of a finished or new one. */
export function resumeIndex(p: ProgressMap, g: Guide): number {
  const r = p[g.id];
  if (!r || r.completedAt !== undefined) return 0;
  return Math.min(r.currentStepIndex, g.steps.length - 1);
}

/** Advancing from step `index`: returns the new progress and whether the guide is finished. */
export function advance(p: ProgressMap, g: Guide, index: number, now: number): { progress: ProgressMap; finished: boolean } {
  const base = p[g.id] ?? { guideId: g.id, completedStepIds: [], currentStepIndex: 0, startedAt: now };
  const last = g.steps.length - 1;
  if (index >= last) {
    const done: GuideProgress = { ...base, completedStepIds: g.steps.map((s) => s.id), currentStepIndex: last, completedAt: now };
    return { progress: { ...p, [g.id]: done }, finished: true };
  }
  const stepId = g.steps[index].id;
  const completed = base.completedStepIds.includes(stepId) ? base.completedStepIds : [...base.completedStepIds, stepId];
  return { progress: { ...p, [g.id]: { ...base, completedStepIds: completed, currentStepIndex: index + 1 } }, finished: false };
}

export function goBack(p: ProgressMap, g: Guide, index: number): ProgressMap {
  const r = p[g.id];
  if (!r || index <= 0) return p;
  return { ...p, [g.id]: { ...r, currentStepIndex: index - 1 } };
}

export type GuideStatus = { kind: 'new' } | { kind: 'started'; done: number; total: number } | { kind: 'finished' };

export function guideStatus(p: ProgressMap, g: Guide): GuideStatus {
  const r = p[g.id];
  if (!r) return { kind: 'new' };
  if (r.completedAt !== undefined) return { kind: 'finished' };
  return { kind: 'started', done: g.steps.filter((s) => r.completedStepIds.includes(s.id)).length, total: g.steps.length };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const HOLE_PAD = 8;

/** The spotlight's hole: the anchor's box grown by 8 px on each side. */
export function holeFor(r: Box): Box {
  return { left: r.left - HOLE_PAD, top: r.top - HOLE_PAD, width: r.width + 2 * HOLE_PAD, height: r.height + 2 * HOLE_PAD };
}

/** Where the 460 px step card sits for a spotlight (or none) in a window of `w` × `h`. */
export function cardPlacement(spot: Box | null, w: number, h: number): { left: number; top: number; width: number } {
  const width = Math.min(460, w - 48);
  const clampLeft = (x: number) => Math.max(24, Math.min(x, w - 440));
  if (!spot) return { left: clampLeft(120), top: 24, width };
  const bottom = spot.top + spot.height;
  const top = bottom + 220 < h ? bottom + 16 : Math.max(24, spot.top - 220);
  return { left: clampLeft(spot.left + spot.width / 2 - 210), top, width };
}
