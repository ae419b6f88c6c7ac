import { useCallback, useEffect, useRef } from 'react';
import { errorText, invoke } from '../../lib/bridge';
import type { PipelineSpecRow } from '../workspaceLogic';
import { LIST_ARGS, type PipelineWorkspaceProps } from './types';
import type { Drafting } from './useDrafting';
import type { PipelineActions } from './usePipelineActions';
import type { PipelineEditor } from './usePipelineEditor';

// The last run-now request answered; the screen remounts on every visit.
let runNowHandled = 0;

/** What the hosting view asks of the workspace: a spec to open or run, a dry run, a draft. */
export function useShellRequests(props: PipelineWorkspaceProps, ed: PipelineEditor, actions: PipelineActions, drafting: Drafting) {
  const { toast } = props;
  // A new non-zero value of the shell's counter asks for one dry run.
  const runRef = useRef(actions.run);
  runRef.current = actions.run;
  const idRef = useRef(ed.pipelineId);
  idRef.current = ed.pipelineId;

  useEffect(() => {
    const r = props.openRequest;
    if (!r) return;
    if (!r.runNow) return ed.openFresh(r.pipelineId, r.name, r.specJson);
    // The build is read afresh: the lists of this opening may not have arrived yet.
    void (async () => {
      let rows: PipelineSpecRow[];
      try {
        rows = (await invoke<PipelineSpecRow[]>('list_pipeline_specs', LIST_ARGS.specs)) ?? [];
      } catch (e) {
        return toast(`Run failed: ${errorText(e)}`, 'error');
      }
      const row = rows.find((b) => b.pipeline_id === r.pipelineId);
      if (!row) return toast(`Run failed: no saved build ${r.pipelineId}`, 'error');
      ed.pickBuild(row);
      // Coming back to the screen shows the build again without a second run.
      if (r.nonce === runNowHandled) return;
      runNowHandled = r.nonce;
      await runRef.current(false, row);
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.openRequest?.nonce]);

  const requestDryRun = useCallback(() => {
    if (!idRef.current.trim()) return toast('Pick or draft a pipeline id before running.', 'info');
    void runRef.current(true);
  }, [toast]);
  const seenDryRun = useRef(props.dryRunHandled ?? props.dryRunCounter);
  const { onDryRunHandled } = props;
  useEffect(() => {
    if (props.dryRunCounter === seenDryRun.current) return;
    seenDryRun.current = props.dryRunCounter;
    onDryRunHandled?.(props.dryRunCounter);
    if (props.dryRunCounter) requestDryRun();
  }, [props.dryRunCounter, onDryRunHandled, requestDryRun]);
  const seenLocal = useRef(props.localDryRuns ?? 0);
  useEffect(() => {
    if (!props.localDryRuns || props.localDryRuns === seenLocal.current) return;
    seenLocal.current = props.localDryRuns;
    requestDryRun();
  }, [props.localDryRuns, requestDryRun]);

  const { setGoal, setDraftOpen } = drafting;
  const seenDraft = useRef(props.draftCounter);
  useEffect(() => {
    if (props.draftCounter === seenDraft.current) return;
    seenDraft.current = props.draftCounter;
    if (!props.draftCounter) return;
    if (props.draftGoal) setGoal(props.draftGoal);
    setDraftOpen(true);
  }, [props.draftCounter, props.draftGoal, setGoal, setDraftOpen]);
}
