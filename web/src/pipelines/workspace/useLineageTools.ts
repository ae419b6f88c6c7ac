import { useState } from 'react';
import { errorText, invoke } from '../../lib/bridge';
import { copyText } from '../../lib/copyText';
import type { LineageEvent } from '../../dictionary/lineageSpine';
import type { Toast } from './types';
import type { PipelineEditor } from './usePipelineEditor';

/** The Settings tab's lineage and developer tools; the events read stay while other tabs show. */
export function useLineageTools(ed: PipelineEditor, toast: Toast) {
  const { withBusy, pipelineId } = ed;
  const [lineage, setLineage] = useState<LineageEvent[] | null>(null);

  const loadLineage = () =>
    withBusy(async () => {
      try {
        setLineage((await invoke<LineageEvent[]>('list_lineage_events', { artifactType: 'pipeline_spec', artifactId: pipelineId, limit: 50 })) ?? []);
      } catch (e) {
        toast(`Lineage load failed: ${errorText(e)}`, 'error');
      }
    });

  const logStubLineage = () =>
    withBusy(async () => {
      try {
        await invoke('record_lineage_event', {
          lineageId: `ln_${pipelineId}_${Date.now()}`,
          parentLineageId: null,
          runId: null,
          stage: 'pipeline_spec_drafted',
          artifactType: 'pipeline_spec',
          artifactId: pipelineId,
          payloadJson: JSON.stringify({ note: 'Phase 3 stub lineage edge (KB only).' }),
        });
        toast('Recorded lineage stub for this pipeline id', 'success');
      } catch (e) {
        return toast(`Lineage record failed: ${errorText(e)}`, 'error');
      }
      await loadLineage();
    });

  const exportManifest = () =>
    withBusy(async () => {
      try {
        const text = await invoke<string>('export_distribution_manifest');
        if (!(await copyText(typeof text === 'string' ? text : JSON.stringify(text)))) throw new Error('the clipboard refused the text');
        toast('Distribution manifest copied to clipboard (JSON)', 'success');
      } catch (e) {
        toast(`Export failed: ${errorText(e)}`, 'error');
      }
    });

  return { lineage, loadLineage, logStubLineage, exportManifest };
}

export type LineageTools = ReturnType<typeof useLineageTools>;
