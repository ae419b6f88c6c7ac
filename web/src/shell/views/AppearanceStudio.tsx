import { useEffect, useState } from 'react';
import { Box, Button, ButtonBase, Card, IconButton, TextField, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from '@mui/material';
import CheckOutlined from '@mui/icons-material/CheckOutlined';
import RestartAltOutlined from '@mui/icons-material/RestartAltOutlined';
import { useAppearance } from '../../lib/appearance/AppearanceProvider';
import { useShellDensity } from '../../lib/appearance/DensityProvider';
import {
  ACCENT_SWATCHES,
  CHART_PALETTE_GROUPS,
  DEFAULT_PRESET_KEY,
  DENSITY_CHOICES,
  flagshipPalette,
  paletteColors,
  parseAccentInput,
  THEME_PRESETS,
} from '../../lib/appearance/presets';

const Section = (props: { title: string; blurb: string; children: React.ReactNode }) => (
  <Box component="section" sx={{ mb: 3 }}>
    <Typography variant="h3" component="h2">
      {props.title}
    </Typography>
    <Typography variant="body2" sx={{ color: 'text.secondary', mb: 1.5 }}>
      {props.blurb}
    </Typography>
    {props.children}
  </Box>
);

/** The reset button is live only when something other than the defaults (besides the mode) is chosen. */
export function appearanceIsDefault(a: { themePresetKey: string; accentOverride?: string; chartPaletteDefault?: string }): boolean {
  return a.themePresetKey === DEFAULT_PRESET_KEY && !a.accentOverride && !a.chartPaletteDefault;
}

export function AppearanceStudio(props: { llmSettings?: React.ReactNode }) {
  return (
    <Box data-testid="appearance-studio" sx={{ p: 3, display: 'grid', gridTemplateColumns: { md: '1fr 320px' }, gap: 3, alignItems: 'start' }}>
      <Box>
        <StudioHeader />
        <PresetSection />
        <AccentSection />
        <ChartPaletteSection />
        <DensitySection />

        <Section title="AI / LLM" blurb="Configure the language model provider, model, budget, and usage.">
          {props.llmSettings ?? (
            <Typography variant="body2" sx={{ color: 'text.secondary' }}>
              The model settings form is not available in this build yet.
            </Typography>
          )}
        </Section>
      </Box>

      <LivePreview />
    </Box>
  );
}

function StudioHeader() {
  const a = useAppearance();
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 2, mb: 3 }}>
      <Box sx={{ flex: 1 }}>
        <Typography variant="h1">Appearance Studio</Typography>
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          Theme, accent, chart palette, and density — live-previewed across the workspace.
        </Typography>
      </Box>
      <ToggleButtonGroup size="small" exclusive value={a.mode} onChange={(_, v) => v && a.setMode(v)} aria-label="Colour mode">
        <ToggleButton value="light">Light</ToggleButton>
        <ToggleButton value="dark">Dark</ToggleButton>
      </ToggleButtonGroup>
      <Tooltip title="Reset to defaults">
        <span>
          <IconButton aria-label="Reset to defaults" disabled={appearanceIsDefault(a)} onClick={a.reset}>
            <RestartAltOutlined />
          </IconButton>
        </span>
      </Tooltip>
    </Box>
  );
}

function PresetSection() {
  const a = useAppearance();
  return (
    <Section title="Theme preset" blurb="Ships with 10 presets. Pick one or mix your own accent below.">
      <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', sm: '1fr 1fr', lg: '1fr 1fr 1fr' }, gap: 1.5 }}>
        {THEME_PRESETS.map((p) => {
          const s = p[a.mode];
          const active = p.key === a.themePresetKey;
          return (
            <ButtonBase
              key={p.key}
              data-testid={`preset-${p.key}`}
              aria-pressed={active}
              onClick={() => a.setPreset(p.key)}
              sx={{ display: 'block', textAlign: 'left', borderRadius: 2, border: 2, borderColor: active ? 'primary.main' : 'divider', overflow: 'hidden' }}
            >
              <Box sx={{ height: 60, bgcolor: s.backgroundPaper, p: 1, position: 'relative' }}>
                <Box sx={{ width: 10, height: 10, borderRadius: '50%', bgcolor: s.primary, boxShadow: `0 0 0 4px ${s.accentSoft ?? 'transparent'}` }} />
                <Box sx={{ mt: 0.75, width: '60%', height: 4, borderRadius: 2, bgcolor: s.secondary }} />
                <Box sx={{ mt: 0.5, width: '40%', height: 4, borderRadius: 2, bgcolor: s.secondary, opacity: 0.6 }} />
                <Box sx={{ position: 'absolute', left: 0, right: 0, bottom: 0, height: 14, bgcolor: s.shellBg, display: 'flex', alignItems: 'center', gap: 0.5, px: 1 }}>
                  {[s.success ?? '#10B981', s.warning ?? '#F59E0B', s.danger ?? '#EF4444'].map((c) => (
                    <Box key={c} sx={{ width: 5, height: 5, borderRadius: '50%', bgcolor: c }} />
                  ))}
                  <Box sx={{ ml: 'auto', width: 20, height: 3, borderRadius: 2, bgcolor: s.primary }} />
                </Box>
              </Box>
              <Box sx={{ p: 1 }}>
                <Typography sx={{ fontWeight: 600, fontSize: '0.8125rem', display: 'flex', alignItems: 'center', gap: 0.5 }}>
                  {p.label}
                  {active && <CheckOutlined sx={{ fontSize: 14 }} />}
                </Typography>
                <Typography variant="caption" sx={{ color: 'text.secondary' }}>
                  {p.description}
                </Typography>
              </Box>
            </ButtonBase>
          );
        })}
      </Box>
    </Section>
  );
}

function AccentSection() {
  const a = useAppearance();
  const accent = a.accentOverride ?? a.scale.primary;
  const [accentText, setAccentText] = useState(a.accentOverride ?? '');
  useEffect(() => setAccentText(a.accentOverride ?? ''), [a.accentOverride]);
  const applyAccent = () => {
    const r = parseAccentInput(accentText);
    if (r.kind === 'clear') a.setAccentOverride(undefined);
    else if (r.kind === 'set') a.setAccentOverride(r.color);
    else setAccentText(a.accentOverride ?? '');
  };
  return (
    <Section title="Accent color" blurb="Overrides the preset's primary hue across focus rings, selection, and buttons.">
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 1, mb: 1.5 }}>
        {ACCENT_SWATCHES.map((s) => (
          <Tooltip key={s.color} title={s.label}>
            <ButtonBase
              aria-label={s.label}
              onClick={() => a.setAccentOverride(s.color)}
              sx={{ width: 28, height: 28, borderRadius: '50%', bgcolor: s.color, color: '#fff' }}
            >
              {accent.toLowerCase() === s.color.toLowerCase() && <CheckOutlined sx={{ fontSize: 16 }} />}
            </ButtonBase>
          </Tooltip>
        ))}
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center' }}>
        <TextField
          size="small"
          label="Accent"
          placeholder="#7C5CFF"
          value={accentText}
          onChange={(e) => setAccentText(e.target.value)}
          onBlur={applyAccent}
          onKeyDown={(e) => e.key === 'Enter' && applyAccent()}
          slotProps={{ htmlInput: { 'data-testid': 'accent-input' } }}
        />
        <Button disabled={!a.accentOverride} onClick={() => a.setAccentOverride(undefined)}>
          Reset
        </Button>
      </Box>
    </Section>
  );
}

function ChartPaletteSection() {
  const a = useAppearance();
  return (
    <Section title="Chart palette" blurb="Default palette used by dashboards and widgets that don't override it.">
      {CHART_PALETTE_GROUPS.map((g) => (
        <Box key={g.title} sx={{ mb: 1.5 }}>
          <Typography variant="h4" component="h3">
            {g.title}
          </Typography>
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            {g.description}
          </Typography>
          <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(150px, 1fr))', gap: 1, mt: 0.5 }}>
            {g.palettes.map((pal) => {
              const chosen = a.chartPaletteDefault === pal.key;
              const flagship = !a.chartPaletteDefault && pal.key === flagshipPalette(a.mode);
              return (
                <ButtonBase
                  key={pal.key}
                  aria-pressed={chosen}
                  onClick={() => a.setChartPaletteDefault(pal.key)}
                  sx={{ display: 'block', p: 0.75, borderRadius: 1.5, border: 1, borderColor: chosen ? 'primary.main' : 'divider', textAlign: 'left' }}
                >
                  <Box sx={{ display: 'flex', height: 10, borderRadius: 1, overflow: 'hidden' }}>
                    {pal.colors.map((c) => (
                      <Box key={c} sx={{ flex: 1, bgcolor: c }} />
                    ))}
                  </Box>
                  <Typography sx={{ fontSize: '0.75rem', mt: 0.5, display: 'flex', gap: 0.5 }}>
                    {pal.label}
                    {flagship && (
                      <Tooltip title={`Flagship default for ${a.mode} mode`}>
                        <span>★</span>
                      </Tooltip>
                    )}
                  </Typography>
                </ButtonBase>
              );
            })}
          </Box>
        </Box>
      ))}
      <Button disabled={!a.chartPaletteDefault} onClick={() => a.setChartPaletteDefault(undefined)}>
        Reset to flagship default
      </Button>
    </Section>
  );
}

function DensitySection() {
  const d = useShellDensity();
  return (
    <Section title="Density" blurb="Controls padding, row height and information density.">
      <Box sx={{ display: 'flex', gap: 1.5 }}>
        {DENSITY_CHOICES.map((c) => (
          <ButtonBase
            key={c.value}
            aria-pressed={d.density === c.value}
            data-testid={`density-${c.value}`}
            onClick={() => d.setDensity(c.value)}
            sx={{ display: 'block', textAlign: 'left', p: 1.5, borderRadius: 2, border: 2, borderColor: d.density === c.value ? 'primary.main' : 'divider', width: 220 }}
          >
            <Typography sx={{ fontWeight: 600 }}>{c.label}</Typography>
            <Typography variant="caption" sx={{ color: 'text.secondary' }}>
              {c.blurb}
            </Typography>
          </ButtonBase>
        ))}
      </Box>
    </Section>
  );
}

function LivePreview() {
  const palette = paletteColors(useAppearance().effectivePalette);
  return (
    <Box sx={{ position: 'sticky', top: 16 }}>
      <Typography variant="overline" sx={{ color: 'text.secondary' }}>
        Live preview
      </Typography>
      <Typography variant="h3" sx={{ mb: 1 }}>
        What your workspace looks like
      </Typography>
      <Card sx={{ p: 2 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
          <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: 'primary.main' }} />
          <Typography variant="body2">Monthly revenue</Typography>
        </Box>
        <Typography variant="h1" component="div" sx={{ mt: 0.5 }}>
          $421,980 <Typography component="span" sx={{ color: 'success.main', fontSize: '0.8125rem' }}>+12.4%</Typography>
        </Typography>
        <Box sx={{ display: 'flex', alignItems: 'flex-end', gap: 0.5, height: 80, mt: 1 }}>
          {Array.from({ length: 12 }, (_, i) => (
            <Box key={i} sx={{ flex: 1, height: `${30 + Math.abs(Math.sin(1.3 * i)) * 40}%`, bgcolor: palette[i % palette.length], borderRadius: 0.5 }} />
          ))}
        </Box>
        <Box sx={{ display: 'flex', gap: 1, mt: 2 }}>
          <Button size="small" variant="contained">
            Primary action
          </Button>
          <Button size="small" variant="outlined">
            Secondary
          </Button>
          <Button size="small">Tertiary</Button>
        </Box>
        <Box component="table" sx={{ width: '100%', mt: 2, borderCollapse: 'collapse', fontSize: '0.8125rem' }}>
          <tbody>
            {[
              ['Orders', '1,234'],
              ['Customers', '2,468'],
              ['Revenue', '3,702'],
            ].map(([label, n], i) => (
              <tr key={label}>
                <td>
                  <Box component="span" sx={{ display: 'inline-block', width: 8, height: 8, mr: 1, borderRadius: '50%', bgcolor: palette[i % palette.length] }} />
                  {label}
                </td>
                <Box component="td" sx={{ textAlign: 'right', fontFamily: 'monospace' }}>
                  {n}
                </Box>
              </tr>
            ))}
          </tbody>
        </Box>
      </Card>
    </Box>
  );
}
