// The dashboard's style settings: colours, saved style profiles, adaptive
// mode, density, the advanced layout numbers and the presets.
import { useState } from 'react';
import { Box, Button, MenuItem, Paper, Stack, TextField, Tooltip, Typography } from '@mui/material';
import { CHART_PALETTE_GROUPS } from '../lib/appearance/presets';
import { paletteMenuItems } from './paletteItems';
import { applyPreset, layoutNumber, PRESETS, styleHint } from './canvasLogic';
import type { StyleSettings, Widget } from './document';

export interface StyleProfile {
  id?: number;
  name: string;
  payload: string;
  is_active?: number;
}

type PersonalizationProps = {
  style: StyleSettings;
  widgets: Widget[];
  mode: string;
  palette: string;
  profiles: StyleProfile[];
  activeProfileId: number | null;
  onStyle(next: StyleSettings): void;
  onPalette(key: string): void;
  onModeAndPalette(mode: string, palette: string): void;
  onProfile(p: StyleProfile): void;
  onSaveProfile(): void;
  onReset(): void;
};

type SetLayout = (patch: Partial<StyleSettings['layout']>) => void;

export function PersonalizationPanel(props: PersonalizationProps) {
  const { style } = props;
  const [advanced, setAdvanced] = useState(false);
  const layout = style.layout;
  const setLayout: SetLayout = (patch) => props.onStyle({ ...style, layout: { ...layout, ...patch } });
  const hint = styleHint(props.widgets, props.mode, props.palette);
  return (
    <Paper variant="outlined" sx={{ p: 2, mb: 2 }} data-testid="personalization-panel">
      <Typography variant="subtitle1">Dashboard Personalization</Typography>
      <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mb: 1.5 }}>
        Chart color families include category hues, sequential ramps, and diverging scales. Optional reading:{' '}
        color palettes for visualization
      </Typography>
      <Stack direction="row" spacing={2} sx={{ flexWrap: 'wrap', rowGap: 2, alignItems: 'center' }}>
        <Tooltip title="Applies to all dashboard tiles unless a widget overrides colors in Edit." placement="top">
          <TextField select size="small" label="Chart colors" value={props.palette} onChange={(e) => props.onPalette(e.target.value)} sx={{ minWidth: 200 }}>
            {paletteMenuItems()}
            {!CHART_PALETTE_GROUPS.some((g) => g.palettes.some((p) => p.key === props.palette)) && <MenuItem value={props.palette}>{props.palette}</MenuItem>}
          </TextField>
        </Tooltip>
        <StyleProfileSelect {...props} />
        <TextField select size="small" label="Adaptive Mode" value={style.adaptiveMode} onChange={(e) => props.onStyle({ ...style, adaptiveMode: e.target.value })} sx={{ minWidth: 170 }}>
          <MenuItem value="off">Off</MenuItem>
          <MenuItem value="auto-time">Auto by Time</MenuItem>
          <MenuItem value="auto-app-mode">Auto by App Mode</MenuItem>
        </TextField>
        <TextField select size="small" label="Density" value={layout.headerDensity} onChange={(e) => setLayout({ headerDensity: e.target.value as 'compact' | 'comfortable' })} sx={{ minWidth: 150 }}>
          <MenuItem value="compact">Compact</MenuItem>
          <MenuItem value="comfortable">Comfortable</MenuItem>
        </TextField>
        <Button size="small" onClick={() => setAdvanced((a) => !a)}>
          {advanced ? 'Hide advanced' : 'Advanced'}
        </Button>
      </Stack>
      {advanced && <AdvancedLayout layout={layout} setLayout={setLayout} />}
      <PresetRow {...props} />
      {hint && (
        <Typography variant="caption" color="text.secondary" sx={{ display: 'block', mt: 1 }} data-testid="style-hint">
          {hint}
        </Typography>
      )}
    </Paper>
  );
}

function StyleProfileSelect(props: PersonalizationProps) {
  return (
    <TextField
      select
      size="small"
      label="Style Profile"
      value={props.activeProfileId ?? ''}
      onChange={(e) => {
        const p = props.profiles.find((x) => String(x.id) === String(e.target.value));
        if (p) props.onProfile(p);
      }}
      sx={{ minWidth: 180 }}
    >
      {props.profiles.length === 0 && (
        <MenuItem value="" disabled>
          No saved profiles
        </MenuItem>
      )}
      {props.profiles.map((p, i) => (
        <MenuItem key={p.id ?? `n${i}`} value={p.id ?? ''}>
          {p.name}
        </MenuItem>
      ))}
    </TextField>
  );
}

function AdvancedLayout({ layout, setLayout }: { layout: StyleSettings['layout']; setLayout: SetLayout }) {
  const number = (label: string, key: 'columns' | 'gap' | 'cardRadius' | 'shadowIntensity', min: number) => (
    <TextField
      label={label}
      type="number"
      size="small"
      value={layout[key]}
      onChange={(e) => setLayout({ [key]: layoutNumber(e.target.value, min) })}
      slotProps={{ htmlInput: { min } }}
      sx={{ width: 120 }}
    />
  );
  return (
    <Stack direction="row" spacing={2} sx={{ mt: 2, flexWrap: 'wrap', rowGap: 2 }} data-testid="advanced-layout">
      {number('Columns', 'columns', 1)}
      {number('Gap', 'gap', 4)}
      {number('Card Radius', 'cardRadius', 0)}
      <TextField select size="small" label="Card Density" value={layout.headerDensity} onChange={(e) => setLayout({ headerDensity: e.target.value as 'compact' | 'comfortable' })} sx={{ width: 150 }}>
        <MenuItem value="compact">Compact</MenuItem>
        <MenuItem value="comfortable">Comfortable</MenuItem>
      </TextField>
      {number('Shadow', 'shadowIntensity', 0)}
    </Stack>
  );
}

function PresetRow(props: PersonalizationProps) {
  const { style } = props;
  return (
    <Stack direction="row" spacing={1} sx={{ mt: 2, flexWrap: 'wrap', rowGap: 1 }}>
      {PRESETS.map((p) => (
        <Button
          key={p.label}
          size="small"
          variant="outlined"
          onClick={() => {
            props.onStyle(applyPreset(style, p));
            props.onModeAndPalette(p.mode, p.palette);
          }}
        >
          {p.label}
        </Button>
      ))}
      <Box sx={{ flex: 1 }} />
      <Button size="small" onClick={props.onSaveProfile}>
        Save profile
      </Button>
      <Button size="small" color="warning" onClick={props.onReset}>
        Reset dashboard
      </Button>
    </Stack>
  );
}
