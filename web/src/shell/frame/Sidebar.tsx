import { Badge, Box, ButtonBase, Typography } from '@mui/material';
import { ClickTooltip } from '../../components/ClickTooltip';
import {
  Bot,
  ChevronsLeft,
  ChevronsRight,
  Database,
  Gauge,
  House,
  LayoutDashboard,
  Library,
  MessageSquareText,
  Settings,
  ShieldCheck,
  Share2,
  Sparkles,
  Workflow,
  type LucideIcon,
} from 'lucide-react';
import { badgeText, type StageId } from '../../lib/nav';
import { isCurrentEntry, SIDEBAR_GROUPS, type SidebarEntry, type ViewId } from '../../lib/viewTable';

const ICONS: Record<string, LucideIcon> = {
  home: House,
  connect: Database,
  model: Library,
  query: MessageSquareText,
  pipelines: Workflow,
  publish: LayoutDashboard,
  monitor: Gauge,
  quality: ShieldCheck,
  agent_controls: Bot,
  agent: Sparkles,
  configure: Settings,
};

export interface SidebarProps {
  view: ViewId;
  stage: StageId;
  badges: Partial<Record<StageId, number>>;
  collapsed: boolean;
  onToggleCollapsed(): void;
  onNavigate(view: ViewId): void;
  onGraphLens(): void;
}

export function Sidebar(p: SidebarProps) {
  return (
    <Box
      component="nav"
      aria-label="Main navigation"
      sx={(t) => ({
        width: p.collapsed ? 64 : 248,
        flexShrink: 0,
        display: 'flex',
        flexDirection: 'column',
        borderRight: `1px solid ${t.shell.border}`,
        bgcolor: t.shell.panelBg,
        overflowY: 'auto',
        transition: 'width 150ms',
      })}
    >
      <Box sx={{ flex: 1, py: 1 }}>
        {SIDEBAR_GROUPS.map((g) => (
          <Box key={g.heading} sx={{ mb: 1 }}>
            {!p.collapsed && (
              <Typography variant="overline" component="div" sx={{ px: 2, color: 'text.secondary', fontSize: 10, lineHeight: 2 }}>
                {g.heading}
              </Typography>
            )}
            {g.entries.map((e) => (
              <SidebarButton key={e.view} entry={e} p={p} />
            ))}
          </Box>
        ))}
        {!p.collapsed && (
          <ButtonBase onClick={p.onGraphLens} sx={{ mx: 2, gap: 1, color: 'primary.main', fontSize: '0.75rem' }}>
            <Share2 size={14} strokeWidth={1.75} />
            Open quick graph lens
          </ButtonBase>
        )}
      </Box>
      <ClickTooltip title={p.collapsed ? 'Expand sidebar' : 'Collapse sidebar'} placement="right">
        <ButtonBase aria-label={p.collapsed ? 'Expand sidebar' : 'Collapse sidebar'} onClick={p.onToggleCollapsed} sx={{ m: 1, py: 0.75, gap: 1, borderRadius: 1.5, color: 'text.secondary' }}>
          {p.collapsed ? <ChevronsRight size={16} strokeWidth={1.75} /> : <ChevronsLeft size={16} strokeWidth={1.75} />}
          {!p.collapsed && <Typography sx={{ fontSize: '0.75rem' }}>Collapse</Typography>}
        </ButtonBase>
      </ClickTooltip>
    </Box>
  );
}

function SidebarButton({ entry: e, p }: { entry: SidebarEntry; p: SidebarProps }) {
  const Icon = ICONS[e.view] ?? House;
  const current = isCurrentEntry(e, p.view, p.stage);
  const badge = badgeText(p.badges[e.stage]);
  const button = (
    <ButtonBase
      key={e.view}
      aria-label={e.label}
      aria-current={current ? 'page' : undefined}
      data-testid={`nav-${e.view}`}
      data-guide={`rail-${e.stage}`}
      onClick={() => p.onNavigate(e.view)}
      sx={(t) => ({
        width: p.collapsed ? 48 : 'calc(100% - 16px)',
        mx: 1,
        px: p.collapsed ? 0 : 1.25,
        py: 0.75,
        gap: 1.25,
        borderRadius: 1.5,
        justifyContent: p.collapsed ? 'center' : 'flex-start',
        bgcolor: current ? (t.shell.accentSoft ?? t.shell.hover) : 'transparent',
        color: current ? 'primary.main' : 'text.primary',
        '&:hover': { bgcolor: t.shell.hover },
      })}
    >
      <Badge badgeContent={p.collapsed ? badge : null} color="primary">
        <Icon size={18} strokeWidth={1.75} />
      </Badge>
      {!p.collapsed && (
        <Box sx={{ flex: 1, textAlign: 'left', minWidth: 0 }}>
          <Typography sx={{ fontSize: '0.8125rem', fontWeight: 600 }}>{e.label}</Typography>
          <Typography noWrap title={e.hint} sx={{ fontSize: '0.6875rem', color: 'text.secondary' }}>
            {e.hint}
          </Typography>
        </Box>
      )}
      {!p.collapsed && badge && (
        <Box data-testid={`badge-${e.stage}`} sx={{ px: 0.75, borderRadius: 999, fontSize: 11, fontWeight: 700, bgcolor: 'primary.main', color: 'primary.contrastText' }}>
          {badge}
        </Box>
      )}
    </ButtonBase>
  );
  return p.collapsed ? (
    <ClickTooltip key={e.view} title={`${e.label} - ${e.hint}`} placement="right" enterDelay={200}>
      {button}
    </ClickTooltip>
  ) : (
    button
  );
}
