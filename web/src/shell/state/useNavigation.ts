import { useCallback, useRef, useState } from 'react';
import { stageInfo, type StageId } from '../../lib/nav';
import { navigationTab, PRIMARY_VIEWS, screenModeToView, targetToScreenMode, viewToStage, type ExploreTab } from '../../lib/viewTable';
import type { useInspectorTelemetry } from '../../lib/TelemetryProvider';
import { readWork } from '../../sqllab/workMemory';
import type { AgentGoal } from '../../ask/turn';

interface ViewMemory {
  mode: string;
  sql: string;
  chartType: string;
}

export type MonitorTab = 'monitor' | 'governance' | 'policy';
export type AgentTab = 'agent' | 'corpus' | 'controls';

/**
 * The shell's navigation: the screen mode and what follows it (the view, its
 * stage), the tabs the views open on, and the SQL text and chart each view
 * left behind.
 */
export function useNavigation(telemetry: ReturnType<typeof useInspectorTelemetry>, workspaceRef: { readonly current: string | null | undefined }) {
  const [screenMode, setScreenMode] = useState('home');
  const [exploreTab, setExploreTab] = useState<ExploreTab>('ask');
  const [catalogTab, setCatalogTab] = useState('datasets');
  const [monitorTab, setMonitorTab] = useState<MonitorTab>('monitor');
  const [agentTab, setAgentTab] = useState<AgentTab>('agent');
  const [agentGoal, setAgentGoal] = useState<AgentGoal | null>(null);
  const agentGoalTaken = useCallback(() => setAgentGoal(null), []);
  const viewMemory = useRef(new Map<string, ViewMemory>());
  const [sqlText, setSqlText] = useState('');
  const [chartType, setChartType] = useState('bar');
  const view = screenModeToView(screenMode);
  const stage = viewToStage(view);

  // Navigation reads the values of the moment it runs.
  const live = useRef({ screenMode, sqlText, chartType, view });
  live.current = { screenMode, sqlText, chartType, view };

  const navigate = useCallback(
    (target: string, tab?: ExploreTab) => {
      if (!PRIMARY_VIEWS.has(target)) {
        telemetry.pushTrace({ level: 'info', message: 'Legacy workspace route used', detail: `legacy_mode=${target}`, spanKind: 'summary' });
      }
      const cur = live.current;
      viewMemory.current.set(cur.view, { mode: cur.screenMode, sql: cur.sqlText, chartType: cur.chartType });
      const memory = viewMemory.current.get(target);
      let mode: string;
      if (memory) {
        mode = memory.mode;
        setSqlText(memory.sql);
        setChartType(memory.chartType);
      } else {
        mode = targetToScreenMode(target);
      }
      setScreenMode(mode);
      // The Ask view opens on the tab last used in this workspace (kept across reloads).
      const nextTab = navigationTab(target, mode, tab, () => readWork(workspaceRef.current).tab);
      if (nextTab) setExploreTab(nextTab);
    },
    [telemetry, workspaceRef],
  );
  const navigateStage = useCallback((s: StageId) => navigate(stageInfo(s).view), [navigate]);

  return {
    screenMode, setScreenMode, view, stage, live, navigate, navigateStage,
    exploreTab, setExploreTab, catalogTab, setCatalogTab, monitorTab, setMonitorTab, agentTab, setAgentTab,
    agentGoal, setAgentGoal, agentGoalTaken, sqlText, setSqlText, chartType,
  };
}

export type Navigation = ReturnType<typeof useNavigation>;
