import { useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../../lib/bridge';
import { seedArgs } from '../draftBox';
import { draftId, draftPair } from '../workspaceLogic';
import type { Toast } from './types';
import type { PipelineEditor } from './usePipelineEditor';

/** Drafting a build from a described goal, and refining the open one by an instruction. */
export function useDrafting(ed: PipelineEditor, context: unknown, toast: Toast) {
  const { withBusy, specText, setSpecText } = ed;
  const [draftOpen, setDraftOpen] = useState(false);
  const [goal, setGoal] = useState('');
  const [refineText, setRefineText] = useState('');
  const [refining, setRefining] = useState(false);

  const draft = () =>
    withBusy(async () => {
      try {
        const { json, warnings } = draftPair(await invoke('draft_pipeline_from_nl', { goal: goal.trim(), context }));
        const id = draftId('pipeline');
        void invokeQuiet('record_nl_draft_seed', seedArgs(id, 'pipeline', goal.trim(), json, warnings));
        setSpecText(json);
        ed.pendingDraft.current = { id, json };
        ed.setLoadedId(null);
        setDraftOpen(false);
        setGoal('');
        ed.setTab('build');
        if (warnings.length) toast(`Build drafted with ${warnings.length} note(s). Review before running.`, 'warning');
        else toast('Build drafted. Review before running.', 'success');
      } catch (e) {
        toast(`Could not create build: ${errorText(e)}`, 'error');
      }
    });

  const refine = async () => {
    const instruction = refineText.trim();
    if (!instruction || refining) return;
    setRefining(true);
    try {
      const { json, warnings } = draftPair(await invoke('refine_pipeline_from_nl', { instruction, specJson: specText, context }));
      setSpecText(json);
      setRefineText('');
      if (warnings.length) toast(`Refined with ${warnings.length} warning(s).`, 'warning');
      else toast('Pipeline refined — review the changes.', 'success');
    } catch (e) {
      toast(`Refinement failed: ${errorText(e)}`, 'error');
    } finally {
      setRefining(false);
    }
  };

  return { draftOpen, setDraftOpen, goal, setGoal, draft, refineText, setRefineText, refining, refine };
}

export type Drafting = ReturnType<typeof useDrafting>;
