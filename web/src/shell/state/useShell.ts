import { useMemo, useRef } from 'react';
import { useAppearance } from '../../lib/appearance/AppearanceProvider';
import { useShellDensity } from '../../lib/appearance/DensityProvider';
import { useIdentity } from '../../lib/identity/IdentityProvider';
import { useInspectorTelemetry } from '../../lib/TelemetryProvider';
import { useToast } from '../../lib/toast';
import { isAskTurnBusy } from '../../ask/askTurn';
import { useAskTurnState } from '../../ask/askTurnStore';
import type { useAskHost } from '../../ask/useAskHost';
import { useDashboards } from '../../dashboards/useDashboards';
import { folderLabel } from '../../guide/onboarding';
import { withLiveSignals } from '../../home/homeData';
import { useHomeData } from '../../home/useHomeData';
import { useQueryActivity } from '../../sqllab/queryActivity';
import { useSyncState } from '../../sync/useSyncState';
import { useConnection } from './useConnection';
import { useFirstRun } from './useFirstRun';
import { useHandovers } from './useHandovers';
import { useMounting } from './useMounting';
import { useNavigation } from './useNavigation';
import { useOverlays } from './useOverlays';
import { usePageEvents } from './usePageEvents';
import { usePreferences } from './usePreferences';
import { usePaletteActions, useRecent, useStageRoutes } from './useShellActions';
import { useShellAskHost } from './useShellAskHost';
import { useShellKeys } from './useShellKeys';
import { useSchedulerTick } from './useSchedulerTick';
import { useChatDock, useViewEffects } from './useViewEffects';

/** Everything the shell's parts read: one hook per concern, gathered. */
export function useShell() {
  const appearance = useAppearance();
  const density = useShellDensity();
  const telemetry = useInspectorTelemetry();
  const toast = useToast();
  const workspaceId = useIdentity().activeWorkspaceId;
  const workspaceRef = useRef(workspaceId);
  workspaceRef.current = workspaceId;
  const nav = useNavigation(telemetry, workspaceRef);
  const overlays = useOverlays();
  const home = useHomeData();
  useSchedulerTick();
  // Read once at start and held for the page's life: the Govern and Audit tabs show it.
  const sync = useSyncState(toast);
  const { prefs, showSqlTrace, toggleSqlTrace } = usePreferences(appearance, overlays, nav.screenMode);
  const conn = useConnection({ workspaceId, workspaceRef, toast, telemetry, refreshHome: home.refresh });
  const firstRun = useFirstRun(conn.startupSettled, conn.mountedTables.length);
  const handovers = useHandovers();
  const askHost = useShellAskHost({ nav, conn, prefs, handovers, workspaceId, workspaceRef, toast, telemetry, setOverlay: overlays.set });
  const dashboards = useDashboards({
    askHost,
    openView: () => nav.navigate('dashboards'),
    themeMode: appearance.mode,
    palette: appearance.effectivePalette,
    applyAppearance: (mode, palette) => {
      appearance.setMode(mode === 'light' ? 'light' : 'dark');
      appearance.setChartPaletteDefault(palette);
    },
    toast,
  });
  const setDock = useChatDock();
  const llm = useViewEffects({ nav, overlays, prefs, setDock, refreshHome: home.refresh, workspaceId });
  const { recent, openRecent } = useRecent(nav, conn, { toast, appendChat: askHost.appendChat });
  const onAction = usePaletteActions(nav, { toast, setDock, setOverlay: overlays.set, requestDryRun: handovers.requestDryRun, dashboards });
  const routes = useStageRoutes(nav, overlays.set);
  useShellKeys(nav, overlays.set);
  usePageEvents(nav, askHost);
  const mounting = useMounting(conn, { telemetry, appendChat: askHost.appendChat, toast, refreshHome: home.refresh });
  const runningJobs = useRunningJobs(askHost);
  // A folder mounted from the drawer is the active source too, named by its last folder.
  const connectionLabel = conn.activeConnection?.label ?? (conn.mountedPath ? folderLabel(conn.mountedPath) : null);
  const homeSignals = useMemo(
    () => withLiveSignals(home.data.signals, { tables: conn.mountedTables.length, askReady: home.askReady }),
    [home.data.signals, conn.mountedTables.length, home.askReady],
  );
  const noData = conn.mountedTables.length === 0 && conn.catalogDatasets.length === 0 && nav.screenMode !== 'start';
  return {
    appearance, density, telemetry, toast, nav, overlays, home, sync, prefs, showSqlTrace, toggleSqlTrace, conn, firstRun,
    handovers, askHost, dashboards, llm, recent, openRecent, onAction, ...routes, mounting, runningJobs, connectionLabel,
    homeSignals, noData,
  };
}

export type Shell = ReturnType<typeof useShell>;

// Work under way, whichever view started it: SQL runs, an Ask turn, the in-page model load.
function useRunningJobs(askHost: ReturnType<typeof useAskHost>) {
  const runningQueries = useQueryActivity();
  const askTurn = useAskTurnState();
  return runningQueries + (isAskTurnBusy(askTurn.phase) ? 1 : 0) + (askHost.engine.loading ? 1 : 0);
}
