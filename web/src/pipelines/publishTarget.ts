// The spec's `publish_target`: where a successful run registers its output.
import { parseJsonObject } from '../lib/jsonText';

export interface PublishTarget {
  catalog_config_name: string;
  catalog: string;
  database: string;
  table: string;
  format: 'iceberg' | 'delta' | 'parquet';
  metadata_pointer?: string;
}

export const EMPTY_TARGET: PublishTarget = { catalog_config_name: '', catalog: '', database: '', table: '', format: 'iceberg' };

const FORMATS = ['iceberg', 'delta', 'parquet'] as const;

const parsed = parseJsonObject;

/** The stored target, or null when the spec has none (or is no JSON object). */
export function readPublishTarget(specText: string): PublishTarget | null {
  const t = parsed(specText)?.publish_target;
  if (!t || typeof t !== 'object' || Array.isArray(t)) return null;
  const o = t as Record<string, unknown>;
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  const format = FORMATS.find((f) => f === o.format) ?? 'iceberg';
  const out: PublishTarget = { catalog_config_name: str(o.catalog_config_name), catalog: str(o.catalog), database: str(o.database), table: str(o.table), format };
  if (str(o.metadata_pointer).trim()) out.metadata_pointer = str(o.metadata_pointer).trim();
  return out;
}

/** The spec with this target (or without one for null), written without indentation; other text unchanged. */
export function writePublishTarget(specText: string, target: PublishTarget | null): string {
  const o = parsed(specText);
  if (!o) return specText;
  if (!target) delete o.publish_target;
  else {
    const { metadata_pointer, ...rest } = target;
    o.publish_target = metadata_pointer?.trim() ? { ...rest, metadata_pointer: metadata_pointer.trim() } : rest;
  }
  return JSON.stringify(o);
}

export const FORMAT_NOTE: Record<PublishTarget['format'], string> = {
  iceberg: 'auto-discovers latest metadata.json',
  delta: 'uses _delta_log convention',
  parquet: 'uses storage directory',
};
