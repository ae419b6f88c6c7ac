// What the lineage spine draws from a pipeline's lineage events.

export interface LineageEvent {
  lineage_id: string;
  parent_lineage_id?: string | null;
  stage: string;
  artifact_type: string;
  artifact_id: string;
}

export const SPINE_STAGES = [
  { stage: 'ingest', label: 'Ingest', caption: 'Landing / object-store registration' },
  { stage: 'transform', label: 'Transform', caption: 'SQL / curation toward curated layer' },
  { stage: 'publish', label: 'Publish', caption: 'Published asset + catalog pointers' },
] as const;

const COLOURS: Record<string, string> = {
  pipeline_started: '#3b82f6',
  ingest: '#10b981',
  transform: '#f59e0b',
  publish: '#8b5cf6',
  pipeline_stub_started: '#64748b',
};

export const stageColour = (stage: string) => COLOURS[stage] ?? '#64748b';

export const activeStep = (stage: string) => (stage === 'ingest' ? 0 : stage === 'transform' ? 1 : 2);

/** An artifact id as an edge line shows it: long ids keep their last 12 characters. */
export const shortArtifact = (id: string) => (id.length > 16 ? `…${id.slice(-12)}` : id);

export function spineEdges(events: readonly LineageEvent[]): string[] {
  const byId = new Map(events.map((e) => [e.lineage_id, e]));
  const out: string[] = [];
  for (const e of events) {
    const parent = e.parent_lineage_id ? byId.get(e.parent_lineage_id) : undefined;
    if (!parent) continue;
    const tail = parent.artifact_id !== e.artifact_id ? ` (${shortArtifact(e.artifact_id)})` : '';
    out.push(`${parent.stage} → ${e.stage}${tail}`);
  }
  return out;
}
