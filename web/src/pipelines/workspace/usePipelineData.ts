import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../../lib/bridge';
import { schemaTables } from '../../profile/profileLogic';
import { dataOpsRows, type CatalogDataset, type DataOpsScheduleRow } from '../specModel';
import { sampleRowsOf, sampleRowsSql, type PipelineSpecRow, type RunTargetRow, type SampleRows, type SinkProfile } from '../workspaceLogic';
import { LIST_ARGS, type DqRuleRow, type Toast } from './types';

/** What the workspace reads from the core: the saved builds, rules and runners, and the context drafts are made in. */
export function usePipelineData(toast: Toast, withBusy: <T>(f: () => Promise<T>) => Promise<T | undefined>) {
  const [specs, setSpecs] = useState<PipelineSpecRow[]>([]);
  const [rules, setRules] = useState<DqRuleRow[]>([]);
  const [targets, setTargets] = useState<RunTargetRow[]>([]);
  const [datasets, setDatasets] = useState<CatalogDataset[]>([]);
  const [sinks, setSinks] = useState<SinkProfile[]>([]);
  const [schema, setSchema] = useState<unknown>(null);
  const [samples, setSamples] = useState<SampleRows[]>([]);
  const [opsRows, setOpsRows] = useState<DataOpsScheduleRow[]>([]);

  const loadLists = useCallback(async (first = false) => {
    try {
      const [s, r, t] = await Promise.all([
        invoke<PipelineSpecRow[]>('list_pipeline_specs', LIST_ARGS.specs),
        invoke<DqRuleRow[]>('list_dq_rules', LIST_ARGS.rules),
        invoke<RunTargetRow[]>('list_run_targets', LIST_ARGS.targets),
      ]);
      setSpecs(s ?? []);
      setRules(r ?? []);
      setTargets(t ?? []);
    } catch (e) {
      if (first) toast(`Failed to load pipelines: ${errorText(e)}`, 'error');
    }
  }, [toast]);

  const loadDatasets = useCallback(async () => {
    setDatasets((await invokeQuiet<CatalogDataset[]>('list_catalog_datasets', { limit: 300, layer: null })) ?? []);
  }, []);

  useEffect(() => {
    void withBusy(async () => {
      await loadLists(true);
      const info = await invokeQuiet<unknown>('get_schema_info');
      const parsed = typeof info === 'string' ? (() => { try { return JSON.parse(info); } catch { return null; } })() : info ?? null;
      setSchema(parsed);
      await loadDatasets();
      setSinks((await invokeQuiet<SinkProfile[]>('list_sink_profiles', { limit: 300 })) ?? []);
      setOpsRows(dataOpsRows(await invokeQuiet<unknown>('list_workspace_preferences')));
      const tables = schemaTables(parsed && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : null).slice(0, 3);
      const got: SampleRows[] = [];
      for (const t of tables) {
        const rows = sampleRowsOf(t, await invokeQuiet<unknown>('execute_query', { sql: sampleRowsSql(t) }));
        if (rows) got.push(rows);
      }
      setSamples(got);
    });
    // The screen loads once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return { specs, rules, targets, datasets, sinks, schema, samples, opsRows, loadLists, loadDatasets };
}

export type PipelineData = ReturnType<typeof usePipelineData>;
