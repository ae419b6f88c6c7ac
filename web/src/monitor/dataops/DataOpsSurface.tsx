// The DataOps panels at the end of the monitor's Status section: cost, runs
// with logs and cancel, observe bars, the scheduler rows,
// alert rules and their webhook delivery, agent replay and the SQL drill.
// The scheduler's tick is the frame's; this screen shows the stored rows and
// when each next runs.
import { useEffect, useState } from 'react';
import { Alert, Stack } from '@mui/material';
import { errorText, invoke, subscribe } from '../../lib/bridge';
import { extractRunSql, numberOr0, overCap, type OpsMetrics, type PipelineRun } from './dataopsLogic';
import { takeDrillContext, useAgentReplay, useAlertDelivery, useOpsSettings, useRuns } from './useDataOps';
import {
  AlertRulesPanel,
  CostPanel,
  DeliveryPanel,
  DrillPanel,
  ObservePanel,
  ReplayPanel,
  RunLogsDialog,
  RunsPanel,
  SchedulerPanel,
} from './DataOpsPanels';

export interface DataOpsSurfaceProps {
  metrics: OpsMetrics | null;
  freshnessLimit: string;
  costLimit: string;
  loading: boolean;
  onReloadHealth(): void;
}

// Runs the frame's tick starts show up here as they are announced.
function useRunAnnouncements(loadRuns: () => Promise<unknown>) {
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    let live = true;
    subscribe('pipeline:run_completed', () => void loadRuns()).then((u) => {
      if (live) stop = u;
      else void u();
    });
    return () => {
      live = false;
      void stop?.();
    };
  }, [loadRuns]);
}

/** The run picked for the drill and the SQL taken from it, editable before it opens in Explore. */
function useRunDrill() {
  const [selectedRun, setSelectedRun] = useState<PipelineRun | null>(null);
  const [drillSql, setDrillSql] = useState('');
  const selectRun = (r: PipelineRun) => {
    setSelectedRun(r);
    setDrillSql(extractRunSql(r.summary_json));
  };
  const openInExplore = () => window.dispatchEvent(new CustomEvent('korvu:open-query', { detail: { sql: drillSql, title: 'Drill-through' } }));
  const reextract = () => selectedRun && setDrillSql(extractRunSql(selectedRun.summary_json));
  return { selectedRun, drillSql, setDrillSql, selectRun, openInExplore, reextract };
}

export function DataOpsSurface(props: DataOpsSurfaceProps) {
  const { metrics, loading, onReloadHealth } = props;
  const runs = useRuns(onReloadHealth);
  const { loadRuns } = runs;
  const settings = useOpsSettings();
  const replay = useAgentReplay();
  const { agentRunId, loadAgent } = replay;
  const [llmStatus, setLlmStatus] = useState<string | null>(null);
  const [drillTitle, setDrillTitle] = useState<string | null>(null);
  const drill = useRunDrill();

  useEffect(() => {
    void loadRuns();
    void settings.load();
    void replay.loadList();
    const title = takeDrillContext();
    if (title !== null) setDrillTitle(title);
  }, [loadRuns]);

  useEffect(() => {
    void loadAgent(agentRunId);
  }, [agentRunId, loadAgent]);

  useRunAnnouncements(loadRuns);
  const delivery = useAlertDelivery(metrics, settings);

  const showLlmStatus = async () => {
    try {
      const s = await invoke<{ engine: string; included: boolean; notes: string[] }>('get_local_llm_productization_status');
      setLlmStatus([`engine=${s.engine}`, `included=${s.included}`, ...(s.notes ?? [])].join('\n'));
    } catch (e) {
      setLlmStatus(errorText(e));
    }
  };
  const over = overCap(metrics, props.costLimit);

  return (
    <Stack spacing={1.5} data-testid="dataops-surface">
      {over && (
        <Alert severity="error" variant="filled">
          Workspace cost proxy exceeds the configured cap (${numberOr0(props.costLimit).toFixed(2)}). Non-critical runs should halt until finance approves a cap
          raise (queue ops_policy below).
        </Alert>
      )}
      {drillTitle !== null && <Alert severity="info">Drill context from dashboard “{drillTitle}”. Pick a pipeline run below, then open SQL.</Alert>}
      <CostPanel metrics={metrics} costLimit={props.costLimit} over={over} loading={loading} settings={settings} />
      <RunsPanel runs={runs} selectedRun={drill.selectedRun} onSelect={drill.selectRun} />
      <ObservePanel metrics={metrics} freshnessLimit={props.freshnessLimit} runs={runs.runs} loading={loading} />
      <SchedulerPanel settings={settings} runs={runs.runs} />
      <AlertRulesPanel settings={settings} metrics={metrics} />
      <DeliveryPanel
        settings={settings}
        delivery={delivery}
        metrics={metrics}
        llmStatus={llmStatus}
        onLlmStatus={showLlmStatus}
        onCloseLlmStatus={() => setLlmStatus(null)}
      />
      <ReplayPanel replay={replay} />
      <DrillPanel
        drillSql={drill.drillSql}
        setDrillSql={drill.setDrillSql}
        onOpen={drill.openInExplore}
        onReextract={drill.reextract}
        canReextract={!!drill.selectedRun}
      />
      <RunLogsDialog logsOf={runs.logsOf} logs={runs.logs} onClose={runs.closeLogs} />
    </Stack>
  );
}
