// What the Publish workspace reads and changes: the four lists, the scheduler
// tick, asset peeks and run-target edits.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import type { RunTargetUpsert } from '../runtargets/RunTargetManager';
import type { RunTarget } from '../runtargets/kinds';
import type { Severity } from '../lib/toastQueue';
import { assetTitle, isOpenTable, peekToast, tickToast, type PipelineRun, type PublishedAsset } from './buildLogic';
import { schedulesFromSpecs, schedulesJson, type PipelineSpecRow } from './cron';
import { EMPTY, listOrEmpty, type DataSet } from './publishData';

export function usePublishData(toast: (text: string, severity?: Severity) => void) {
  const [data, setData] = useState<DataSet>(EMPTY);
  const [banner, setBanner] = useState<string | null>(null);
  const loader = useCommand<true>();
  const { alive, track } = loader;
  // Loading until the first read has answered, and again while a reload runs.
  const loading = loader.pending || loader.value === undefined;

  const load = useCallback(
    () =>
      track(async (live) => {
        const [assets, targets, specs, runs] = await Promise.all([
          listOrEmpty<PublishedAsset>('list_published_assets', { limit: 200 }),
          listOrEmpty<RunTarget>('list_run_targets', { limit: 40 }),
          listOrEmpty<PipelineSpecRow>('list_pipeline_specs', { limit: 200 }),
          listOrEmpty<PipelineRun>('list_recent_pipeline_runs', { limit: 40 }),
        ]);
        if (live()) setData({ assets, targets, specs, runs });
        return true as const;
      }),
    [track],
  );
  useEffect(() => void load(), [load]);

  const schedules = useMemo(() => schedulesFromSpecs(data.specs), [data.specs]);

  const tick = async () => {
    try {
      const started = await invoke<string[]>('tick_pipeline_scheduler', { schedulesJson: schedulesJson(schedules) });
      const runs = await listOrEmpty<PipelineRun>('list_recent_pipeline_runs', { limit: 40 });
      if (alive.current) setData((d) => ({ ...d, runs }));
      const t = tickToast(started);
      toast(t.text, t.severity);
    } catch (e) {
      console.warn('[publish] tick_pipeline_scheduler failed:', errorText(e));
      toast('Scheduler tick failed — see console.', 'warning');
    }
  };

  const peek = async (a: PublishedAsset) => {
    const name = assetTitle(a);
    try {
      const answer = isOpenTable(a)
        ? await invoke('peek_open_table_published_asset', { assetId: a.asset_id, snapshotId: null, rowLimit: 200 })
        : await invoke('peek_published_parquet_asset', { assetId: a.asset_id, rowLimit: 200 });
      toast(peekToast(name, answer), 'success');
    } catch (e) {
      console.warn('[publish] peek failed:', errorText(e));
      toast(`Couldn't peek ${name}. Check the console.`, 'warning');
    }
  };

  const afterTargetChange = async (work: () => Promise<unknown>): Promise<boolean> => {
    try {
      await work();
      const targets = await listOrEmpty<RunTarget>('list_run_targets', { limit: 40 });
      if (alive.current) setData((d) => ({ ...d, targets }));
      return true;
    } catch (e) {
      if (alive.current) setBanner(errorText(e));
      return false;
    }
  };
  const upsertTarget = (t: RunTargetUpsert) => afterTargetChange(() => invoke('upsert_run_target', { ...t }));
  const deleteTarget = async (id: string) => void (await afterTargetChange(() => invoke('delete_run_target', { runTargetId: id })));

  return { data, loading, load, schedules, banner, setBanner, tick, peek, upsertTarget, deleteTarget };
}
