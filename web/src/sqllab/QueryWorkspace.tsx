// The query view: a narrow tab rail with Ask, SQL Lab and BYOC.
import type { ReactNode } from 'react';
import { Badge, Box } from '@mui/material';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { badgeText } from '../lib/nav';
import { ClickTooltip } from '../components/ClickTooltip';
import type { QueryResult, ToastSeverity } from '../lib/queryJob';
import { ByocWorkspace } from './ByocWorkspace';
import { SqlLab } from './SqlLab';
import { useOptionalWorkspaceId } from '../lib/identity/IdentityProvider';
import { WORKSPACE_HEIGHT } from './sqlLabLogic';

export type QueryTab = 'ask' | 'sql' | 'byoc';

export const QUERY_TABS: ReadonlyArray<{ id: QueryTab; label: string; blurb: string; glyph: string }> = [
  { id: 'ask', label: 'Ask AI', blurb: 'Plain-English questions answered with evidence', glyph: '✦' },
  { id: 'sql', label: 'SQL Lab', blurb: 'Write and run SQL against any connected source', glyph: '⌨' },
  { id: 'byoc', label: 'BYOC', blurb: 'Run SQL files and Python scripts on your run targets', glyph: '⟨⟩' },
];

export function QueryWorkspace(props: {
  tab: QueryTab;
  onTab(tab: QueryTab): void;
  ask: ReactNode;
  mountedTables: string[];
  sqlText?: string;
  toast(text: string, severity?: ToastSeverity): void;
  onOpenConnect(): void;
  /** The dashboards' palette (application preference), used by the BYOC result chart. */
  chartPalette?: string;
  /** Saved questions of the home data (the Ask tab's badge); null when this build cannot tell. */
  savedQueries?: number | null;
  /** Catalog datasets of the home data (the Ask bar's chip); null when unknown. */
  datasetCount?: number | null;
  /** SQL Lab's successful runs, handed to the current Ask result. */
  onSqlResult?(result: QueryResult, sql: string, chartType: string): void;
}) {
  const { tab } = props;
  const workspaceId = useOptionalWorkspaceId();
  return (
    <Box data-testid="query-workspace" data-tab={tab} sx={{ display: 'flex', minHeight: WORKSPACE_HEIGHT }}>
      <Box role="tablist" aria-orientation="vertical" aria-label="Query workspace" sx={{ width: 56, flexShrink: 0, borderRight: 1, borderColor: 'divider', pt: 1 }}>
        {QUERY_TABS.map((t) => (
          <ClickTooltip key={t.id} title={`${t.label} — ${t.blurb}`} placement="right" disableInteractive>
            <Box
              role="tab"
              tabIndex={0}
              aria-selected={tab === t.id}
              aria-label={t.label}
              data-testid={`query-tab-${t.id}`}
              onClick={() => props.onTab(t.id)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  props.onTab(t.id);
                }
              }}
              sx={{
                width: 40,
                height: 40,
                mx: 'auto',
                mb: 1,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
                borderRadius: 1.5,
                cursor: 'pointer',
                fontSize: 16,
                color: tab === t.id ? 'primary.contrastText' : 'text.secondary',
                bgcolor: tab === t.id ? 'primary.main' : 'transparent',
                '&:hover': { bgcolor: tab === t.id ? 'primary.main' : 'action.hover' },
              }}
            >
              {t.id === 'ask' && badgeText(props.savedQueries ?? 0) ? (
                <Badge badgeContent={badgeText(props.savedQueries ?? 0)} color="primary" data-testid="ask-tab-badge">
                  {t.glyph}
                </Badge>
              ) : (
                t.glyph
              )}
            </Box>
          </ClickTooltip>
        ))}
      </Box>
      <Box sx={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column' }}>
        {tab === 'ask' && props.ask}
        {/* One SQL Lab per workspace: a switch must not carry one workspace's text into the other's. */}
        {tab === 'sql' && <SqlLab key={workspaceId ?? ''} mountedTables={props.mountedTables} toast={props.toast} initialSql={props.sqlText} onResult={props.onSqlResult} />}
        {tab === 'byoc' && <ByocWorkspace mountedTables={props.mountedTables} onOpenConnect={props.onOpenConnect} chartPalette={props.chartPalette} />}
        {tab !== 'ask' && (
          <AmbientAskBar
            stage="explore"
            sticky={false}
            chips={[{ label: tab === 'sql' ? 'SQL Lab' : 'BYOC' }, ...(props.datasetCount != null ? [{ label: `${props.datasetCount} datasets` }] : [])]}
          />
        )}
      </Box>
    </Box>
  );
}
