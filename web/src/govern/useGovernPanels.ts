// What the Govern panels read and do: the datasets with their policy tags, and
// the private-data scan with its saved tags.
import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke, type CommandCall } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import { scanToast, schemaText, type PiiScan, type PiiTag, type PolicyTag, type TagAssignment } from './governLogic';

export interface Dataset {
  datasetId: string;
  name?: string;
  layer?: string;
}

/** A list read that falls back to empty, saying why on the console. */
export async function listOrEmpty<T>(...[name, args, what = `${name} failed`]: [...CommandCall, string?]): Promise<T[]> {
  try {
    const v = await invoke<unknown>(...([name, args] as CommandCall));
    return Array.isArray(v) ? (v as T[]) : [];
  } catch (e) {
    console.warn(`[GovernWorkspace] ${what}:`, e);
    return [];
  }
}

export type DataRules = ReturnType<typeof useDataRules>;

/** Every dataset, every policy tag, and the tags assigned to each dataset. */
export function useDataRules() {
  const [datasets, setDatasets] = useState<Dataset[]>([]);
  const [tags, setTags] = useState<PolicyTag[]>([]);
  const [assigned, setAssigned] = useState<Record<string, TagAssignment[]>>({});
  const load = useCallback(async () => {
    const [ds, ts] = await Promise.all([
      listOrEmpty<Dataset>('list_catalog_datasets', { limit: 200, layer: null }),
      listOrEmpty<PolicyTag>('list_policy_tags', { limit: 200 }),
    ]);
    const lists = await Promise.all(
      ds.map((d) => listOrEmpty<TagAssignment>('list_dataset_policy_tags', { datasetId: d.datasetId }, `list_dataset_policy_tags failed for ${d.datasetId}`)),
    );
    setDatasets(ds);
    setTags(ts);
    setAssigned(Object.fromEntries(ds.map((d, i) => [d.datasetId, lists[i]])));
  }, []);
  useEffect(() => void load(), [load]);
  return { datasets, tags, assigned, load };
}

/** The saved PII tags, a scan's preview over them, and saving or removing tags. */
export function usePiiScan(toast: PushToast) {
  const [saved, setSaved] = useState<PiiTag[]>([]);
  const [preview, setPreview] = useState<PiiScan | null>(null);
  const [scanning, setScanning] = useState(false);
  const [saving, setSaving] = useState(false);
  const load = useCallback(async () => {
    try {
      const v = await invoke<unknown>('list_pii_tags', { profileKey: 'default' });
      setSaved(Array.isArray(v) ? (v as PiiTag[]) : []);
    } catch {
      /* the saved tags stay as they were */
    }
  }, []);
  useEffect(() => void load(), [load]);

  const scan = async () => {
    setScanning(true);
    try {
      let schema: string;
      try {
        schema = schemaText(await invoke<unknown>('get_schema_info'));
      } catch {
        toast('Connect to a data source first.', 'warning');
        return;
      }
      try {
        const result = await invoke<PiiScan>('scan_pii', { profileKey: 'default', schemaJson: schema });
        setPreview(result);
        const t = scanToast(result);
        toast(t.text, t.severity);
      } catch (e) {
        toast(`Scan failed: ${errorText(e)}`, 'error');
      }
    } finally {
      setScanning(false);
    }
  };
  const save = async () => {
    if (!preview) return;
    setSaving(true);
    try {
      await invoke('save_pii_scan', { scan: preview });
      toast('PII tags saved to knowledge base.', 'success');
      setPreview(null);
      await load();
    } catch (e) {
      toast(`Save failed: ${errorText(e)}`, 'error');
    } finally {
      setSaving(false);
    }
  };
  const remove = async (t: PiiTag) => {
    try {
      await invoke('delete_pii_tag', { profileKey: 'default', tableName: t.table_name, columnName: t.column_name });
      await load();
    } catch (e) {
      toast(`Delete failed: ${errorText(e)}`, 'error');
    }
  };
  const rows = preview ? preview.tagged_columns ?? [] : saved;
  return { rows, preview, setPreview, scanning, saving, scan, save, remove };
}

export type PiiState = ReturnType<typeof usePiiScan>;
