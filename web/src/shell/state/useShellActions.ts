import { useCallback, useEffect, useState } from 'react';
import type { StageId } from '../../lib/nav';
import { parseRecentItems, pushRecent, readStored, STORAGE_KEYS, writeStored } from '../../lib/storage';
import { exploreTabForMode } from '../../lib/viewTable';
import { dashboardStore } from '../../dashboards/store';
import type { useDashboards } from '../../dashboards/useDashboards';
import type { ResumeCard } from '../../home/homeData';
import type { Connection } from './useConnection';
import type { Navigation } from './useNavigation';
import type { OverlayId } from './useOverlays';

type Toast = (text: string, severity?: 'success' | 'info' | 'warning' | 'error') => void;

// Palette actions that only open a view, and the name each navigates by.
const PALETTE_ROUTES: Record<string, string> = {
  'connect-source': 'connect',
  'connect-add-connection': 'connect',
  'connect-refresh-sources': 'connect',
  'open-sql-lab': 'sql_lab',
  'open-explore': 'explore',
  'open-catalog': 'catalog',
  'open-snapshot-lab': 'snapshot_lab',
  'open-corpus': 'unstructured',
  'open-agent-controls': 'agent_controls',
  'monitor-view-history': 'monitor',
  'monitor-open-anomalies': 'monitor',
  'monitor-create-guardrail': 'monitor',
  'graph-open-lineage': 'graph',
};

/** The palette's actions, by id; a view's own actions only close the palette. */
export function usePaletteActions(
  nav: Pick<Navigation, 'navigate'>,
  deps: { toast: Toast; setDock(open: boolean): void; setOverlay(id: OverlayId, v: boolean): void; requestDryRun(): void; dashboards: ReturnType<typeof useDashboards> },
) {
  const { navigate } = nav;
  const { toast, setDock, setOverlay, requestDryRun, dashboards } = deps;
  return useCallback(
    (id: string) => {
      if (Object.hasOwn(PALETTE_ROUTES, id)) return navigate(PALETTE_ROUTES[id]);
      switch (id) {
        case 'open-korvu-ai':
          setDock(true);
          setOverlay('chatWindow', false);
          break;
        case 'run-pipeline':
          navigate('pipelines');
          requestDryRun();
          toast('Pipelines: stub dry-run requested for the current draft id.', 'info');
          break;
        case 'pipeline-run':
          requestDryRun();
          break;
        case 'dashboard-new':
          dashboards.openFresh();
          break;
        case 'dashboard-save':
          if (dashboardStore.getState().widgets === null) dashboards.openFresh();
          else navigate('dashboards');
          dashboardStore.set({ saveOpen: true });
          break;
        default:
          break;
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [navigate, toast, setDock],
  );
}

/** The palette's Recent group: catalog datasets and tables opened before, kept across reloads. */
export function useRecent(nav: Navigation, conn: Connection, deps: { toast: Toast; appendChat(role: 'system', text: string): void }) {
  const [recent, setRecent] = useState<string[]>(() => parseRecentItems(readStored(STORAGE_KEYS.catalogRecent)));
  useEffect(() => writeStored(STORAGE_KEYS.catalogRecent, JSON.stringify(recent)), [recent]);
  const { catalogDatasets, mountedTables, setSelectedDataset } = conn;
  const { setScreenMode, setExploreTab, setSqlText } = nav;
  const { toast, appendChat } = deps;
  const openRecent = useCallback(
    (item: string) => {
      if (item.startsWith('dataset:')) {
        const id = item.slice('dataset:'.length);
        const ds = catalogDatasets.find((d) => d.datasetId === id);
        if (!ds) return toast('Dataset no longer exists in catalog', 'warning');
        setRecent((r) => pushRecent(r, item));
        setSelectedDataset(ds);
        setScreenMode('explore');
        setExploreTab(exploreTabForMode('explore') ?? 'byoc');
        appendChat('system', `Catalog quick-open: ${ds.name ?? id} (${ds.layer ?? ''}) at ${ds.sinkUri ?? ''}`);
      } else if (item.startsWith('table:')) {
        const name = item.slice('table:'.length);
        if (!mountedTables.includes(name)) return toast('Table is not available in current schema', 'warning');
        setRecent((r) => pushRecent(r, item));
        setSqlText(`SELECT * FROM ${name} LIMIT 100;`);
        setScreenMode('explore');
        // The SQL tab, so the query just written is the one in view.
        setExploreTab('sql');
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [catalogDatasets, mountedTables, toast, appendChat],
  );
  return { recent, openRecent };
}

/** Home's resume cards and the guides' steps, each opening the view it names. */
export function useStageRoutes(nav: Pick<Navigation, 'navigate' | 'navigateStage'>, setOverlay: (id: OverlayId, v: boolean) => void) {
  const { navigate, navigateStage } = nav;
  // A guide's step shows its stage without the data setup drawer, whose
  // backdrop would cover (and hide from assistive technology) what the step points at.
  const guideNavigate = useCallback(
    (s: StageId) => {
      navigateStage(s);
      setOverlay('drawer', false);
    },
    [navigateStage, setOverlay],
  );
  // A resume card of the home view opens its kind's view.
  const openResume = useCallback(
    (card: ResumeCard) => {
      if (card.kind === 'dashboard') navigate('dashboards');
      else if (card.kind === 'query') navigate('query', 'sql');
      else if (card.kind === 'nl') navigate('query', 'ask');
      else if (card.kind === 'pipeline') navigate('pipelines');
      else if (card.kind === 'dataset') navigate('model');
      else navigateStage(card.stage);
    },
    [navigate, navigateStage],
  );
  return { guideNavigate, openResume };
}
