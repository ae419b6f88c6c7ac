import { useCallback, useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../../lib/bridge';
import type { PipelineRun } from '../runs';
import { specForSave } from '../specModel';
import { draftOutcome, runBlockerLine, runBlockers, runFailureText, type PipelineSpecRow } from '../workspaceLogic';
import type { Toast } from './types';
import type { PipelineData } from './usePipelineData';
import type { PipelineEditor } from './usePipelineEditor';
import type { PipelineRuns } from './usePipelineRuns';

/** Saving, running, checking and deleting the pipeline open, and following its runs. */
export function usePipelineActions(ed: PipelineEditor, data: PipelineData, runs: PipelineRuns, toast: Toast) {
  const { withBusy, pipelineId, specText, schedule, name, owner } = ed;
  const [dagReport, setDagReport] = useState<{ valid: boolean; errors: string[] } | null>(null);

  const save = () =>
    withBusy(async () => {
      const before = specText;
      const text = specForSave(specText, schedule);
      try {
        const row = await invoke<PipelineSpecRow | null>('upsert_pipeline_spec', { pipelineId, name, specJson: text, owner: owner.trim() || null });
        // The core keeps the pipeline spec in its own form; that form is what "Saved" compares against.
        ed.setSpecText(typeof row?.spec_json === 'string' ? row.spec_json : text);
        toast('Build saved', 'success');
        const pending = ed.pendingDraft.current;
        if (pending) {
          ed.pendingDraft.current = null;
          await invokeQuiet('record_nl_draft_outcome', { draftId: pending.id, outcome: draftOutcome(before, pending.json) });
        }
        await data.loadLists();
        ed.setLoadedId(pipelineId);
      } catch (e) {
        toast(`Could not save build: ${errorText(e)}`, 'error');
      }
    });

  const run = usePipelineRun(ed, runs, toast);

  const checkSetup = () =>
    withBusy(async () => {
      try {
        const r = await invoke<{ valid?: boolean; errors?: string[] }>('validate_pipeline_dag', { specJson: specText });
        setDagReport({ valid: !!r?.valid && !(r?.errors ?? []).length, errors: r?.errors ?? [] });
      } catch (e) {
        setDagReport({ valid: false, errors: [errorText(e)] });
      }
    });

  const remove = () =>
    withBusy(async () => {
      try {
        await invoke('delete_pipeline_spec', { pipelineId });
        toast('Build deleted', 'info');
        ed.setLoadedId(null);
        await data.loadLists();
      } catch (e) {
        toast(`Could not delete build: ${errorText(e)}`, 'error');
      }
    });

  return { save, run, checkSetup, dagReport, setDagReport, remove, ...useRunFollowing(ed, runs, toast) };
}

// Running the pipeline open (or a build picked elsewhere), then following the new run.
function usePipelineRun(ed: PipelineEditor, runs: PipelineRuns, toast: Toast) {
  const { withBusy, pipelineId, specText, name, targetId } = ed;
  const { loadRuns, loadReports, loadLog } = runs;
  return useCallback(
    (dry: boolean, build?: PipelineSpecRow) =>
      withBusy(async () => {
        // A build picked elsewhere runs as saved; its fields reach the editor only on the next render.
        const pid = build?.pipeline_id ?? pipelineId;
        const runTarget = build?.run_target_id ?? targetId;
        if (!pid.trim()) return;
        // A draft the core would refuse says what to fill in, without a round trip that fails.
        const blocked = runBlockerLine(runBlockers(build?.spec_json ?? specText));
        if (blocked) {
          toast(blocked, 'warning');
          return;
        }
        try {
          const a = await invoke<{ run_id: string; status: string; dry_run_report?: unknown }>('run_pipeline_phase3_stub', {
            pipelineId: pid,
            dryRun: dry,
            runTargetId: runTarget.trim() || null,
            specJson: build?.spec_json ?? specText,
            pipelineName: build?.name ?? name,
          });
          toast(`Run ${a.run_id} (${a.status})`, 'success');
          if (dry && a.dry_run_report) toast('Dry-run report attached to outcome (see run summary JSON)', 'info');
          runs.setSelectedRun(a.run_id);
          ed.setTab('runs');
          await loadRuns(pid);
          await loadReports(a.run_id);
          await loadLog(a.run_id);
        } catch (e) {
          toast(runFailureText(errorText(e)), 'error');
        }
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [withBusy, pipelineId, targetId, specText, name, toast, loadRuns, loadReports, loadLog],
  );
}

// Choosing the runner, and polling or cancelling the selected run by hand.
function useRunFollowing(ed: PipelineEditor, runs: PipelineRuns, toast: Toast) {
  const { withBusy, pipelineId, loadedId } = ed;
  const { selectedRun, loadRuns, loadLog } = runs;
  const pickRunner = async (id: string) => {
    ed.setTargetId(id);
    const pid = pipelineId || loadedId;
    if (!pid) return;
    try {
      await invoke('set_pipeline_run_target', { pipelineId: pid, runTargetId: id.trim() || null });
    } catch (e) {
      toast(`Saving run target failed: ${errorText(e)}`, 'warning');
    }
  };

  const poll = () =>
    withBusy(async () => {
      if (!selectedRun) return;
      try {
        const row = await invoke<PipelineRun>('poll_pipeline_run', { runId: selectedRun });
        toast(`Polled ${selectedRun} → ${row?.status}`, 'info');
        await loadRuns(pipelineId);
        await loadLog(selectedRun);
      } catch (e) {
        toast(`Poll failed: ${errorText(e)}`, 'error');
      }
    });

  const cancel = () =>
    withBusy(async () => {
      if (!selectedRun) return;
      try {
        const done = await invoke<boolean>('cancel_pipeline_run', { runId: selectedRun });
        toast(done ? 'Run marked cancelled' : 'Run already terminal (no-op)', 'info');
        await loadRuns(pipelineId);
      } catch (e) {
        toast(`Cancel failed: ${errorText(e)}`, 'error');
      }
    });

  return { pickRunner, poll, cancel };
}

export type PipelineActions = ReturnType<typeof usePipelineActions>;
