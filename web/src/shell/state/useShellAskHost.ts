import type { AppPreferences } from '../../lib/appearance/appPreferences';
import type { useInspectorTelemetry } from '../../lib/TelemetryProvider';
import { useAskHost } from '../../ask/useAskHost';
import { updateWork } from '../../sqllab/workMemory';
import type { Connection } from './useConnection';
import type { Handovers } from './useHandovers';
import type { Navigation } from './useNavigation';
import type { OverlayId } from './useOverlays';

interface AskHostDeps {
  nav: Navigation;
  conn: Connection;
  prefs: AppPreferences | null;
  handovers: Handovers;
  workspaceId: string | null | undefined;
  workspaceRef: { readonly current: string | null | undefined };
  toast(text: string, severity?: 'success' | 'info' | 'warning' | 'error'): void;
  telemetry: ReturnType<typeof useInspectorTelemetry>;
  setOverlay(id: OverlayId, v: boolean): void;
}

/** The Ask turn's shell: the shared chat, the current Ask result and the turn runner. */
export function useShellAskHost({ nav, conn, prefs, handovers, workspaceId, workspaceRef, toast, telemetry, setOverlay }: AskHostDeps) {
  const { navigate } = nav;
  const { selectedDataset, analyticalSession } = conn;
  return useAskHost({
    view: nav.view,
    screenMode: nav.screenMode,
    mountedTables: conn.mountedTables,
    mountedPath: conn.mountedPath ?? conn.activeConnection?.profileKey ?? null,
    catalogTarget: selectedDataset?.datasetId
      ? { datasetId: selectedDataset.datasetId, name: selectedDataset.name ?? '', layer: selectedDataset.layer ?? '', sinkUri: selectedDataset.sinkUri ?? '' }
      : null,
    analysisMode: prefs?.analysisMode ?? 'auto',
    engineKind: analyticalSession?.engineKind ?? null,
    sessionEpoch: typeof analyticalSession?.epoch === 'number' ? analyticalSession.epoch : null,
    open: (d, goal) => {
      if (d === 'llm_settings') {
        setOverlay('settings', true);
        return;
      }
      if (d === 'agent' && goal) {
        // The goal goes to the Operator tab's prompt, whichever tab was open.
        nav.setAgentGoal(goal);
        nav.setAgentTab('agent');
      }
      if (d === 'ask_result') navigate('query', 'ask');
      else navigate(d);
    },
    requestPipelineDryRun: handovers.requestDryRun,
    openPipelineSpec: (spec) => {
      handovers.setPipelineOpen({ ...spec, nonce: Date.now() });
      navigate('pipelines');
    },
    openSqlLab: (sql) => {
      // SQL Lab opens on the work kept for this workspace: the hand-over is that work's text.
      updateWork(workspaceRef.current, { sql });
      navigate('query', 'sql');
    },
    workspaceId: workspaceId ?? null,
    toast,
    telemetry,
    openInspector: () => setOverlay('inspector', true),
  });
}
