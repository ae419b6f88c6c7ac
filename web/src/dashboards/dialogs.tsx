// The canvas's dialogs: widget editor, lineage trace, insight and save.
import { useEffect, useMemo, useRef, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  CircularProgress,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  ListSubheader,
  MenuItem,
  Paper,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { allowedTypes, profileResult } from '../charts';
import { paletteMenuItems } from './paletteItems';
import { ErrorExplainer } from '../components/ErrorExplainer';
import type { QueryResult } from '../charts/profile';
import { ACCENT_ERROR, isAccentColor, prettyJsonText, withLoadedGeoJson } from './canvasLogic';
import type { Widget } from './document';

const USE_DASHBOARD_PALETTE = '__dashboard__';

type SetWidget = (patch: Partial<Widget>) => void;

export function WidgetEditor(props: {
  widget: Widget | null;
  onClose(): void;
  onApply(w: Widget): void;
  /** Runs the copy's SQL; the widget keeps the error when it fails. */
  onRerun(w: Widget): Promise<void>;
}) {
  const [copy, setCopy] = useState<Widget | null>(props.widget);
  // The note names the widget it was written for: a file that finishes reading after the editor moved on says nothing there.
  const [geoNote, setGeoNote] = useState<{ widgetId: string; text: string } | null>(null);
  useEffect(() => {
    setCopy(props.widget);
    setGeoNote(null);
  }, [props.widget]);
  const allowed = useMemo(() => (copy ? allowedTypes(copy.queryResult, profileResult(copy.queryResult), false) : null), [copy?.queryResult]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => {
    if (copy && allowed && !allowed.allowed.includes(copy.chartType)) setCopy({ ...copy, chartType: allowed.defaultType });
  }, [allowed]); // eslint-disable-line react-hooks/exhaustive-deps
  if (!copy || !allowed) return null;
  const shownType = allowed.allowed.includes(copy.chartType) ? copy.chartType : (allowed.allowed[0] ?? 'bar');
  // Applied to the copy as it stands when the change lands, not as it stood when this render ran.
  const set: SetWidget = (patch: Partial<Widget>) => setCopy((c) => (c ? { ...c, ...patch } : c));
  return (
    <Dialog open onClose={props.onClose} maxWidth="md" fullWidth>
      <DialogTitle>Edit Widget</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          <TextField label="Title" value={copy.title} onChange={(e) => set({ title: e.target.value })} fullWidth />
          <TextField label="SQL" value={copy.sql} onChange={(e) => set({ sql: e.target.value })} multiline minRows={3} maxRows={8} fullWidth slotProps={{ input: { sx: { fontFamily: 'monospace' } } }} />
          <TextField select label="Chart Type" value={shownType} onChange={(e) => set({ chartType: e.target.value })}>
            {allowed.groups.flatMap((g) => [
              <ListSubheader key={`h-${g.label}`}>{g.label}</ListSubheader>,
              ...g.types.filter((t) => allowed.allowed.includes(t)).map((t) => (
                <MenuItem key={t} value={t}>
                  {t}
                </MenuItem>
              )),
            ])}
          </TextField>
          <StyleFields copy={copy} set={set} />
          {copy.chartType === 'map' && (
            <GeoFields
              copy={copy}
              set={set}
              loaded={(widgetId, text) => {
                setCopy((c) => withLoadedGeoJson(c, widgetId, text));
                setGeoNote({ widgetId, text: `GeoJSON loaded (${text.length} chars)` });
              }}
              note={geoNote?.widgetId === copy.id ? geoNote.text : null}
            />
          )}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={() => void props.onRerun(copy)}>Save + Re-run</Button>
        <Button onClick={props.onClose}>Cancel</Button>
        <Button variant="contained" onClick={() => props.onApply(copy)}>
          Apply
        </Button>
      </DialogActions>
    </Dialog>
  );
}

/** The widget's own colours: a palette other than the dashboard's and an accent. */
function StyleFields({ copy, set }: { copy: Widget; set: SetWidget }) {
  const accent = copy.styleOverrides.accentColor ?? '';
  const accentBad = accent !== '' && !isAccentColor(accent);
  return (
    <>
      <TextField
        select
        label="Chart colors"
        value={copy.styleOverrides.chartPalette ?? USE_DASHBOARD_PALETTE}
        onChange={(e) => {
          const { chartPalette: _p, ...rest } = copy.styleOverrides;
          set({ styleOverrides: e.target.value === USE_DASHBOARD_PALETTE ? rest : { ...rest, chartPalette: e.target.value } });
        }}
      >
        <MenuItem value={USE_DASHBOARD_PALETTE}>Use dashboard palette</MenuItem>
        {paletteMenuItems()}
      </TextField>
      <Stack direction="row" spacing={2} sx={{ alignItems: 'flex-start' }}>
        <TextField
          label="Accent Color"
          placeholder="#5470c6"
          value={accent}
          error={accentBad}
          helperText={accentBad ? ACCENT_ERROR : ' '}
          slotProps={{ htmlInput: { maxLength: 7 } }}
          onChange={(e) => set({ styleOverrides: { ...copy.styleOverrides, accentColor: e.target.value } })}
        />
        <Button onClick={() => set({ styleOverrides: {} })} sx={{ mt: 1 }}>
          Reset style
        </Button>
      </Stack>
    </>
  );
}

/** A map widget's map name and GeoJSON, read from a local file. */
function GeoFields({ copy, set, loaded, note }: { copy: Widget; set: SetWidget; loaded(widgetId: string, text: string): void; note: string | null }) {
  const fileRef = useRef<HTMLInputElement>(null);
  return (
    <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
      <TextField
        label="Map name (registerMap)"
        value={copy.geo?.mapName ?? 'custom'}
        onChange={(e) => set({ geo: { mapName: e.target.value, geoJson: copy.geo?.geoJson ?? '' } })}
      />
      <Button onClick={() => fileRef.current?.click()}>Load GeoJSON file</Button>
      <input
        ref={fileRef}
        type="file"
        hidden
        accept=".json,.geojson,application/geo+json"
        onChange={async (e) => {
          const file = e.target.files?.[0];
          if (!file) return;
          const widgetId = copy.id;
          const text = await file.text();
          loaded(widgetId, text);
        }}
      />
      {note && <Typography variant="caption">{note}</Typography>}
    </Stack>
  );
}

interface LineageEvent {
  created_at?: string;
  stage?: string;
  lineage_id?: string;
  parent_lineage_id?: string | null;
  artifact_type?: string;
  artifact_id?: string;
  payload_json?: string;
}


export function LineageDialog(props: { widget: Widget | null; onClose(): void }) {
  const { widget } = props;
  const [events, setEvents] = useState<LineageEvent[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (!widget) return;
    let live = true;
    setLoading(true);
    setError(null);
    setEvents([]);
    invoke<LineageEvent[] | { events?: LineageEvent[] }>('list_lineage_events', { artifactType: 'dashboard_widget', artifactId: widget.id, limit: 100 })
      .then((a) => live && setEvents(Array.isArray(a) ? a : Array.isArray(a?.events) ? a.events : []))
      .catch((e) => live && setError(errorText(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [widget]);
  if (!widget) return null;
  return (
    <Dialog open onClose={props.onClose} maxWidth="md" fullWidth>
      <DialogTitle>Lineage Trace - {widget.title}</DialogTitle>
      <DialogContent data-testid="lineage-dialog">
        {loading && (
          <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
            <CircularProgress size={18} />
            <Typography variant="body2">Loading lineage events...</Typography>
          </Stack>
        )}
        {error && <Alert severity="error">{error}</Alert>}
        {!loading && !error && events.length === 0 && <Typography variant="body2">No lineage events recorded yet for this widget.</Typography>}
        <Stack spacing={1}>
          {events.map((e, i) => (
            <Paper key={i} variant="outlined" sx={{ p: 1.5 }} data-testid="lineage-event">
              <Typography variant="subtitle2">
                {e.created_at} | {e.stage}
              </Typography>
              <Typography variant="caption" sx={{ display: 'block', overflowWrap: 'anywhere' }}>
                lineage: {e.lineage_id}
              </Typography>
              {e.parent_lineage_id && (
                <Typography variant="caption" sx={{ display: 'block', overflowWrap: 'anywhere' }}>
                  parent: {e.parent_lineage_id}
                </Typography>
              )}
              <Typography variant="caption" sx={{ display: 'block' }}>
                artifact: {e.artifact_type}/{e.artifact_id}
              </Typography>
              <Box component="pre" sx={{ m: 0, mt: 1, fontSize: 12, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
                {prettyJsonText(e.payload_json)}
              </Box>
            </Paper>
          ))}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

export function InsightModal(props: { insight: { title: string; summary: string } | null; onClose(): void }) {
  if (!props.insight) return null;
  return (
    <Dialog open onClose={props.onClose} maxWidth="sm" fullWidth>
      <DialogTitle>Insight: {props.insight.title}</DialogTitle>
      <DialogContent>
        <Typography variant="body2" sx={{ whiteSpace: 'pre-wrap' }} data-testid="insight-text">
          {props.insight.summary}
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

/**
 * Saving the canvas. With a saved dashboard open, "Save Dashboard" writes
 * over it and "Save as" keeps it and makes a copy; a document never saved is
 * saved as a new dashboard. The fields start from the open dashboard's name.
 */
export function SaveDialog(props: {
  open: boolean;
  onClose(): void;
  onSave(name: string, description: string, copy: boolean): Promise<unknown>;
  openName?: string;
  openDescription?: string | null;
  savedId?: number | null;
}) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<unknown>(null);
  const [lastCopy, setLastCopy] = useState(false);
  const saved = props.savedId !== null && props.savedId !== undefined;
  useEffect(() => {
    if (!props.open) return;
    setError(null);
    setName(props.openName ?? '');
    setDescription(props.openDescription ?? '');
    // The fields are filled once per opening, from the dashboard open then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.open]);
  const save = async (copy: boolean) => {
    setSaving(true);
    setError(null);
    setLastCopy(copy);
    try {
      await props.onSave(name.trim(), description, copy);
      props.onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog open={props.open} onClose={props.onClose} maxWidth="sm" fullWidth>
      <DialogTitle>Save Curated Dashboard</DialogTitle>
      <DialogContent>
        <Stack spacing={2} sx={{ pt: 1 }}>
          {saved && (
            <Typography variant="body2" color="text.secondary" data-testid="save-dashboard-target">
              Saves over “{props.openName || 'the open dashboard'}”. Save as keeps it and makes a copy.
            </Typography>
          )}
          <TextField label="Dashboard Name" value={name} onChange={(e) => setName(e.target.value)} fullWidth autoFocus />
          <TextField label="Description (optional)" value={description} onChange={(e) => setDescription(e.target.value)} fullWidth multiline minRows={2} />
          {error !== null && <ErrorExplainer error={error} onRetry={() => void save(lastCopy)} />}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Cancel</Button>
        {saved && (
          <Button variant="outlined" disabled={!name.trim() || saving} onClick={() => void save(true)}>
            Save as
          </Button>
        )}
        <Button variant="contained" disabled={!name.trim() || saving} onClick={() => void save(false)}>
          {saving ? 'Saving...' : 'Save Dashboard'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

export type { QueryResult };
