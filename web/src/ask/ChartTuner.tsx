// The Ask result's "Tune chart" panel: the suggested type, the type and colour
// pickers, and the axis pickers of the chart kinds that have them.
import { Box, Button, Collapse, FormControl, InputLabel, ListSubheader, MenuItem, Select, Tooltip, Typography } from '@mui/material';
import type { AllowedTypes, ChartSuggestion } from '../charts/rules';
import { CHART_PALETTE_GROUPS } from '../lib/appearance/presets';
import { encodingMode, showsEncodingControls } from './askViewLogic';
import type { ChartAxis } from './useChartAxis';

export function paletteLabel(key: string): string {
  for (const g of CHART_PALETTE_GROUPS) {
    const found = g.palettes.find((p) => p.key === key);
    if (found) return found.label;
  }
  return key;
}

function PaletteSelect(props: { override: string | null; dashboardPalette: string; onPalette(value: string): void }) {
  const { override } = props;
  return (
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
          onChange={(e) => props.onPalette(String(e.target.value))}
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
  );
}

interface EncodingProps {
  columns: string[];
  axis: ChartAxis;
  setAxis(next: ChartAxis): void;
}

function XyEncoding({ columns, axis, setAxis }: EncodingProps) {
  return (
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
  );
}

function ValueEncoding({ columns, axis, setAxis }: EncodingProps) {
  return (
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
  );
}

export function ChartTuner(props: {
  suggestion: ChartSuggestion;
  allowed: AllowedTypes;
  shownType: string;
  onChartType(type: string): void;
  override: string | null;
  dashboardPalette: string;
  onPalette(value: string): void;
  tuneOpen: boolean;
  onToggle(): void;
} & EncodingProps) {
  const { suggestion, allowed, shownType, columns, tuneOpen } = props;
  const mode = encodingMode(shownType);
  const encoding = showsEncodingControls(columns, shownType);
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1.5 }}>
      <Button size="small" onClick={props.onToggle} aria-expanded={tuneOpen} sx={{ textTransform: 'none', m: 0.5 }}>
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
            <PaletteSelect override={props.override} dashboardPalette={props.dashboardPalette} onPalette={props.onPalette} />
          </Box>
          {encoding && mode === 'xy' && <XyEncoding columns={columns} axis={props.axis} setAxis={props.setAxis} />}
          {encoding && mode === 'value' && <ValueEncoding columns={columns} axis={props.axis} setAxis={props.setAxis} />}
        </Box>
      </Collapse>
    </Box>
  );
}
