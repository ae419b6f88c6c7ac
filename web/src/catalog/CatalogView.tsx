// The Catalog view: a rail of seven tabs, the chosen tab, and the ambient Ask
// bar. The shell owns which tab is chosen; the Lineage tab is the graph view's.
import { useCallback, useLayoutEffect, useRef, type ReactNode } from 'react';
import { Box, ButtonBase } from '@mui/material';
import { Camera, Cloud, Database, GitBranch, Link2, ShieldCheck, Waypoints, type LucideIcon } from 'lucide-react';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { invoke } from '../lib/bridge';
import { ClickTooltip } from '../components/ClickTooltip';
import type { StageId } from '../lib/nav';
import { readStored, sessionStore, writeStored } from '../lib/storage';
import type { Severity } from '../lib/toastQueue';
import { askChips, askPrompt, CATALOG_TABS, catalogTab, readDatasets, type CatalogDatasetRow, type CatalogTabId } from './catalogLogic';
import { DatasetsTab } from './DatasetsTab';
import { GlueTab, SnapshotsTab } from './LakeTabs';
import { MappingsTab, QualityTab } from './ReviewTabs';
import { SemanticTab } from './SemanticTab';

const TAB_ICON: Record<CatalogTabId, LucideIcon> = {
  datasets: Database,
  lineage: Waypoints,
  snapshots: Camera,
  mappings: GitBranch,
  dq: ShieldCheck,
  glue: Cloud,
  semantic: Link2,
};

/** A scrolling canvas whose offset outlives it for the page's session, like the shell's other canvases. */
function ScrollRegion(p: { id: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const key = `korvu_canvas_scroll_${p.id}`;
  useLayoutEffect(() => {
    const el = ref.current;
    const saved = Number(readStored(key, sessionStore()) ?? 0);
    if (el && saved > 0) el.scrollTop = saved;
    return () => {
      if (el) writeStored(key, String(el.scrollTop), sessionStore());
    };
  }, [key]);
  return (
    <Box ref={ref} role="region" aria-label="Model feature canvas" data-canvas-id={p.id} sx={{ flex: 1, minHeight: 0, overflowY: 'auto', p: 3 }}>
      {p.children}
    </Box>
  );
}

export interface CatalogViewProps {
  tab: string;
  onTab(tab: CatalogTabId): void;
  datasets: CatalogDatasetRow[];
  onDatasetsChanged(list: CatalogDatasetRow[]): void;
  /** Changes whenever the mounted tables do: the semantic tab re-signs the schema. */
  schemaKey: string;
  toast(text: string, severity?: Severity): void;
  navigateStage(stage: StageId): void;
  /** The Lineage tab's content, drawn by the graph view. */
  lineage?: ReactNode;
}

function TabRail(p: { current: CatalogTabId; onTab(tab: CatalogTabId): void }) {
  return (
    <Box role="tablist" aria-orientation="vertical" aria-label="Model sections" sx={{ display: 'flex', flexDirection: 'column', gap: 0.5, p: 1, borderRight: 1, borderColor: 'divider' }}>
      {CATALOG_TABS.map((t) => {
        const Icon = TAB_ICON[t.id];
        const on = t.id === p.current;
        return (
          <ClickTooltip key={t.id} title={`${t.label} — ${t.blurb}`} placement="right">
            <ButtonBase
              role="tab"
              aria-selected={on}
              aria-label={t.label}
              data-tab={t.id}
              onClick={() => p.onTab(t.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  p.onTab(t.id);
                }
              }}
              sx={{
                width: 36,
                height: 36,
                borderRadius: 1,
                color: on ? 'primary.main' : 'text.secondary',
                bgcolor: on ? 'action.selected' : 'transparent',
                '&:hover': { bgcolor: 'action.hover' },
              }}
            >
              <Icon size={18} />
            </ButtonBase>
          </ClickTooltip>
        );
      })}
    </Box>
  );
}

export function CatalogView(p: CatalogViewProps) {
  const tab = catalogTab(p.tab);
  const { onDatasetsChanged } = p;
  // The shell's list (the first 300) feeds the Ask bar, the semantic tab and quick-open: it is read
  // again whenever the Datasets tab's own list changes.
  const refreshShared = useCallback(() => {
    invoke<unknown>('list_catalog_datasets', { limit: 300, layer: null }).then(
      (list) => onDatasetsChanged(readDatasets(list)),
      (e) => console.warn('[catalog] list_catalog_datasets failed:', e),
    );
  }, [onDatasetsChanged]);
  const content = () => {
    switch (tab.id) {
      case 'datasets':
        return <DatasetsTab navigateStage={p.navigateStage} onDatasetsChanged={refreshShared} />;
      case 'snapshots':
        return <SnapshotsTab />;
      case 'mappings':
        return <MappingsTab />;
      case 'dq':
        return <QualityTab />;
      case 'glue':
        return <GlueTab />;
      case 'semantic':
        return <SemanticTab datasets={p.datasets} schemaKey={p.schemaKey} toast={p.toast} />;
      default:
        return p.lineage ?? null;
    }
  };
  const fills = tab.id === 'lineage' || tab.id === 'snapshots';
  const n = p.datasets.length;
  return (
    <Box role="region" aria-label="Model workspace" data-testid="catalog-view" sx={{ display: 'flex', flexDirection: 'column', height: 'calc(100vh - 96px)', minHeight: 480 }}>
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        <TabRail current={tab.id} onTab={p.onTab} />
        <Box key={tab.id} sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
          {fills ? <Box sx={{ flex: 1, minHeight: 0, overflow: 'auto', p: 3 }}>{content()}</Box> : <ScrollRegion id={`model_${tab.id}`}>{content()}</ScrollRegion>}
        </Box>
      </Box>
      <AmbientAskBar
        stage="model"
        chips={askChips(tab.label, n)}
        onSubmit={(text) => {
          window.dispatchEvent(new CustomEvent('korvu:ambient-ask', { detail: { prompt: askPrompt(tab.label, n, text.trim()), stage: 'model' } }));
        }}
      />
    </Box>
  );
}
