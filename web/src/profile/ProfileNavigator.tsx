// The profile view's navigator: the tables, pinned ones first, with a filter.
import { useState } from 'react';
import { Box, ButtonBase, IconButton, InputBase, Typography } from '@mui/material';
import { Pin } from 'lucide-react';
import { ClickTooltip } from '../components/ClickTooltip';

const PIN_TIP = 'Mark as key table — AI will always use this when generating queries and pipelines';
const UNPIN_TIP = 'Remove from key tables';

interface NavigatorProps {
  tables: string[];
  pinned: Set<string>;
  selected: string | null;
  columnCount(name: string): number | null;
  onSelect(name: string): void;
  onTogglePin(name: string): void;
}

export function Navigator(p: NavigatorProps) {
  const [filter, setFilter] = useState('');
  const q = filter.trim().toLowerCase();
  const shown = p.tables.filter((t) => t.toLowerCase().includes(q));
  const pinned = shown.filter((t) => p.pinned.has(t));
  const others = shown.filter((t) => !p.pinned.has(t));
  const item = (t: string) => <NavigatorItem key={t} t={t} nav={p} />;
  return (
    <Box sx={{ px: 1.5, pb: 1.5 }}>
      <Typography sx={{ fontSize: 10, fontWeight: 700, letterSpacing: 0.6, color: 'text.secondary' }}>MODEL</Typography>
      <Typography sx={{ fontWeight: 600 }}>Data catalog</Typography>
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', mb: 1 }}>Select a table to profile and query.</Typography>
      <InputBase
        value={filter}
        onChange={(e) => setFilter(e.target.value)}
        placeholder="Filter tables…"
        inputProps={{ 'aria-label': 'Filter tables' }}
        sx={{ width: '100%', px: 1, py: 0.25, border: 1, borderColor: 'divider', borderRadius: 1, fontSize: '0.8125rem', mb: 1 }}
      />
      {p.tables.length === 0 ? (
        <Typography data-testid="navigator-empty" sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>
          No tables yet. Mount a data source in Connect to populate the catalog.
        </Typography>
      ) : shown.length === 0 ? (
        <Typography sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>No tables match your filter.</Typography>
      ) : (
        <>
          {pinned.length > 0 && (
            <>
              <Typography sx={{ fontSize: 11, fontWeight: 700, color: 'text.secondary', mt: 1 }}>Pinned</Typography>
              {pinned.map(item)}
              <Typography sx={{ fontSize: 11, fontWeight: 700, color: 'text.secondary', mt: 1 }}>All tables</Typography>
            </>
          )}
          {others.map(item)}
        </>
      )}
    </Box>
  );
}

/** One table: a button that selects it, its column count, and its pin. */
function NavigatorItem(props: { t: string; nav: NavigatorProps }) {
  const { t, nav: p } = props;
  const n = p.columnCount(t);
  const isPinned = p.pinned.has(t);
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
      <ButtonBase
        aria-current={p.selected === t ? 'true' : undefined}
        data-table={t}
        onClick={() => p.onSelect(t)}
        sx={(th) => ({
          flex: 1,
          minWidth: 0,
          justifyContent: 'flex-start',
          gap: 1,
          px: 1,
          py: 0.5,
          borderRadius: 1,
          bgcolor: p.selected === t ? (th.shell.accentSoft ?? th.shell.hover) : 'transparent',
          '&:hover': { bgcolor: th.shell.hover },
        })}
      >
        <Typography noWrap title={t} sx={{ flex: 1, minWidth: 0, textAlign: 'left', fontSize: '0.8125rem' }}>
          {t}
        </Typography>
        {n !== null && (
          <ClickTooltip title={`${n} columns`}>
            <Box component="span" sx={{ fontSize: 11, color: 'text.secondary', flexShrink: 0 }}>
              {n}c
            </Box>
          </ClickTooltip>
        )}
      </ButtonBase>
      <ClickTooltip title={isPinned ? UNPIN_TIP : PIN_TIP}>
        <IconButton size="small" aria-label={`${isPinned ? 'Unpin' : 'Pin'} ${t}`} aria-pressed={isPinned} onClick={() => p.onTogglePin(t)}>
          <Box component="span" sx={{ display: 'flex', color: isPinned ? 'primary.main' : 'text.disabled' }}>
            <Pin size={14} fill={isPinned ? 'currentColor' : 'none'} />
          </Box>
        </IconButton>
      </ClickTooltip>
    </Box>
  );
}
