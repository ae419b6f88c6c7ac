import { useState } from 'react';
import { Box, ButtonBase, Chip, Popover, Switch, Tooltip, Typography } from '@mui/material';
import { pulse } from '../overlays/RunningJobsDot';
import { shortcutText } from '../../lib/keys';

export interface StatusStripProps {
  runningJobs: number;
  connectionLabel: string | null;
  /** Saved sources, and a folder mounted from the drawer. */
  sourceCount: number;
  accuracyMode: string | null;
  offline: boolean;
  issueCount: number;
  compact: boolean;
  onToggleDensity(): void;
  showSqlTrace: boolean;
  onToggleSqlTrace(): void;
  onOpenInspector(): void;
  onOpenPalette(): void;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The strip's source count; null hides the part. A source is a connection, never one of its tables. */
export function sourcesText(sources: number): string | null {
  return sources > 0 ? plural(sources, 'source', 'sources') : null;
}

/** Sources in play: the saved profiles, plus a folder mounted from the drawer (which is no profile). */
export function sourceCount(profiles: number, folderMounted: boolean): number {
  return profiles + (folderMounted ? 1 : 0);
}

export function StatusStrip(p: StatusStripProps) {
  const running = p.runningJobs > 0;
  const text = running ? `${p.runningJobs} running` : (p.connectionLabel ?? 'No connection');
  const tooltip = running ? plural(p.runningJobs, 'active job running', 'active jobs running') : 'Connected';
  const sources = sourcesText(p.sourceCount);
  const dotColor = running || p.connectionLabel ? '#22c55e' : '#94a3b8';
  return (
    <Box
      component="footer"
      data-testid="status-strip"
      sx={(t) => ({
        height: 28,
        flexShrink: 0,
        display: 'flex',
        alignItems: 'center',
        gap: 1.5,
        px: 1.5,
        borderTop: `1px solid ${t.shell.border}`,
        bgcolor: t.shell.panelBg,
        fontSize: '0.75rem',
      })}
    >
      <Tooltip title={tooltip}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75 }}>
          <Box
            data-testid="connection-dot"
            data-state={running ? 'running' : p.connectionLabel ? 'connected' : 'none'}
            sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: dotColor, color: dotColor, ...(running ? pulse : {}) }}
          />
          <Typography data-testid="connection-text" sx={{ fontSize: '0.75rem' }}>
            {text}
          </Typography>
        </Box>
      </Tooltip>
      {sources && <Typography data-testid="status-sources" sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>{sources}</Typography>}
      {p.accuracyMode && (
        <Tooltip title="LLM accuracy preset (Settings → Accuracy)">
          <Chip size="small" label={p.accuracyMode} sx={{ height: 18 }} />
        </Tooltip>
      )}
      {p.offline && (
        <Tooltip title="Offline-first inference — no cloud egress">
          <Chip size="small" label="offline" sx={{ height: 18 }} />
        </Tooltip>
      )}
      <Box sx={{ flex: 1 }} />
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>{plural(p.issueCount, 'issue', 'issues')}</Typography>
      <ButtonBase data-testid="density-toggle" onClick={p.onToggleDensity} sx={{ fontSize: '0.75rem', px: 0.5, borderRadius: 1 }}>
        {p.compact ? 'Compact' : 'Comfortable'}
      </ButtonBase>
      <WorkspaceActions p={p} />
    </Box>
  );
}


// The strip's menu of workspace switches and shortcuts.
function WorkspaceActions({ p }: { p: StatusStripProps }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  return (
    <>
    <ButtonBase onClick={(e) => setAnchor(e.currentTarget)} sx={{ fontSize: '0.75rem', px: 0.5, borderRadius: 1 }}>
      Workspace actions
    </ButtonBase>
    <Popover
      open={anchor !== null}
      anchorEl={anchor}
      onClose={() => setAnchor(null)}
      anchorOrigin={{ vertical: 'top', horizontal: 'right' }}
      transformOrigin={{ vertical: 'bottom', horizontal: 'right' }}
      slotProps={{ paper: { sx: { p: 1.5, width: 260 } } }}
    >
      <Typography variant="h4" component="h2" sx={{ mb: 1 }}>
        Workspace actions
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography sx={{ flex: 1, fontSize: '0.8125rem' }}>SQL reasoning trace</Typography>
        <Switch size="small" checked={p.showSqlTrace} onChange={p.onToggleSqlTrace} slotProps={{ input: { 'aria-label': 'SQL reasoning trace' } }} />
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography sx={{ flex: 1, fontSize: '0.8125rem' }}>Compact density</Typography>
        <Switch size="small" checked={p.compact} onChange={p.onToggleDensity} slotProps={{ input: { 'aria-label': 'Compact density' } }} />
      </Box>
      {[
        ['Open Inspector', shortcutText('I'), p.onOpenInspector] as const,
        ['Command palette', shortcutText('K'), p.onOpenPalette] as const,
      ].map(([label, hint, fn]) => (
        <ButtonBase
          key={label}
          onClick={() => {
            setAnchor(null);
            fn();
          }}
          sx={{ width: '100%', justifyContent: 'space-between', py: 0.75, fontSize: '0.8125rem' }}
        >
          <span>{label}</span>
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            {hint}
          </Typography>
        </ButtonBase>
      ))}
    </Popover>
    </>
  );
}
