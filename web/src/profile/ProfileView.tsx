// The profile view: tables in a navigator, column cards on the canvas, one
// column in the inspector, pinned key tables, and the ambient Ask bar.
import { sqlTypeName } from '../lib/sqlType';
import { useEffect, useMemo, useState } from 'react';
import { Alert, Box, Button, Chip, Typography } from '@mui/material';
import { AmbientAskBar } from '../components/AmbientAskBar';
import { ThreePaneFrame } from '../components/ThreePaneFrame';
import type { Severity } from '../lib/toastQueue';
import { askPrompt, columnRole, defaultTable, inspectorNumber, nullPercent, tableList, tableProfile, type ColumnProfile } from './profileLogic';
import { useProfileStore, type ProfileState } from './useProfileStore';
import { Navigator } from './ProfileNavigator';
import { Canvas } from './ProfileCanvas';

function sendAsk(prompt: string) {
  window.dispatchEvent(new CustomEvent('korvu:ambient-ask', { detail: { prompt, stage: 'profile' } }));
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

/** Which table and column are open; a column the table lost is closed. */
function useProfileSelection(state: ProfileState, initialTable: string | null | undefined) {
  const [selected, setSelected] = useState<string | null>(null);
  const [column, setColumn] = useState<string | null>(null);
  const schemaNames = useMemo(() => {
    const list = Array.isArray(state.schema?.tables) ? (state.schema!.tables as unknown[]) : [];
    return list.map((t) => (t && typeof t === 'object' ? String((t as { name?: unknown }).name ?? '') : '')).filter(Boolean);
  }, [state.schema]);
  const tables = useMemo(() => tableList(schemaNames, state.profile), [schemaNames, state.profile]);

  useEffect(() => {
    if (selected === null && tables.length > 0) {
      const asked = initialTable ? tables.find((t) => t.toLowerCase() === initialTable!.toLowerCase()) : undefined;
      setSelected(asked ?? defaultTable(tables, state.pinned));
    }
  }, [selected, tables, state.pinned]);

  const table = tableProfile(state.profile, selected);
  const col = table?.columns.find((c) => c.name === column) ?? null;
  useEffect(() => {
    if (column !== null && !table?.columns.some((c) => c.name === column)) setColumn(null);
  }, [table, column]);
  return { tables, selected, setSelected, column, setColumn, table, col };
}

export function ProfileView(props: {
  toast(text: string, severity?: Severity): void;
  /** The table to open on (Sources' "Profile" action); else the first pinned or listed one. */
  initialTable?: string | null;
}) {
  const { state, refresh, togglePin } = useProfileStore(props.toast);
  const { tables, selected, setSelected, column, setColumn, table, col } = useProfileSelection(state, props.initialTable);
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
