import { Box, ButtonBase, Chip, IconButton, Typography } from '@mui/material';
import { shortcutText } from '../../lib/keys';
import { ClickTooltip } from '../../components/ClickTooltip';
import { BookOpen, CircleHelp, PanelRightClose, PanelRightOpen, Search, Settings, Plug } from 'lucide-react';
import { currentPlatformKind, isDesktopShell } from '../../lib/bridge';
import { TitleBarControls } from '../TitleBarControls';
import { AccountMenu } from '../identity/AccountMenu';
import { WorkspaceSwitcher } from '../identity/WorkspaceSwitcher';
import { crumbFor, type StageId, type ViewId } from '../../lib/nav';
import { AppearanceMenu } from './AppearanceMenu';
import { providerChip } from '../../connect/sourcesLogic';
import { ProviderMark } from '../../connect/ProviderMark';

export interface TopBarProps {
  view: ViewId;
  stage: StageId;
  connectionLabel: string | null;
  connectionProvider?: string | null;
  drawerOpen: boolean;
  working: boolean;
  onCrumb(): void;
  onSearch(): void;
  onOpenStudio(): void;
  onConnectionManager(): void;
  onToggleDrawer(): void;
  onDataDictionary(): void;
  onHelp(): void;
  onSettings(): void;
}

const noDrag = { 'data-korvu-drag-region': 'false' } as const;
const icon = { size: 16, strokeWidth: 1.75 } as const;

export function TopBar(p: TopBarProps) {
  const crumb = p.view === 'query' ? { group: 'Workspace', label: 'Ask' } : crumbFor(p.stage, p.view);
  const mac = currentPlatformKind() === 'macos' && isDesktopShell();
  return (
    <Box
      component="header"
      data-korvu-drag-region=""
      sx={(t) => ({
        display: 'flex',
        alignItems: 'center',
        gap: 1.5,
        height: 60,
        flexShrink: 0,
        pl: mac ? '72px' : 1.5,
        borderBottom: `1px solid ${t.shell.border}`,
        bgcolor: t.shell.panelBg,
        userSelect: 'none',
        WebkitAppRegion: 'drag',
        '& [data-korvu-drag-region="false"]': { WebkitAppRegion: 'no-drag' },
      })}
    >
      <Box {...noDrag}>
        <WorkspaceSwitcher />
      </Box>
      <ButtonBase {...noDrag} data-testid="stage-crumb" onClick={p.onCrumb} sx={{ gap: 0.75, px: 1, py: 0.5, borderRadius: 1.5 }}>
        <Typography sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>{crumb.group}</Typography>
        <Typography sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>›</Typography>
        <Typography sx={{ fontSize: '0.8125rem', fontWeight: 600 }}>{crumb.label}</Typography>
      </ButtonBase>
      <Box sx={{ flex: 1, alignSelf: 'stretch' }} data-korvu-drag-region="" />
      <SearchButton onSearch={p.onSearch} />
      <Box sx={{ flex: 1, alignSelf: 'stretch' }} data-korvu-drag-region="" />
      <Box {...noDrag} sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
        <AppearanceMenu onOpenStudio={p.onOpenStudio} />
        <ConnectionChip label={p.connectionLabel} provider={p.connectionProvider} onClick={p.onConnectionManager} />
        <ClickTooltip title={p.drawerOpen ? 'Hide data setup' : 'Show data setup'}>
          <IconButton size="small" aria-label={p.drawerOpen ? 'Hide data setup' : 'Show data setup'} onClick={p.onToggleDrawer}>
            {p.drawerOpen ? <PanelRightClose {...icon} /> : <PanelRightOpen {...icon} />}
          </IconButton>
        </ClickTooltip>
        <ClickTooltip title="Data dictionary">
          <IconButton size="small" aria-label="Data dictionary" onClick={p.onDataDictionary}>
            <BookOpen {...icon} />
          </IconButton>
        </ClickTooltip>
        <ClickTooltip title="Help">
          <IconButton size="small" aria-label="Help" onClick={p.onHelp}>
            <CircleHelp {...icon} />
          </IconButton>
        </ClickTooltip>
        <AccountMenu />
        <ClickTooltip title="Settings">
          <IconButton size="small" aria-label="Settings" onClick={p.onSettings}>
            <Settings {...icon} />
          </IconButton>
        </ClickTooltip>
        <ClickTooltip title={p.working ? 'Korvudb is working' : 'Korvudb is ready'}>
          <Chip size="small" data-testid="status-chip" label={p.working ? 'Working' : 'Ready'} color={p.working ? 'warning' : 'success'} variant="outlined" />
        </ClickTooltip>
      </Box>
      <Box {...noDrag} sx={{ alignSelf: 'stretch', display: 'flex' }}>
        <TitleBarControls />
      </Box>
    </Box>
  );
}

function SearchButton(props: { onSearch(): void }) {
  return (
    <ButtonBase
      {...noDrag}
      aria-label="Search or ask…"
      onClick={props.onSearch}
      sx={(t) => ({
        width: '28vw',
        minWidth: 320,
        maxWidth: 600,
        height: 34,
        px: 1.5,
        gap: 1,
        justifyContent: 'flex-start',
        borderRadius: 2,
        border: `1px solid ${t.shell.border}`,
        color: 'text.secondary',
        bgcolor: t.shell.paneBg,
      })}
    >
      <Search {...icon} />
      <Typography sx={{ flex: 1, textAlign: 'left', fontSize: '0.8125rem' }}>Search or ask…</Typography>
      <Chip size="small" label={shortcutText('K')} variant="outlined" />
    </ButtonBase>
  );
}

// The active source: its name and provider, or an invitation to connect; a click opens the manager.
function ConnectionChip(props: { label: string | null; provider?: string | null; onClick(): void }) {
  return (
    <ClickTooltip
      title={props.label ? `Active: ${props.label} — click to manage connections` : 'No active connection — click to connect'}
    >
      <Chip
        size="small"
        icon={
          props.label ? (
            <Box component="span" sx={{ display: 'inline-flex', alignItems: 'center', gap: 0.5, ml: 0.75 }}>
              <Box component="span" data-testid="connection-chip-dot" sx={{ width: 6, height: 6, borderRadius: '50%', bgcolor: '#22c55e' }} />
              <ProviderMark provider={props.provider ?? ''} size={14} />
            </Box>
          ) : (
            <Plug size={14} strokeWidth={1.75} />
          )
        }
        label={
          props.label ? (
            <>
              {props.label}
              {props.provider && (
                <Box component="span" sx={{ ml: 0.75, opacity: 0.7 }} data-testid="connection-provider">
                  {providerChip(props.provider, 'topbar').label}
                </Box>
              )}
            </>
          ) : (
            'No connection'
          )
        }
        onClick={props.onClick}
        variant="outlined"
        aria-label={props.label ? `Active connection: ${props.label}` : 'No active connection'}
        data-testid="connection-chip"
      />
    </ClickTooltip>
  );
}
