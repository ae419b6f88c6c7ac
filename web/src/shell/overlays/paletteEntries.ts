import { VIEW_LIST, type ViewId } from '../../lib/viewTable';
import { shortcutText } from '../../lib/keys';

export interface PaletteAction {
  id: string;
  label: string;
  description: string;
}

export const PALETTE_ACTIONS: ReadonlyArray<PaletteAction> = [
  { id: 'open-korvu-ai', label: 'Open Korvu AI', description: 'Open the docked chat panel (natural language)' },
  { id: 'connect-source', label: 'Connect data source', description: 'Add a new database or file connection' },
  { id: 'run-pipeline', label: 'Run pipeline', description: 'Go to Pipelines and start a stub dry-run' },
  { id: 'open-sql-lab', label: 'Open SQL Lab', description: 'Launch the interactive SQL editor' },
  { id: 'open-explore', label: 'Open Explore', description: 'Explore datasets with AI-assisted queries' },
  { id: 'open-catalog', label: 'Open Catalog', description: 'Datasets, promotions, snapshots, and lineage' },
  { id: 'open-snapshot-lab', label: 'Open Snapshot lab', description: 'List, diff, and peek open-table snapshots' },
  { id: 'open-corpus', label: 'Open Corpus', description: 'Unstructured ingest, chunking, and retrieval' },
  { id: 'open-agent-controls', label: 'Open Agent controls', description: 'LLM adapter, policies, and guardrails' },
];

export interface ContextCommand extends PaletteAction {
  hint?: string;
}

const cc = (id: string, label: string, description: string, hint?: string): ContextCommand => ({ id, label, description, hint });

export const CONTEXT_COMMANDS: Partial<Record<ViewId, ContextCommand[]>> = {
  connect: [
    cc('connect-add-connection', 'Add Connection', 'Open the connection wizard'),
    cc('connect-refresh-sources', 'Refresh Sources', 'Re-scan all registered connections'),
  ],
  monitor: [
    cc('monitor-view-history', 'View Run History', 'Open the pipeline run history panel'),
    cc('monitor-open-anomalies', 'Open Anomalies', 'Jump to the anomaly detection view'),
    cc('monitor-create-guardrail', 'Create Guardrail', 'Add a new quality guardrail'),
  ],
  pipelines: [
    cc('pipeline-save', 'Save Pipeline', 'Persist the current pipeline draft'),
    cc('pipeline-run', 'Run Pipeline', 'Trigger a pipeline dry-run', shortcutText('⇧↵')),
    cc('pipeline-add-node', 'Add Node', 'Insert a transform node in the canvas'),
  ],
  dashboards: [
    cc('dashboard-new', 'New Dashboard', 'Create a blank dashboard canvas'),
    cc('dashboard-save', 'Save Dashboard', 'Persist the current dashboard state'),
  ],
  graph: [
    cc('graph-fit-view', 'Fit View', 'Pan and zoom to show all nodes'),
    cc('graph-open-lineage', 'Open Lineage', 'Jump to column-level lineage view'),
    cc('graph-open-schema', 'Open Schema', 'Open the schema panel for the selected node'),
  ],
};

/** The text each entry is matched against. */
export const entryValue = {
  context: (c: ContextCommand) => `ctx:${c.id} ${c.label}`,
  view: (v: (typeof VIEW_LIST)[number]) => `nav:${v.id} ${v.label}`,
  action: (a: PaletteAction) => `action:${a.id} ${a.label}`,
  recent: (item: string) => `recent:${item}`,
};

/** A recent item as the palette shows it: without its "dataset:" or "table:" prefix. */
export function recentLabel(item: string): string {
  return item.replace(/^(dataset|table):/, '');
}
