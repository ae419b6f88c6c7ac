import { useMemo, useState } from 'react';
import { usePaletteState } from '../StepPanels';
import { catalogTemplates, scheduleOverlays } from '../specModel';
import { draftingContext, saveState } from '../workspaceLogic';
import type { PipelineWorkspaceProps } from './types';
import { useDrafting } from './useDrafting';
import { useLineageTools } from './useLineageTools';
import { usePipelineActions } from './usePipelineActions';
import { usePipelineData } from './usePipelineData';
import { usePipelineEditor } from './usePipelineEditor';
import { usePipelineRuns } from './usePipelineRuns';
import { useShellRequests } from './useShellRequests';

function schemaEngine(schema: unknown): string | null {
  const k = schema && typeof schema === 'object' ? (schema as { engine_kind?: unknown }).engine_kind : null;
  return typeof k === 'string' && k ? k : null;
}

/** The workspace's state, gathered for its header, tabs and dialogs. */
export function usePipelineWorkspace(props: PipelineWorkspaceProps) {
  const { toast } = props;
  const ed = usePipelineEditor();
  const data = usePipelineData(toast, ed.withBusy);
  const runs = usePipelineRuns(ed.pipelineId, toast);
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [ruleOpen, setRuleOpen] = useState(false);
  const [mappingOpen, setMappingOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(true);
  const { schema, datasets, sinks, samples, targets, specs, opsRows } = data;
  const palette = usePaletteState(ed.specText, targets.find((t) => t.run_target_id === ed.targetId)?.kind);
  const context = useMemo(
    () => draftingContext({ engineKind: schemaEngine(schema), schema, datasets, sinks, samples, targets }),
    [schema, datasets, sinks, samples, targets],
  );
  const actions = usePipelineActions(ed, data, runs, toast);
  const drafting = useDrafting(ed, context, toast);
  const lineageTools = useLineageTools(ed, toast);
  useShellRequests(props, ed, actions, drafting);
  const templates = useMemo(() => catalogTemplates(datasets), [datasets]);
  const overlays = useMemo(() => scheduleOverlays(ed.pipelineId, ed.schedule, opsRows), [ed.pipelineId, ed.schedule, opsRows]);
  return {
    props, toast, ed, data, runs, actions, drafting, lineageTools, palette, paletteOpen, setPaletteOpen, templates, overlays,
    status: saveState(ed.pipelineId, ed.specText, specs),
    isSaved: specs.some((s) => s.pipeline_id === ed.pipelineId),
    targetName: targets.find((t) => t.run_target_id === ed.targetId)?.name,
    deleteOpen, setDeleteOpen, ruleOpen, setRuleOpen, mappingOpen, setMappingOpen,
  };
}

export type PipelineWorkspaceState = ReturnType<typeof usePipelineWorkspace>;
