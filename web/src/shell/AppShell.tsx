import { Alert, Box } from '@mui/material';
import { Sidebar } from './frame/Sidebar';
import { sourceCount, StatusStrip } from './frame/StatusStrip';
import { TopBar } from './frame/TopBar';
import { ShellOverlays } from './ShellOverlays';
import { useShell, type Shell } from './state/useShell';
import { MainArea } from './views/MainArea';
import { LOCAL_CONNECTOR_ID } from '../guide/onboarding';
import { stageBadges } from '../home/homeData';

const VIEW_ENTER = {
  animation: 'korvu-view-in 180ms ease-out both',
  '@keyframes korvu-view-in': { from: { opacity: 0, transform: 'translateY(6px)' }, to: { opacity: 1, transform: 'none' } },
  '@media (prefers-reduced-motion: reduce)': { animation: 'none' },
} as const;

export function AppShell() {
  const s = useShell();
  const { nav, overlays, appearance } = s;
  return (
    <Box
      id="korvu-app-shell"
      role="application"
      aria-label="Korvudb desktop"
      data-view={nav.view}
      data-explore-tab={nav.exploreTab}
      data-sql-text={nav.sqlText}
      data-density={s.density.density}
      data-mode={appearance.mode}
      sx={{ display: 'flex', flexDirection: 'column', height: '100vh', bgcolor: appearance.scale.shellBg, color: 'text.primary' }}
    >
      <ShellTopBar s={s} />
      <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
        {!overlays.is.focus && (
          <Sidebar
            view={nav.view}
            stage={nav.stage}
            badges={stageBadges(s.homeSignals)}
            collapsed={overlays.is.sidebarCollapsed}
            onToggleCollapsed={() => overlays.toggle('sidebarCollapsed')}
            onNavigate={nav.navigate}
            onGraphLens={() => overlays.open('lens')}
          />
        )}
        <Box component="main" sx={{ flex: 1, minWidth: 0, overflowY: 'auto', position: 'relative', bgcolor: appearance.scale.paneBg }}>
          {/* A view fades in by a CSS animation: it always ends shown, whatever the page's frame loop is doing. */}
          <Box key={nav.view} data-testid="view-frame" sx={VIEW_ENTER}>
            <MainArea s={s} />
          </Box>
          {s.handovers.pickerError && (
            <Alert severity="error" onClose={() => s.handovers.setPickerError(null)} sx={{ m: 3 }}>
              {s.handovers.pickerError}
            </Alert>
          )}
        </Box>
      </Box>
      {!overlays.is.focus && <ShellStatusStrip s={s} />}
      <ShellOverlays s={s} />
    </Box>
  );
}

function ShellTopBar({ s }: { s: Shell }) {
  const { nav, overlays, conn } = s;
  return (
    <TopBar
      view={nav.view}
      stage={nav.stage}
      connectionLabel={s.connectionLabel}
      connectionProvider={conn.activeConnection?.provider ?? (conn.mountedPath ? LOCAL_CONNECTOR_ID : null)}
      drawerOpen={overlays.is.drawer}
      working={s.runningJobs > 0}
      onCrumb={() => nav.navigateStage('home')}
      onSearch={() => overlays.open('palette')}
      onOpenStudio={() => nav.navigateStage('settings')}
      onConnectionManager={() => overlays.open('manager')}
      onToggleDrawer={() => overlays.toggle('drawer')}
      onDataDictionary={() => overlays.open('dictionary')}
      onHelp={() => overlays.open('help')}
      onSettings={() => overlays.open('settings')}
    />
  );
}

function ShellStatusStrip({ s }: { s: Shell }) {
  return (
    <StatusStrip
      runningJobs={s.runningJobs}
      connectionLabel={s.connectionLabel}
      sourceCount={sourceCount(s.home.data.stats.connections, s.conn.mountedPath !== null)}
      accuracyMode={s.llm.accuracyMode}
      offline={s.llm.offline}
      issueCount={0}
      compact={s.density.density === 'compact'}
      onToggleDensity={s.density.toggleDensity}
      showSqlTrace={s.showSqlTrace}
      onToggleSqlTrace={s.toggleSqlTrace}
      onOpenInspector={() => s.overlays.open('inspector')}
      onOpenPalette={() => s.overlays.open('palette')}
    />
  );
}
