import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, isShell } from '../../lib/bridge';
import type { AppPreferences } from '../../lib/appearance/appPreferences';
import { readStored, STORAGE_KEYS, writeStored } from '../../lib/storage';
import { DOCK_MODES, type ViewId } from '../../lib/viewTable';
import { dashboardStore, useDashboardSelector } from '../../dashboards/store';
import { updateWork } from '../../sqllab/workMemory';
import { useCommand } from '../../lib/useCommand';
import type { Navigation } from './useNavigation';
import type { Overlays } from './useOverlays';

/** The docked chat's switch: only kept for the next start, the view reads it from storage. */
export function useChatDock() {
  const [, setChatDock] = useState(() => readStored(STORAGE_KEYS.chatDockOpen) !== 'false');
  return useCallback((open: boolean) => {
    setChatDock(open);
    writeStored(STORAGE_KEYS.chatDockOpen, open ? 'true' : 'false');
  }, []);
}

interface ViewEffectDeps {
  nav: Navigation;
  overlays: Overlays;
  prefs: AppPreferences | null;
  setDock(open: boolean): void;
  refreshHome(): void;
  workspaceId: string | null | undefined;
}

/** What a change of view or screen mode does to the frame, and the model settings it re-reads. */
export function useViewEffects({ nav, overlays, prefs, setDock, refreshHome, workspaceId }: ViewEffectDeps) {
  // Whether the shell is still mounted when one of its reads answers.
  const { alive } = useCommand();
  const [llm, setLlm] = useState<{ accuracyMode: string | null; offline: boolean }>({ accuracyMode: null, offline: false });
  const { view, screenMode, setCatalogTab, setAgentTab } = nav;
  const setOverlay = overlays.set;
  const prevView = useRef<ViewId | null>(null);
  useEffect(() => {
    const before = prevView.current;
    prevView.current = view;
    if (view === 'dashboards' && screenMode === 'dashboard' && dashboardStore.getState().widgets !== null) {
      setOverlay('focus', true);
      setOverlay('drawer', false);
    } else setOverlay('focus', false);
    if (screenMode === 'dashboard' && prefs?.dashboardFocusMode !== false) setOverlay('drawer', false);
    if (view === 'graph') setCatalogTab('lineage');
    if (view === 'model') setCatalogTab((t) => (t === 'lineage' ? 'datasets' : t));
    if (view === 'agent_controls' && before !== 'agent_controls') setAgentTab('agent');
    if (view === 'query') {
      setOverlay('chatWindow', false);
      setDock(false);
    }
    if (DOCK_MODES.has(screenMode) && view !== 'query') setDock(true);
    // Only a change of view re-reads the settings and marks the phase; a mode change within a view does not.
    if (before === view) return;
    // Coming back home reads the workspace again: what was done elsewhere shows in its numbers.
    if (view === 'home' && before !== null) refreshHome();
    if (readStored(STORAGE_KEYS.perfTrace) === '1') {
      try {
        performance.mark(`korvu_phase_${view}`);
      } catch {
        /* marks are a debugging aid */
      }
    }
    if (!isShell()) return;
    invoke<{ accuracyMode?: string; offline?: unknown } | null>('get_workspace_llm_settings').then(
      (s) => alive.current && setLlm({ accuracyMode: s?.accuracyMode ?? null, offline: s?.offline === true || (typeof s?.offline === 'number' && s.offline !== 0) }),
      () => alive.current && setLlm({ accuracyMode: null, offline: false }),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [view, screenMode]);

  // Focus mode comes with the canvas, also when it appears while the view shows.
  const canvasShown = useDashboardSelector((s) => s.widgets !== null);
  useEffect(() => {
    if (canvasShown && nav.live.current.view === 'dashboards') setOverlay('focus', true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [canvasShown]);

  // The Ask view's tab is kept per workspace.
  useEffect(() => {
    if (view === 'query') updateWork(workspaceId, { tab: nav.exploreTab });
  }, [view, nav.exploreTab, workspaceId]);

  return llm;
}
