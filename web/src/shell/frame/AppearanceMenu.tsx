import { useState } from 'react';
import { Box, Button, ButtonBase, Popover, ToggleButton, ToggleButtonGroup, Tooltip, Typography } from '@mui/material';
import { Moon, Sun } from 'lucide-react';
import { useAppearance } from '../../lib/appearance/AppearanceProvider';
import { useShellDensity } from '../../lib/appearance/DensityProvider';
import { ACCENT_SWATCHES, DENSITY_CHOICES, THEME_PRESETS } from '../../lib/appearance/presets';

const Section = (props: { children: string }) => (
  <Typography variant="overline" component="div" sx={{ mt: 1.5, mb: 0.5, color: 'text.secondary', lineHeight: 1.6 }}>
    {props.children}
  </Typography>
);

/** The appearance chip of the top bar and its quick menu. */
export function AppearanceMenu(props: { onOpenStudio(): void }) {
  const a = useAppearance();
  const d = useShellDensity();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const accent = a.accentOverride ?? a.scale.primary;
  return (
    <>
      <Tooltip title="Appearance — themes, accent, density">
        <ButtonBase
          aria-label="Appearance"
          onClick={(e) => setAnchor(e.currentTarget)}
          sx={{ gap: 0.75, px: 1, height: 28, borderRadius: 999, border: 1, borderColor: 'divider' }}
        >
          <Box sx={{ width: 10, height: 10, borderRadius: '50%', bgcolor: accent }} />
          {a.mode === 'dark' ? <Moon size={14} strokeWidth={1.75} /> : <Sun size={14} strokeWidth={1.75} />}
        </ButtonBase>
      </Tooltip>
      <Popover
        open={anchor !== null}
        anchorEl={anchor}
        onClose={() => setAnchor(null)}
        anchorOrigin={{ vertical: 'bottom', horizontal: 'right' }}
        transformOrigin={{ vertical: 'top', horizontal: 'right' }}
        slotProps={{ paper: { sx: { width: 320, p: 2 }, 'data-testid': 'appearance-menu' } as object }}
      >
        <Section>Mode</Section>
        <ToggleButtonGroup size="small" exclusive value={a.mode} onChange={(_, v) => v && v !== a.mode && a.toggleMode()}>
          <ToggleButton value="light">Light</ToggleButton>
          <ToggleButton value="dark">Dark</ToggleButton>
        </ToggleButtonGroup>
        <Section>Theme</Section>
        <ThemeSwatches />
        <Section>Accent</Section>
        <AccentSwatches />
        {a.accentOverride && (
          <Button size="small" sx={{ mt: 1 }} onClick={() => a.setAccentOverride(undefined)}>
            Reset to preset accent
          </Button>
        )}
        <Section>Density</Section>
        <ToggleButtonGroup size="small" exclusive value={d.density} onChange={(_, v) => v && d.setDensity(v)}>
          {DENSITY_CHOICES.map((c) => (
            <ToggleButton key={c.value} value={c.value}>
              {c.label}
            </ToggleButton>
          ))}
        </ToggleButtonGroup>
        <Box sx={{ mt: 2 }}>
          <Button
            fullWidth
            variant="outlined"
            onClick={() => {
              setAnchor(null);
              props.onOpenStudio();
            }}
          >
            Open Appearance Studio
          </Button>
        </Box>
      </Popover>
    </>
  );
}

function ThemeSwatches() {
  const a = useAppearance();
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 1 }}>
      {THEME_PRESETS.map((p) => {
        const s = p[a.mode];
        return (
          <Tooltip key={p.key} title={p.label}>
            <ButtonBase
              aria-label={p.label}
              aria-pressed={a.themePresetKey === p.key}
              onClick={() => a.setPreset(p.key)}
              sx={{
                height: 36,
                borderRadius: 1.5,
                bgcolor: s.backgroundPaper,
                border: 2,
                borderColor: a.themePresetKey === p.key ? 'primary.main' : 'divider',
                gap: 0.5,
              }}
            >
              <Box sx={{ width: 8, height: 8, borderRadius: '50%', bgcolor: s.primary }} />
              <Box sx={{ width: 14, height: 4, borderRadius: 2, bgcolor: s.secondary }} />
            </ButtonBase>
          </Tooltip>
        );
      })}
    </Box>
  );
}

function AccentSwatches() {
  const a = useAppearance();
  return (
    <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(6, 1fr)', gap: 1 }}>
      {ACCENT_SWATCHES.map((s) => (
        <Tooltip key={s.color} title={s.label}>
          <ButtonBase
            aria-label={s.label}
            onClick={() => a.setAccentOverride(s.color)}
            sx={{ height: 24, borderRadius: '50%', bgcolor: s.color }}
          />
        </Tooltip>
      ))}
    </Box>
  );
}
