// The pipeline workspace: one pipeline spec at a time, edited as a graph,
// saved as a build, run and followed. The spec text is the one piece of state
// every panel reads; specModel.ts rewrites it. Each tab has its own file under
// workspace/.
import { Box } from '@mui/material';
import { RunsTab } from './RunsTab';
import { BuildTab } from './workspace/BuildTab';
import { CodeTab } from './workspace/CodeTab';
import { GovernTab } from './workspace/GovernTab';
import { SettingsTab } from './workspace/SettingsTab';
import type { PipelineWorkspaceProps } from './workspace/types';
import { usePipelineWorkspace, type PipelineWorkspaceState } from './workspace/usePipelineWorkspace';
import { WorkspaceDialogs } from './workspace/WorkspaceDialogs';
import { StartRow, TabStrip, WorkspaceHeader } from './workspace/WorkspaceHeader';

export type { DqRuleRow, OpenSpecRequest, PipelineWorkspaceProps } from './workspace/types';

export function PipelineWorkspace(props: PipelineWorkspaceProps) {
  const w = usePipelineWorkspace(props);
  const { tab } = w.ed;
  return (
    <Box data-testid="pipeline-workspace" sx={{ display: 'flex', flexDirection: 'column', height: 'calc(100vh - 110px)', minHeight: 520 }}>
      <WorkspaceHeader w={w} />
      <StartRow w={w} />
      <TabStrip w={w} />
      <Box sx={{ flex: 1, minHeight: 0, overflow: tab === 'build' ? 'hidden' : 'auto' }}>
        {tab === 'build' && <BuildTab w={w} />}
        {tab === 'runs' && <RunsTabOf w={w} />}
        {tab === 'code' && <CodeTab w={w} />}
        {tab === 'settings' && <SettingsTab w={w} />}
        {tab === 'govern' && <GovernTab w={w} />}
      </Box>
      <WorkspaceDialogs w={w} />
    </Box>
  );
}

function RunsTabOf({ w }: { w: PipelineWorkspaceState }) {
  const { ed, runs, actions } = w;
  return (
    <RunsTab
      busy={ed.busy}
      runs={runs.runs}
      loaded={!!ed.loadedId && ed.loadedId === ed.pipelineId}
      selectedRunId={runs.selectedRun}
      log={runs.log}
      reports={runs.reports}
      targets={w.data.targets}
      targetId={ed.targetId}
      onTarget={ed.setTargetId}
      onRun={(dry) => void actions.run(dry)}
      onRefresh={() => void runs.loadRuns(ed.pipelineId)}
      onPoll={() => void actions.poll()}
      onCancel={() => void actions.cancel()}
      onSelect={runs.setSelectedRun}
    />
  );
}
