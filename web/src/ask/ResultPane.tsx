// The Ask view's right side: the current Ask result's chart, the panel that
// tunes it, and the forecast card.
import { useEffect, useMemo, useState } from 'react';
import { Box, Button, Chip, Collapse, FormControl, InputLabel, ListSubheader, MenuItem, Select, Tooltip, Typography } from '@mui/material';
import { ResultChart } from '../charts/ResultChart';
import { autoAxis } from '../charts/build';
import { cellText, profileResult } from '../charts/profile';
import { allowedTypes, suggestChart } from '../charts/rules';
import { CHART_PALETTE_GROUPS } from '../lib/appearance/presets';
import { encodingMode, forecastQuality, readPaletteOverride, showsEncodingControls, writePaletteOverride } from './askViewLogic';
import { narrateAnswer, ROWS_SHOWN } from './narrative';
import type { AskResult } from './turn';

/** The first rows of the result, every column, with the count and why it was cut. */
function RowsTable(props: { result: NonNullable<AskResult['result']> }) {
  const { result } = props;
  const cut = result as { truncated?: boolean; truncation_reason?: string | null };
  const shown = result.rows.slice(0, ROWS_SHOWN);
  const total = typeof result.row_count === 'number' ? result.row_count : result.rows.length;
  return (
    <Box data-testid="ask-rows" sx={{ border: 1, borderColor: 'divider', borderRadius: 1.5, overflow: 'hidden' }}>
      <Box sx={{ overflowX: 'auto', maxHeight: 320 }}>
        <Box component="table" sx={{ borderCollapse: 'collapse', width: '100%', fontSize: 13, '& th, & td': { px: 1, py: 0.5, borderBottom: 1, borderColor: 'divider', whiteSpace: 'nowrap' } }}>
          <thead>
            <tr>
              {result.columns.map((c) => (
                <Box component="th" key={c} align="left" sx={{ fontWeight: 600, position: 'sticky', top: 0, bgcolor: 'background.paper' }}>
                  {c}
                </Box>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((row, i) => (
              <tr key={i}>
                {result.columns.map((c, j) => (
                  <Box component="td" key={c} align={typeof row[j] === 'number' ? 'right' : 'left'} sx={{ fontVariantNumeric: 'tabular-nums' }}>
                    {row[j] === null || row[j] === undefined ? '' : cellText(row[j])}
                  </Box>
                ))}
              </tr>
            ))}
          </tbody>
        </Box>
      </Box>
      <Typography variant="caption" data-testid="ask-rows-count" sx={{ display: 'block', px: 1, py: 0.5, color: 'text.secondary' }}>
        {shown.length < total ? `First ${shown.length} of ${total} row(s)` : `${total} row(s)`}
        {cut.truncated ? ` · cut by the core: ${cut.truncation_reason || 'row or byte cap'}` : ''}
      </Typography>
    </Box>
  );
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function paletteLabel(key: string): string {
  for (const g of CHART_PALETTE_GROUPS) {
    const found = g.palettes.find((p) => p.key === key);
    if (found) return found.label;
  }
  return key;
}

const fixed = (n: unknown, digits: number) => (typeof n === 'number' && Number.isFinite(n) ? n.toFixed(digits) : '—');

export function ResultPane(props: {
  ask: AskResult;
  themeMode: 'light' | 'dark';
  dashboardPalette: string;
  onChartType(type: string): void;
  onSaveForecast(): void;
}) {
  const { result, chartType, forecast, sql, lintNote, question, repair } = props.ask;
  // The turn's sentence was made from every row; a kept answer may hold fewer.
  const kept = props.ask.sentence;
  const sentence = useMemo(() => kept ?? narrateAnswer({ result, question, sql, repair }), [kept, result, question, sql, repair]);
  const [tuneOpen, setTuneOpen] = useState(false);
  const [override, setOverride] = useState<string | null>(() => readPaletteOverride(localStore()));
  const profile = useMemo(() => profileResult(result), [result]);
  const allowed = useMemo(() => allowedTypes(result, profile, forecast !== null), [result, profile, forecast]);
  const shownType = allowed.allowed.includes(chartType) ? chartType : allowed.defaultType;
  const suggestion = useMemo(() => suggestChart(profile, chartType), [profile, chartType]);
  const columnsKey = JSON.stringify(result?.columns ?? []);
  const firstAxis = () => {
    const cols = result?.columns ?? [];
    const x = profile?.primaryDimension && cols.includes(profile.primaryDimension) ? profile.primaryDimension : (cols[0] ?? null);
    return { x, y: [] as string[] };
  };
  const [axis, setAxisState] = useState<{ x: string | null; y: string[] }>(firstAxis);
  // Until the person picks axes, the result's own shape chooses them: both
  // dimensions kept, unlike measures on their own axis.
  const [picked, setPicked] = useState(false);
  const setAxis = (next: { x: string | null; y: string[] }) => {
    setAxisState(next);
    setPicked(true);
  };
  // A new column list starts the axes over.
  useEffect(() => {
    setAxisState(firstAxis());
    setPicked(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [columnsKey]);
  const auto = useMemo(() => (picked ? null : autoAxis(result, profile, shownType)), [picked, result, profile, shownType]);

  if (!result || !Array.isArray(result.rows) || result.rows.length === 0) {
    return (
      <Box data-testid="ask-result-empty" sx={{ p: 4, textAlign: 'center', color: 'text.secondary' }}>
        <Typography variant="h3" sx={{ mb: 1 }}>
          Ask a question to see a chart
        </Typography>
        <Typography variant="body2">Type a question on the left. When Korvudb finds rows, the answer appears here.</Typography>
      </Box>
    );
  }

  const setPalette = (value: string) => {
    const next = value === 'track' ? null : value;
    setOverride(next);
    writePaletteOverride(localStore(), next);
  };
  const columns = result.columns;
  const mode = encodingMode(shownType);
  const mape = forecast?.mape;

  return (
    <Box data-testid="ask-result" sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1, minWidth: 0 }}>
      <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1.5 }}>
        <Button size="small" onClick={() => setTuneOpen((o) => !o)} aria-expanded={tuneOpen} sx={{ textTransform: 'none', m: 0.5 }}>
          Tune chart
        </Button>
        <Typography variant="caption" sx={{ color: 'text.secondary' }}>
          Use these options only when the automatic chart needs a change.
        </Typography>
        <Collapse in={tuneOpen}>
          <Box sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1.25 }}>
            <Typography variant="overline" sx={{ lineHeight: 1.2 }}>
              Chart options
            </Typography>
            <Tooltip title={suggestion.reason}>
              <Typography variant="body2" data-testid="chart-suggestion">
                Best fit: {suggestion.primary}
                {suggestion.alternatives.length > 0 && ` · also try ${suggestion.alternatives.slice(0, 3).join(', ')}`}
              </Typography>
            </Tooltip>
            <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', alignItems: 'center' }}>
              <FormControl size="small" sx={{ minWidth: 180 }}>
                <InputLabel id="ask-chart-type">Chart type</InputLabel>
                <Select labelId="ask-chart-type" label="Chart type" value={shownType} onChange={(e) => props.onChartType(String(e.target.value))}>
                  {allowed.allowed.map((t) => (
                    <MenuItem key={t} value={t}>
                      {t}
                    </MenuItem>
                  ))}
                </Select>
              </FormControl>
              <Button size="small" variant="outlined" onClick={() => props.onChartType(suggestion.primary)}>
                Use suggestion
              </Button>
              <Tooltip
                title={
                  override
                    ? 'Ask preview uses this palette override. Choose “Track dashboard…” to follow Dashboard colors again.'
                    : 'Preview uses the same chart colors as the Dashboard workspace. Pick a palette to override only for Ask previews (saved in this browser).'
                }
              >
                <FormControl size="small" sx={{ minWidth: 200 }}>
                  <InputLabel id="ask-colors">Colors</InputLabel>
                  <Select
                    labelId="ask-colors"
                    label="Colors"
                    value={override ?? 'track'}
                    renderValue={(v) => (v === 'track' ? `Dashboard (${paletteLabel(props.dashboardPalette)})` : paletteLabel(String(v)))}
                    onChange={(e) => setPalette(String(e.target.value))}
                  >
                    <MenuItem value="track">Track dashboard palette</MenuItem>
                    {CHART_PALETTE_GROUPS.flatMap((g) => [
                      <ListSubheader key={`h_${g.title}`}>{g.title}</ListSubheader>,
                      ...g.palettes.map((p) => (
                        <MenuItem key={p.key} value={p.key}>
                          {p.label}
                        </MenuItem>
                      )),
                    ])}
                  </Select>
                </FormControl>
              </Tooltip>
            </Box>
            {showsEncodingControls(columns, shownType) && mode === 'xy' && (
              <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap' }} data-testid="encoding-controls">
                <FormControl size="small" sx={{ minWidth: 160 }}>
                  <InputLabel id="ask-x">X axis</InputLabel>
                  <Select labelId="ask-x" label="X axis" value={axis.x ?? ''} onChange={(e) => setAxis({ x: String(e.target.value), y: axis.y.filter((y) => y !== e.target.value) })}>
                    {columns.map((c) => (
                      <MenuItem key={c} value={c}>
                        {c}
                      </MenuItem>
                    ))}
                  </Select>
                </FormControl>
                <FormControl size="small" sx={{ minWidth: 200 }}>
                  <InputLabel id="ask-y" shrink>
                    Values
                  </InputLabel>
                  <Select
                    labelId="ask-y"
                    label="Values"
                    multiple
                    displayEmpty
                    value={axis.y}
                    renderValue={(v) => ((v as string[]).length === 0 ? 'Auto (all numeric except X)' : (v as string[]).join(', '))}
                    onChange={(e) => setAxis({ ...axis, y: (e.target.value as string[]).filter(Boolean) })}
                  >
                    {columns
                      .filter((c) => c !== axis.x)
                      .map((c) => (
                        <MenuItem key={c} value={c}>
                          {c}
                        </MenuItem>
                      ))}
                  </Select>
                </FormControl>
              </Box>
            )}
            {showsEncodingControls(columns, shownType) && mode === 'value' && (
              <Box data-testid="encoding-controls">
                <FormControl size="small" sx={{ minWidth: 200 }}>
                  <InputLabel id="ask-value">Value column</InputLabel>
                  <Select labelId="ask-value" label="Value column" value={axis.y[0] ?? ''} displayEmpty onChange={(e) => setAxis({ ...axis, y: e.target.value ? [String(e.target.value)] : [] })}>
                    <MenuItem value="">Auto (recommended column)</MenuItem>
                    {columns.map((c) => (
                      <MenuItem key={c} value={c}>
                        {c}
                      </MenuItem>
                    ))}
                  </Select>
                </FormControl>
                {axis.y.length === 0 && (
                  <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary' }}>
                    Auto — pick a column or leave on Auto
                  </Typography>
                )}
              </Box>
            )}
          </Box>
        </Collapse>
      </Box>
      <Box sx={{ minHeight: 340 }}>
        <ResultChart
          result={result}
          chartType={shownType}
          height={340}
          themeMode={props.themeMode}
          palette={override ?? props.dashboardPalette}
          profile={profile}
          axis={auto ?? (axis.x || axis.y.length > 0 ? { x: axis.x, y: axis.y.length > 0 ? axis.y : null } : null)}
        />
      </Box>
      {auto?.note && (
        <Typography variant="caption" data-testid="chart-axis-note" sx={{ color: 'text.secondary' }}>
          {auto.note}
        </Typography>
      )}
      {sentence && (
        <Typography variant="body1" data-testid="ask-narrative" sx={{ fontWeight: 500 }}>
          {sentence}
        </Typography>
      )}
      <RowsTable result={result} />
      {sql && (
        <Box data-testid="ask-sql" sx={{ border: 1, borderColor: repair ? 'warning.main' : 'divider', borderRadius: 1.5, p: 1 }}>
          {repair && (
            <Box data-testid="ask-repair" sx={{ mb: 1 }}>
              <Typography variant="caption" sx={{ display: 'block', color: 'warning.main', fontWeight: 600 }}>
                Repaired query: the first one failed to run ({repair.error.length > 200 ? `${repair.error.slice(0, 200)}…` : repair.error})
              </Typography>
              <Box component="pre" sx={{ m: 0, mb: 0.5, fontSize: 12, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontFamily: 'monospace', color: 'text.secondary', textDecoration: 'line-through' }}>
                {repair.failedSql}
              </Box>
              <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary' }}>
                The repair that ran:
              </Typography>
            </Box>
          )}
          <Box component="pre" sx={{ m: 0, fontSize: 12, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontFamily: 'monospace' }}>
            {sql}
          </Box>
          {lintNote && (
            <Typography variant="caption" data-testid="ask-lint-note" sx={{ display: 'block', mt: 0.5, color: 'warning.main' }}>
              Note: {lintNote}
            </Typography>
          )}
        </Box>
      )}
      {forecast && (
        <Box data-testid="forecast-card" sx={{ border: 1, borderColor: 'divider', borderRadius: 1.5, p: 1.5 }}>
          <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap', mb: 1 }}>
            <Typography variant="subtitle1" sx={{ fontWeight: 700 }}>
              Forecast model
            </Typography>
            {forecast.model && <Chip size="small" label={forecast.model} />}
            <Chip size="small" color="primary" label={forecastQuality(mape)} />
            {forecast.fallback_used && <Chip size="small" color="warning" label="Fallback model" />}
          </Box>
          <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(110px, 1fr))', gap: 1 }}>
            {[
              ['RMSE', fixed(forecast.rmse, 2)],
              ['MAE', fixed(forecast.mae, 2)],
              // The core's MAPE is a percentage already (a 3 % error arrives as 3).
              ['MAPE', typeof mape === 'number' ? `${mape.toFixed(1)}%` : '—'],
              ['Confidence', typeof forecast.confidence_level === 'number' ? `${(forecast.confidence_level * 100).toFixed(0)}%` : '—'],
              ['Observations', String(forecast.observations ?? '—')],
              ['Horizon', `${forecast.horizon ?? '—'} periods`],
            ].map(([label, value]) => (
              <Box key={label} sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1 }}>
                <Typography variant="caption" sx={{ color: 'text.secondary' }}>
                  {label}
                </Typography>
                <Typography variant="body2" sx={{ fontWeight: 600 }}>
                  {value}
                </Typography>
              </Box>
            ))}
          </Box>
          {(forecast.notes ?? []).map((n, i) => (
            <Typography key={i} variant="body2" sx={{ mt: 0.5 }}>
              {n}
            </Typography>
          ))}
          <Button size="small" variant="outlined" sx={{ mt: 1 }} onClick={props.onSaveForecast}>
            Save as scheduled pipeline
          </Button>
        </Box>
      )}
    </Box>
  );
}
