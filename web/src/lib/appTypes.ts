import type { ExploreTab, StageId, ViewId } from './nav';
import type { Severity } from './toastQueue';

export interface ChatCitation {
  evidenceId: string;
  label: string;
  sql: string;
  datasetName: string;
  capturedAt: string;
  /** The chart the answer was drawn as, so that running the SQL again draws it the same way. */
  chartType?: string;
}

export interface ChatMessage {
  role: 'user' | 'ai' | 'system';
  text: string;
  citations?: ChatCitation[];
  /** On a question: the mounted schema it was asked over. */
  schemaKey?: string;
  /** On a question: set when another screen asked it (the dashboard composer); it is no Ask turn. */
  origin?: 'dashboard';
  /** On an answer: queries the person may open as a dashboard, offered rather than opened. */
  offer?: { widgets: Array<{ sql: string; chartType: string; title: string }> };
}

export interface QueryResult {
  columns: string[];
  rows: unknown[][];
  row_count: number;
}

export interface CatalogDataset {
  datasetId?: string;
  name?: string;
  layer?: string;
  sinkUri?: string;
  [k: string]: unknown;
}

export interface ActiveConnection {
  profileKey: string;
  label: string;
  provider: string;
}

export interface AnalyticalSession {
  epoch?: number;
  engineKind?: string;
  activeProfileKey?: string | null;
  activeLabel?: string | null;
}

/** What the shell hands to every view. */
export interface ViewProps {
  navigate(view: ViewId | string, exploreTab?: ExploreTab): void;
  navigateStage(stage: StageId): void;
  toast(text: string, severity?: Severity): void;
}
