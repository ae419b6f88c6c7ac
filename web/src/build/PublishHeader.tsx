// The top of the Publish workspace: title and actions, the count tiles and the section tabs.
import { Box, Button, Paper, Tab, Tabs, Tooltip, Typography } from '@mui/material';

export type Section = 'assets' | 'snapshots' | 'schedules' | 'targets';

export const SECTIONS: { id: Section; label: string; line: string }[] = [
  { id: 'assets', label: 'Assets', line: 'Published parquet / Iceberg / Delta' },
  { id: 'snapshots', label: 'Snapshots', line: 'Open-table history & diffs' },
  { id: 'schedules', label: 'Schedules', line: 'Cron occurrences by month' },
  { id: 'targets', label: 'Run targets', line: 'Compute engines & BYOC' },
];

export function PublishHeader(props: { onTick(): void; onConfigure(): void }) {
  return (
    <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start', flexWrap: 'wrap' }}>
      <Box sx={{ flex: '1 1 420px', minWidth: 0 }}>
        <Typography variant="overline" color="text.secondary">
          Publish
        </Typography>
        <Typography variant="h2" component="h2">
          Assets, snapshots & schedules
        </Typography>
        <Typography variant="body2" color="text.secondary">
          The operational side of Korvu: track what's published, browse snapshot history, watch schedules fire, and configure BYOC run
          targets.
        </Typography>
      </Box>
      <Box sx={{ display: 'flex', gap: 1 }}>
        <Tooltip title="Run the cron scheduler one tick">
          <Button variant="outlined" onClick={props.onTick}>
            Tick scheduler
          </Button>
        </Tooltip>
        <Button variant="contained" onClick={props.onConfigure}>
          Configure runtime
        </Button>
      </Box>
    </Box>
  );
}

export function PublishTiles(props: { assets: number; schedules: number; targets: number }) {
  return (
    <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: 'repeat(3, minmax(0, 1fr))' }}>
      {[
        { label: 'Assets', n: props.assets, warn: false },
        { label: 'Schedules', n: props.schedules, warn: false },
        { label: 'Run targets', n: props.targets, warn: props.targets === 0 },
      ].map((t) => (
        <Paper key={t.label} variant="outlined" sx={{ p: 1.5, borderColor: t.warn ? 'warning.main' : undefined }} data-testid={`publish-tile-${t.label}`}>
          <Typography variant="caption" color={t.warn ? 'warning.main' : 'text.secondary'}>
            {t.label}
          </Typography>
          <Typography variant="h3" component="p">
            {t.n}
          </Typography>
        </Paper>
      ))}
    </Box>
  );
}

export function SectionTabs(props: { section: Section; onSection(s: Section): void; counts: Record<Section, number> }) {
  return (
    <Tabs value={props.section} onChange={(_, v) => props.onSection(v)} variant="scrollable" aria-label="Publish sections">
      {SECTIONS.map((s) => (
        <Tab
          key={s.id}
          value={s.id}
          sx={{ alignItems: 'flex-start', textTransform: 'none' }}
          label={
            <Box sx={{ textAlign: 'left' }}>
              <Typography variant="subtitle2" component="span">
                {s.label}
                {props.counts[s.id] > 0 ? ` (${props.counts[s.id]})` : ''}
              </Typography>
              <Typography variant="caption" color="text.secondary" sx={{ display: 'block' }}>
                {s.line}
              </Typography>
            </Box>
          }
        />
      ))}
    </Tabs>
  );
}
