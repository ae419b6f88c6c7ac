// The Quality workspace's data: rules, recent runs and their gate reports,
// loaded together; answers that come back after the workspace was left or
// reloaded are dropped.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../lib/bridge';
import type { PipelineRun } from './reportLogic';
import { checkingPipelines, ruleStats, type DqRule, type GateReport, type PipelineSpecRow } from './ruleLogic';

const REPORTED_RUNS = 10;

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

export function useQualityWorkspace() {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [rules, setRules] = useState<DqRule[]>([]);
  const [runs, setRuns] = useState<PipelineRun[]>([]);
  const [reports, setReports] = useState<Map<string, GateReport[]>>(new Map());
  // The pipelines whose runs check the rules; null until read.
  const [checkers, setCheckers] = useState<string[] | null>(null);
  const generation = useRef(0);

  const load = useCallback(async () => {
    const mine = ++generation.current;
    setLoading(true);
    setError(null);
    const [r, rs, specs] = await Promise.all([
      invokeQuiet('list_dq_rules', { limit: 200 }),
      invokeQuiet('list_recent_pipeline_runs', { limit: 20 }),
      invokeQuiet('list_pipeline_specs', { limit: 200 }),
    ]);
    const runList = list<PipelineRun>(rs);
    const answers = await Promise.all(
      runList.slice(0, REPORTED_RUNS).map(async (run) => [run.run_id, list<GateReport>(await invokeQuiet('list_dq_run_reports', { runId: run.run_id }))] as const),
    );
    if (mine !== generation.current) return;
    setRules(list<DqRule>(r));
    setRuns(runList);
    setReports(new Map(answers));
    setCheckers(specs === null || specs === undefined ? null : checkingPipelines(list<PipelineSpecRow>(specs)));
    setLoading(false);
  }, []);

  const reloadRules = useCallback(async () => {
    const mine = generation.current;
    const r = await invokeQuiet('list_dq_rules', { limit: 200 });
    if (mine === generation.current) setRules(list<DqRule>(r));
  }, []);

  const loadRunReports = useCallback(async (runId: string) => {
    const mine = generation.current;
    const got = list<GateReport>(await invokeQuiet('list_dq_run_reports', { runId }));
    if (mine === generation.current) setReports((m) => new Map(m).set(runId, got));
  }, []);

  const deleteRule = useCallback(
    async (ruleId: string) => {
      try {
        await invoke('delete_dq_rule', { ruleId });
      } catch (e) {
        setError(errorText(e));
        return;
      }
      await reloadRules();
    },
    [reloadRules],
  );

  useEffect(() => {
    void load();
    return () => {
      generation.current += 1;
    };
  }, [load]);

  const stats = useMemo(() => ruleStats(reports), [reports]);
  return { loading, error, setError, rules, runs, reports, stats, checkers, load, reloadRules, loadRunReports, deleteRule };
}

export type QualityWorkspaceData = ReturnType<typeof useQualityWorkspace>;
