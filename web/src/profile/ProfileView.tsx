// The profile view: tables in a navigator, column cards on the canvas, one
// column in the inspector, pinned key tables, and the ambient Ask bar.
import { sqlTypeName } from '../lib/sqlType';
import { useEffect, useMemo, useState } from 'react';
import { Alert, Box, Button, ButtonBase, Checkbox, Chip, FormControlLabel, IconButton, InputBase, Tab, Tabs, Typography } from '@mui/material';
import { Calendar, Hash, KeyRound, Pin, Tag, Type, type LucideIcon } from 'lucide-react';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { ClickTooltip } from '../components/ClickTooltip';
import { ThreePaneFrame } from '../components/ThreePaneFrame';
import type { Severity } from '../lib/toastQueue';
import {
  askPrompt,
  columnRole,
  compactNumber,
  defaultTable,
  inspectorNumber,
  meanPosition,
  nullPercent,
  sampleNote,
  tableList,
  tableProfile,
  tableStats,
  topValueBars,
  type ColumnProfile,
  type Role,
  type TableProfile,
} from './profileLogic';
import { useProfileStore } from './useProfileStore';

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

const PIN_TIP = 'Mark as key table — AI will always use this when generating queries and pipelines';
const UNPIN_TIP = 'Remove from key tables';

function sendAsk(prompt: string) {
  window.dispatchEvent(new CustomEvent('korvu:ambient-ask', { detail: { prompt, stage: 'profile' } }));
}

function Navigator(p: {
  tables: string[];
  pinned: Set<string>;
  selected: string | null;
  columnCount(name: string): number | null;
  onSelect(name: string): void;
  onTogglePin(name: string): void;
}) {
  const [filter, setFilter] = useState('');
  const q = filter.trim().toLowerCase();
  const shown = p.tables.filter((t) => t.toLowerCase().includes(q));
  const pinned = shown.filter((t) => p.pinned.has(t));
  const others = shown.filter((t) => !p.pinned.has(t));
  const item = (t: string) => {
    const n = p.columnCount(t);
    const isPinned = p.pinned.has(t);
    return (
      <Box key={t} sx={{ display: 'flex', alignItems: 'center', gap: 0.5 }}>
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
  };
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

function ColumnCard(p: { column: ColumnProfile; selected: boolean; onSelect(): void }) {
  const c = p.column;
  const role = columnRole(c);
  const Icon = ROLE_ICON[role];
  let body: React.ReactNode;
  if (role === 'metric' && c.numeric_summary) body = <RangeBar column={c} />;
  else if (role === 'timestamp')
    body = (
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', mt: 1 }}>
        Time column · {sqlTypeName(c.data_type)}
      </Typography>
    );
  else if (role === 'id')
    body = (
      <Box sx={{ mt: 1 }}>
        <Typography sx={{ fontSize: '0.75rem', fontWeight: 600 }}>Candidate key</Typography>
        <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>High distinct count — likely an identifier.</Typography>
      </Box>
    );
  else if (c.top_values.length > 0)
    body = (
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
  else body = <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', mt: 1 }}>No distribution available.</Typography>;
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
      {body}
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

function Canvas(p: {
  selected: string | null;
  table: TableProfile | null;
  pinned: boolean;
  loading: boolean;
  profilerMissing: boolean;
  column: string | null;
  onProfile(): void;
  onPin(): void;
  onColumn(name: string): void;
}) {
  const [role, setRole] = useState<'all' | Role>('all');
  const [nullsOnly, setNullsOnly] = useState(false);
  const t = p.table;
  if (!t) {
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
  const stats = tableStats(t);
  const cards = t.columns.filter((c) => (role === 'all' || columnRole(c) === role) && (!nullsOnly || (c.null_rate ?? 0) > 0));
  return (
    <Box sx={{ p: 2.5 }}>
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

function Inspector(p: { table: string | null; column: ColumnProfile | null; pinned: boolean; onClose(): void; onPin(): void }) {
  const c = p.column;
  if (!c) {
    return (
      <Box sx={{ p: 2 }}>
        <Typography sx={{ fontWeight: 600 }}>Pick a column card</Typography>
        <Typography sx={{ fontSize: '0.8125rem', color: 'text.secondary' }}>
          The inspector shows distribution details, role hints, and AI actions for the selected column.
        </Typography>
      </Box>
    );
  }
  const role = columnRole(c);
  const row = (k: string, v: string) => (
    <Box key={k} sx={{ display: 'flex', justifyContent: 'space-between', gap: 1, fontSize: '0.8125rem', py: 0.25 }}>
      <Typography sx={{ fontSize: 'inherit', color: 'text.secondary', flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>{k}</Typography>
      <Typography sx={{ fontSize: 'inherit', flexShrink: 0, maxWidth: '60%', overflowWrap: 'anywhere', textAlign: 'right' }}>{v}</Typography>
    </Box>
  );
  const section = (title: string) => <Typography sx={{ fontSize: 11, fontWeight: 700, color: 'text.secondary', mt: 2, mb: 0.5 }}>{title}</Typography>;
  return (
    <Box data-testid="column-inspector" sx={{ p: 2 }}>
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>
        {p.table ?? 'column'} · {role}
      </Typography>
      <Typography variant="h3" component="h3" sx={{ overflowWrap: 'anywhere' }}>
        {c.name}
      </Typography>
      <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>
        {sqlTypeName(c.data_type)} · {c.nullable ? 'nullable' : 'not null'}
      </Typography>
      <Button size="small" onClick={p.onClose} sx={{ mt: 0.5, px: 0 }}>
        Close inspector
      </Button>
      {section('Core stats')}
      {row('Null rate', nullPercent(c.null_rate, 1))}
      {row('Distinct (est.)', inspectorNumber(c.distinct_estimate))}
      {c.numeric_summary && (
        <>
          {row('min', inspectorNumber(c.numeric_summary.min))}
          {row('max', inspectorNumber(c.numeric_summary.max))}
          {row('mean', inspectorNumber(c.numeric_summary.mean))}
        </>
      )}
      {c.top_values.length > 0 && (
        <>
          {section('Top values')}
          {c.top_values.slice(0, 8).map((v) => row(v.value === null || v.value === undefined || v.value === '' ? '∅' : String(v.value), inspectorNumber(v.count_estimate)))}
        </>
      )}
      {c.role_hints.length > 0 && (
        <>
          {section('Role hints')}
          <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap' }}>
            {c.role_hints.map((h) => (
              <Chip key={h} size="small" label={h} />
            ))}
          </Box>
        </>
      )}
      {Object.keys(c.annotations).length > 0 && (
        <>
          {section('Annotations')}
          {Object.entries(c.annotations).map(([k, v]) => row(k, v))}
        </>
      )}
      <Box sx={{ display: 'flex', gap: 1, mt: 2, flexWrap: 'wrap' }}>
        {p.table && (
          <Button size="small" variant="outlined" onClick={p.onPin}>
            {p.pinned ? 'Unpin table' : 'Pin table'}
          </Button>
        )}
        <Button size="small" variant="contained" onClick={() => sendAsk(askPrompt(c.name, p.table))}>
          Ask Korvu
        </Button>
      </Box>
    </Box>
  );
}

export function ProfileView(props: {
  toast(text: string, severity?: Severity): void;
  /** The table to open on (Sources' "Profile" action); else the first pinned or listed one. */
  initialTable?: string | null;
}) {
  const { state, refresh, togglePin } = useProfileStore(props.toast);
  const [selected, setSelected] = useState<string | null>(null);
  const [column, setColumn] = useState<string | null>(null);
  const schemaNames = useMemo(() => {
    const list = Array.isArray(state.schema?.tables) ? (state.schema!.tables as unknown[]) : [];
    return list.map((t) => (t && typeof t === 'object' ? String((t as { name?: unknown }).name ?? '') : '')).filter(Boolean);
  }, [state.schema]);
  const tables = useMemo(() => tableList(schemaNames, state.profile), [schemaNames, state.profile]);

  useEffect(() => {
    if (selected === null && tables.length > 0) {
      const asked = props.initialTable ? tables.find((t) => t.toLowerCase() === props.initialTable!.toLowerCase()) : undefined;
      setSelected(asked ?? defaultTable(tables, state.pinned));
    }
  }, [selected, tables, state.pinned]);

  const table = tableProfile(state.profile, selected);
  const col = table?.columns.find((c) => c.name === column) ?? null;
  useEffect(() => {
    if (column !== null && !table?.columns.some((c) => c.name === column)) setColumn(null);
  }, [table, column]);

  const schemaColumns = (name: string): number | null => tableProfile(state.profile, name)?.columns.length ?? null;
  const chips = [
    ...(selected ? [{ label: selected, hint: `${table ? table.columns.length : '—'} cols` }] : []),
    ...(col ? [{ label: col.name, hint: 'column' }] : []),
  ];

  return (
    <Box data-testid="profile-view" sx={{ display: 'flex', flexDirection: 'column', height: 'calc(100vh - 90px)' }}>
      {state.error && (
        <Alert severity="error" sx={{ m: 1.5, mb: 0 }}>
          {state.error} — try refreshing, or check that a data source is mounted in Connect.
        </Alert>
      )}
      <Box sx={{ flex: 1, minHeight: 0 }}>
        <ThreePaneFrame
          id="profile"
          navLabel="Datasets"
          inspectorLabel="Column inspector"
          navBasisPx={268}
          inspectorBasisPx={340}
          nav={
            <Navigator
              tables={tables}
              pinned={state.pinned}
              selected={selected}
              columnCount={schemaColumns}
              onSelect={setSelected}
              onTogglePin={(t) => void togglePin(t)}
            />
          }
          canvas={
            <Canvas
              selected={selected}
              table={table}
              pinned={!!selected && state.pinned.has(selected)}
              loading={state.loading}
              profilerMissing={state.profilerMissing}
              column={column}
              onProfile={() => void refresh()}
              onPin={() => selected && void togglePin(selected)}
              onColumn={setColumn}
            />
          }
          inspector={(close) => (
            <Inspector
              table={selected}
              column={col}
              pinned={!!selected && state.pinned.has(selected)}
              onClose={close}
              onPin={() => selected && void togglePin(selected)}
            />
          )}
        />
      </Box>
      <AmbientAskBar
        stage="profile"
        sticky={false}
        chips={chips}
        onSubmit={(text) => {
          const prefix = selected ? `[${selected}${col ? ` · ${col.name}` : ''}] ` : '';
          sendAsk(`${prefix}${text}`);
        }}
      />
    </Box>
  );
}
