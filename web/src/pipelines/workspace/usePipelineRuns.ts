import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke } from '../../lib/bridge';
import type { DqReport } from '../RunsTab';
import { isActiveStatus, startPolling, type PipelineRun, type RunLogLine } from '../runs';
import type { Toast } from './types';

/** The runs of the pipeline open, the selected run's log and reports, and the polling that follows it. */
export function usePipelineRuns(pipelineId: string, toast: Toast) {
  const [selectedRun, setSelectedRun] = useState<string | null>(null);
  const [runs, setRuns] = useState<PipelineRun[]>([]);
  const [log, setLog] = useState<RunLogLine[]>([]);
  const [reports, setReports] = useState<DqReport[]>([]);

  const loadRuns = useCallback(async (id: string) => {
    if (!id) return setRuns([]);
    try {
      setRuns((await invoke<PipelineRun[]>('list_pipeline_runs', { pipelineId: id, limit: 50 })) ?? []);
    } catch (e) {
      toast(`Could not load runs: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  useEffect(() => void loadRuns(pipelineId), [pipelineId, loadRuns]);

  const loadLog = useCallback(async (runId: string) => {
    try {
      setLog((await invoke<RunLogLine[]>('list_pipeline_run_logs', { runId, limit: 500 })) ?? []);
    } catch {
      setLog([]);
    }
  }, []);
  const loadReports = useCallback(async (runId: string) => {
    try {
      setReports((await invoke<DqReport[]>('list_dq_run_reports', { runId })) ?? []);
    } catch (e) {
      toast(`Failed to load DQ reports: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  useEffect(() => {
    if (!selectedRun) return;
    void loadLog(selectedRun);
    void loadReports(selectedRun);
  }, [selectedRun, loadLog, loadReports]);

  // Polling follows the selected run while the list shows it active; a new
  // list does not restart it, a new run or a status change does.
  const selectedStatus = runs.find((r) => r.run_id === selectedRun)?.status;
  const pollActive = !!selectedRun && isActiveStatus(selectedStatus);
  useEffect(() => {
    if (!pollActive || !selectedRun) return;
    return startPolling(
      async () => {
        const row = await invoke<PipelineRun>('poll_pipeline_run', { runId: selectedRun });
        void loadRuns(pipelineId);
        void loadLog(selectedRun);
        return row?.status ?? '';
      },
      (e) => console.warn('[PipelinesPanel] poll_pipeline_run failed:', e),
      { setTimeout: (f, ms) => window.setTimeout(f, ms), clearTimeout: (h) => window.clearTimeout(h as number) },
    );
  }, [pollActive, selectedRun, pipelineId, loadRuns, loadLog]);

  return { selectedRun, setSelectedRun, runs, log, reports, loadRuns, loadLog, loadReports };
}

export type PipelineRuns = ReturnType<typeof usePipelineRuns>;
