// What the palette's Transforms tab asks the model for, and how it shows the
// proposals that come back.
import { parseSpec, type SpecNode } from './specModel';

export interface TransformInputs {
  sourceDatasetIds: string[];
  targetDatasetId: string;
}

/**
 * The sources and the target the model bridges: every source step's dataset
 * (once each) and the first publish step's dataset, else the spec's target.
 * Null until there is at least one of each, which keeps the tab disabled.
 */
export function transformInputs(specText: string): TransformInputs | null {
  const parsed = parseSpec(specText);
  if (!parsed.ok) return null;
  const { nodes, targetDatasetId } = parsed.spec;
  const sourceDatasetIds: string[] = [];
  for (const n of nodes) {
    const id = n.dataset_id?.trim();
    if (n.kind.toLowerCase() === 'source' && id && !sourceDatasetIds.includes(id)) sourceDatasetIds.push(id);
  }
  const publish = nodes.find((n) => n.kind.toLowerCase() === 'publish')?.dataset_id?.trim();
  const target = publish || targetDatasetId?.trim() || '';
  return sourceDatasetIds.length && target ? { sourceDatasetIds, targetDatasetId: target } : null;
}

/** The request's arguments; the run target's kind picks the model's SQL dialect. */
export function proposeArgs(inputs: TransformInputs, hint: string | null, runTargetKind: string | null | undefined) {
  return {
    sourceDatasetIds: inputs.sourceDatasetIds,
    targetDatasetId: inputs.targetDatasetId,
    userHint: hint?.trim() || null,
    runTargetKind: runTargetKind || 'local_datafusion',
  };
}

export interface TransformProposal {
  node: unknown;
  rationale: string;
  confidence: string;
}

export interface ProposalCard {
  key: number;
  /** The step id the model gave, or "(no id)". */
  title: string;
  kind: string;
  confidence: string;
  tone: 'success' | 'default' | 'info';
  rationale: string;
  idHint: string;
  partial: Omit<SpecNode, 'id'>;
}

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** One card per proposal whose node is an object; the node goes in as the model wrote it. */
export function proposalCards(answer: unknown): ProposalCard[] {
  if (!Array.isArray(answer)) return [];
  const cards: ProposalCard[] = [];
  answer.forEach((p, key) => {
    if (!isObj(p) || !isObj(p.node)) return;
    const { id, ...rest } = p.node;
    const nodeId = typeof id === 'string' ? id.trim() : '';
    const kind = typeof rest.kind === 'string' && rest.kind ? rest.kind : 'sql';
    const confidence = typeof p.confidence === 'string' ? p.confidence : '';
    const word = confidence.toLowerCase();
    cards.push({
      key,
      title: nodeId || '(no id)',
      kind,
      confidence,
      tone: word === 'high' ? 'success' : word === 'low' ? 'default' : 'info',
      rationale: typeof p.rationale === 'string' ? p.rationale : '',
      idHint: nodeId || kind,
      // The model's reason stays with the step unless the node carries its own.
      partial: { _rationale: typeof p.rationale === 'string' && p.rationale ? p.rationale : undefined, ...rest, kind } as Omit<SpecNode, 'id'>,
    });
  });
  return cards;
}
