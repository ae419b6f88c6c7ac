// What the governance panels read from stored rows.

export interface DryRunPolicyRow {
  temp_prefix_uri?: string | null;
  retention_ttl_seconds?: number | null;
  cleanup_policy?: string | null;
  allow_temp_writes?: boolean | number | null;
  updated_at?: string | null;
}

export interface PolicyForm {
  prefix: string;
  ttl: string;
  cleanup: string;
  allow: boolean;
}

/** The policy form from the stored row, or the defaults without one; a stored flag is on unless it is 0 or false. */
export function policyForm(row: DryRunPolicyRow | null | undefined): PolicyForm {
  if (!row) return { prefix: '', ttl: '86400', cleanup: 'delete_prefix', allow: false };
  const allow = row.allow_temp_writes;
  return {
    prefix: row.temp_prefix_uri ?? '',
    ttl: String(row.retention_ttl_seconds ?? 86400),
    cleanup: row.cleanup_policy === 'expire_only' ? 'expire_only' : 'delete_prefix',
    allow: allow !== 0 && allow !== false && allow !== null && allow !== undefined,
  };
}

/** The blocker texts of a request: a JSON array of texts; anything else counts as none. */
export function blockerTexts(json: string | null | undefined): string[] {
  try {
    const v = JSON.parse(json ?? '');
    return Array.isArray(v) ? v.map((b) => (typeof b === 'string' ? b : JSON.stringify(b))) : [];
  } catch {
    return [];
  }
}

/** JSON shown indented; text that is not JSON as stored. */
export function indentedJson(text: string | null | undefined): string {
  try {
    return JSON.stringify(JSON.parse(text ?? ''), null, 2);
  } catch {
    return text ?? '';
  }
}

/** The mapping studio's draft context: the chosen datasets, or stand-in ids while one is missing. */
export function mappingDraftContext(source: { datasetId: string; layer?: string | null } | undefined, targetId: string, targetLayer: string) {
  return {
    source_dataset_id: source?.datasetId || 'src_unknown',
    target_dataset_id: targetId || 'tgt_unknown',
    source_layer: source?.layer || 'raw',
    target_layer: targetLayer,
    source_columns: [] as string[],
    target_columns: [] as string[],
  };
}

/** The review-queue entry the mapping studio sends for a drafted mapping. */
export function mappingStudioProposal(now: number, sourceId: string, targetId: string, json: string) {
  return {
    requestId: `ui:mapping_spec:${now}`,
    kind: 'mapping_spec',
    title: `Mapping: ${sourceId || 'src'} → ${targetId || 'tgt'}`,
    riskTier: 'medium',
    priority: 70,
    owner: 'ui',
    sourceTool: 'mapping_studio.ui',
    beforeJson: '{}',
    proposedJson: json,
    afterPreviewJson: '{}',
    criticReasonsJson: '[]',
    costPreviewJson: JSON.stringify({ rows: 0, bytes: 0, usd_proxy: 0, seconds_estimate: 0 }),
  };
}
