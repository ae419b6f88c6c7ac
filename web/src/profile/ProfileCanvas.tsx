// The profile view's canvas: the table's stats, the role tabs and a card per column.
import { useState } from 'react';
import { Box, Button, ButtonBase, Checkbox, Chip, FormControlLabel, Tab, Tabs, Typography } from '@mui/material';
import { Calendar, Hash, KeyRound, Pin, Tag, Type, type LucideIcon } from 'lucide-react';
import { ClickTooltip } from '../components/ClickTooltip';
import { sqlTypeName } from '../lib/sqlType';
import { columnRole, compactNumber, meanPosition, nullPercent, sampleNote, tableStats, topValueBars, type ColumnProfile, type Role, type TableProfile } from './profileLogic';

const ROLE_ICON: Record<Role, LucideIcon> = { metric: Hash, dimension: Tag, timestamp: Calendar, id: KeyRound, text: Type };
const ROLE_COLOR: Record<Role, string> = { metric: 'primary.main', dimension: 'secondary.main', timestamp: 'warning.main', id: 'success.main', text: 'text.secondary' };
const ROLE_TABS: Array<{ id: 'all' | Role; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'metric', label: 'Metrics' },
  { id: 'dimension', label: 'Dimensions' },
  { id: 'timestamp', label: 'Time' },
  { id: 'id', label: 'IDs' },
  { id: 'text', label: 'Text' },
];

function RangeBar(p: { column: ColumnProfile }) {
  const s = p.column.numeric_summary!;
  const pos = meanPosition(s);
  const empty = s.min == null || s.max == null || s.min === s.max;
  return (
    <Box data-testid="range-bar" data-mean-position={pos.toFixed(1)}>
      <Box sx={{ position: 'relative', height: 8, borderRadius: 4, bgcolor: 'action.hover', mt: 1 }}>
        {!empty && <Box sx={{ position: 'absolute', inset: 0, borderRadius: 4, bgcolor: 'primary.main', opacity: 0.35 }} />}
        <Box sx={{ position: 'absolute', top: -2, bottom: -2, left: `${pos}%`, width: 2, ml: '-1px', bgcolor: 'primary.main' }} />
      </Box>
      <Box sx={{ display: 'flex', justifyContent: 'space-between', fontSize: 11, color: 'text.secondary', mt: 0.25 }}>
        <span>{compactNumber(s.min)}</span>
        <span>{compactNumber(s.max)}</span>
      </Box>
    </Box>
  );
}

/** What a card shows under its stats: the range, the time note, the key note or the top values. */
function ColumnCardBody(p: { column: ColumnProfile; role: Role }) {
  const c = p.column;
  const role = p.role;
  if (role === 'metric' && c.numeric_summary) return <RangeBar column={c} />;
  if (role === 'timestamp')
    return (
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', mt: 1 }}>
        Time column · {sqlTypeName(c.data_type)}
      </Typography>
    );
  if (role === 'id')
    return (
      <Box sx={{ mt: 1 }}>
        <Typography sx={{ fontSize: '0.75rem', fontWeight: 600 }}>Candidate key</Typography>
        <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>High distinct count — likely an identifier.</Typography>
      </Box>
    );
  if (c.top_values.length > 0)
    return (
      <Box sx={{ mt: 1, display: 'grid', gap: 0.5 }}>
        {topValueBars(c.top_values).map((b, i) => (
          <Box key={i} sx={{ display: 'flex', alignItems: 'center', gap: 1, fontSize: 11 }}>
            <Typography noWrap title={b.label} sx={{ width: 72, fontSize: 11, flexShrink: 0 }}>
              {b.label}
            </Typography>
            <Box sx={{ flex: 1, height: 6, bgcolor: 'action.hover', borderRadius: 3 }}>
              <Box data-testid="top-bar" sx={{ width: `${b.width}%`, height: '100%', bgcolor: 'secondary.main', borderRadius: 3 }} />
            </Box>
            <span>{compactNumber(b.count)}</span>
          </Box>
        ))}
      </Box>
    );
  return <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', mt: 1 }}>No distribution available.</Typography>;
}

function ColumnCard(p: { column: ColumnProfile; selected: boolean; onSelect(): void }) {
  const c = p.column;
  const role = columnRole(c);
  const Icon = ROLE_ICON[role];
  return (
    <ButtonBase
      aria-label={`Column ${c.name}`}
      aria-pressed={p.selected}
      data-role={role}
      onClick={p.onSelect}
      sx={(t) => ({
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'stretch',
        justifyContent: 'flex-start',
        textAlign: 'left',
        p: 1.5,
        borderRadius: 2,
        border: `1px solid ${p.selected ? t.palette.primary.main : t.shell.border}`,
        bgcolor: t.shell.panelBg,
        minWidth: 0,
      })}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, minWidth: 0 }}>
        <Box sx={{ color: ROLE_COLOR[role], display: 'flex' }}>
          <Icon size={14} />
        </Box>
        <Typography noWrap title={c.name} sx={{ fontWeight: 600, fontSize: '0.8125rem', flex: 1, minWidth: 0 }}>
          {c.name}
        </Typography>
        <ClickTooltip title={c.nullable ? 'Nullable' : 'Not null'}>
          <Box aria-label={c.nullable ? 'Nullable' : 'Not null'} sx={{ width: 6, height: 6, borderRadius: '50%', bgcolor: c.nullable ? 'warning.main' : 'success.main', flexShrink: 0 }} />
        </ClickTooltip>
      </Box>
      <Typography noWrap title={sqlTypeName(c.data_type)} sx={{ fontSize: 11, color: 'text.secondary' }}>
        {sqlTypeName(c.data_type)}
      </Typography>
      <Box sx={{ display: 'flex', gap: 2, mt: 1 }}>
        <Box>
          <Typography sx={{ fontSize: 10, color: 'text.secondary', fontWeight: 700 }}>NULL</Typography>
          <Typography data-testid="null-rate" sx={{ fontSize: '0.8125rem' }}>
            {nullPercent(c.null_rate)}
          </Typography>
        </Box>
        <Box>
          <Typography sx={{ fontSize: 10, color: 'text.secondary', fontWeight: 700 }}>DISTINCT</Typography>
          <Typography sx={{ fontSize: '0.8125rem' }}>{compactNumber(c.distinct_estimate)}</Typography>
        </Box>
      </Box>
      <ColumnCardBody column={c} role={role} />
      {c.role_hints.length > 0 && (
        <Box sx={{ display: 'flex', gap: 0.5, mt: 1, flexWrap: 'wrap' }}>
          {c.role_hints.slice(0, 2).map((h) => (
            <Chip key={h} size="small" label={h} />
          ))}
        </Box>
      )}
    </ButtonBase>
  );
}

function Stat(p: { label: string; value: string; highlight?: boolean }) {
  return (
    <Box data-testid={`stat-${p.label}`} sx={{ minWidth: 72 }}>
      <Typography sx={{ fontSize: 11, color: 'text.secondary' }}>{p.label}</Typography>
      <Typography sx={{ fontWeight: 700, color: p.highlight ? 'warning.main' : 'text.primary' }}>{p.value}</Typography>
    </Box>
  );
}

interface CanvasProps {
  selected: string | null;
  table: TableProfile | null;
  pinned: boolean;
  loading: boolean;
  profilerMissing: boolean;
  column: string | null;
  onProfile(): void;
  onPin(): void;
  onColumn(name: string): void;
}

export function Canvas(p: CanvasProps) {
  const [role, setRole] = useState<'all' | Role>('all');
  const [nullsOnly, setNullsOnly] = useState(false);
  const t = p.table;
  if (!t) return <CanvasEmpty {...p} />;
  const stats = tableStats(t);
  const cards = t.columns.filter((c) => (role === 'all' || columnRole(c) === role) && (!nullsOnly || (c.null_rate ?? 0) > 0));
  return (
    <Box sx={{ p: 2.5 }}>
      <CanvasHeader table={t} pinned={p.pinned} loading={p.loading} onProfile={p.onProfile} onPin={p.onPin} />
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mt: 1.5, flexWrap: 'wrap' }}>
        <Tabs value={role} onChange={(_, v) => setRole(v)} variant="scrollable" sx={{ minHeight: 36, '& .MuiTab-root': { minHeight: 36, py: 0.5 } }}>
          {ROLE_TABS.map((r) => (
            <Tab key={r.id} value={r.id} label={`${r.label} ${r.id === 'all' ? stats.columns : stats.byRole[r.id]}`} />
          ))}
        </Tabs>
        <ClickTooltip title="Show only columns with at least one null">
          <FormControlLabel control={<Checkbox size="small" checked={nullsOnly} onChange={(e) => setNullsOnly(e.target.checked)} />} label="Nulls only" />
        </ClickTooltip>
      </Box>
      {cards.length === 0 ? (
        <Box sx={{ mt: 3 }}>
          <Typography sx={{ fontWeight: 600 }}>No columns match the filter</Typography>
          <Typography sx={{ color: 'text.secondary', fontSize: '0.875rem' }}>Switch to "All" or try another role.</Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 1.5, mt: 1.5 }}>
          {cards.map((c) => (
            <ColumnCard key={c.name} column={c} selected={p.column === c.name} onSelect={() => p.onColumn(c.name)} />
          ))}
        </Box>
      )}
    </Box>
  );
}

/** No profile of the picked table, or no table picked yet. */
function CanvasEmpty(p: CanvasProps) {
  return (
    <Box sx={{ p: 3 }} data-testid="profile-empty">
      <Typography variant="h2" component="h2">
        {p.selected ? `No profile for ${p.selected}` : 'Pick a dataset to begin'}
      </Typography>
      <Typography sx={{ color: 'text.secondary', mt: 0.5 }}>
        {p.selected
          ? "This table isn't in the latest profile snapshot. Run Profile to sample it now."
          : 'Select a table from the navigator to inspect its columns. Korvu profiles up to 48 columns per table.'}
      </Typography>
      {p.profilerMissing ? (
        <Typography data-testid="profiler-unavailable" sx={{ mt: 2, color: 'text.secondary', fontSize: '0.875rem' }}>
          Profiling is not available in this build.
        </Typography>
      ) : (
        <Button variant="contained" sx={{ mt: 2 }} onClick={p.onProfile} disabled={p.loading}>
          {p.loading ? 'Profiling…' : 'Profile now'}
        </Button>
      )}
    </Box>
  );
}

/** The table's name, its Refresh and Pin buttons, its stats and the sampling note. */
function CanvasHeader(p: { table: TableProfile; pinned: boolean; loading: boolean; onProfile(): void; onPin(): void }) {
  const t = p.table;
  const stats = tableStats(t);
  return (
    <>
      <Typography sx={{ fontSize: 10, fontWeight: 700, letterSpacing: 0.6, color: 'text.secondary' }}>PROFILE</Typography>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
        <Typography variant="h2" component="h2" sx={{ minWidth: 0, overflowWrap: 'anywhere' }}>
          {t.name}
        </Typography>
        {p.pinned && (
          <ClickTooltip title="Pinned to evidence pack">
            <Box aria-label="Pinned to evidence pack" sx={{ color: 'primary.main', display: 'flex' }}>
              <Pin size={16} />
            </Box>
          </ClickTooltip>
        )}
        <Box sx={{ flex: 1 }} />
        <Button size="small" onClick={p.onProfile} disabled={p.loading}>
          Refresh profile
        </Button>
        <Button size="small" variant={p.pinned ? 'contained' : 'outlined'} onClick={p.onPin}>
          {p.pinned ? 'Pinned' : 'Pin to evidence'}
        </Button>
      </Box>
      <Box sx={{ display: 'flex', gap: 2, flexWrap: 'wrap', mt: 1.5 }}>
        <Stat label="Columns" value={String(stats.columns)} />
        <Stat label="Metrics" value={String(stats.metrics)} />
        <Stat label="Time cols" value={String(stats.timeCols)} />
        <Stat label="ID cands" value={String(stats.idCands)} />
        <Stat label="With nulls" value={String(stats.withNulls)} highlight={stats.withNulls > 0} />
        {t.row_count_estimate !== null && <Stat label="Rows (est.)" value={t.row_count_estimate.toLocaleString()} />}
      </Box>
      {sampleNote(t.row_count_estimate) && (
        <Typography data-testid="profile-sample-note" variant="caption" sx={{ display: 'block', mt: 0.5, color: 'text.secondary' }}>
          Null rates, distinct counts and top values {sampleNote(t.row_count_estimate)}
        </Typography>
      )}
    </>
  );
}
