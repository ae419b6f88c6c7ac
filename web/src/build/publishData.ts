// The lists the Publish workspace reads from the core.
import { errorText, invoke, type CommandCall } from '../lib/bridge';
import type { RunTarget } from '../runtargets/kinds';
import type { PipelineRun, PublishedAsset } from './buildLogic';
import type { PipelineSpecRow } from './cron';

export interface DataSet {
  assets: PublishedAsset[];
  targets: RunTarget[];
  specs: PipelineSpecRow[];
  runs: PipelineRun[];
}

export const EMPTY: DataSet = { assets: [], targets: [], specs: [], runs: [] };

/** A background list read: a failure is an empty list. */
export async function listOrEmpty<T>(...call: CommandCall): Promise<T[]> {
  const [command] = call;
  try {
    const rows = await invoke<T[]>(...call);
    return Array.isArray(rows) ? rows : [];
  } catch (e) {
    console.warn(`[publish] ${command} failed:`, errorText(e));
    return [];
  }
}
