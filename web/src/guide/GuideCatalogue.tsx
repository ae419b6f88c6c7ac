import { useEffect, useState } from 'react';
import { Box, Button, Chip, LinearProgress, Typography } from '@mui/material';
import { GUIDES, guideStatus, readProgress } from './guides';
import { GUIDE_PROGRESS_EVENT } from './GuideOverlay';

/**
 * The eight guides with their stored progress; Start or Resume hands the guide to the shell's overlay.
 * A guide in `achieved` reads as done: the workspace already holds what it would make.
 */
export function GuideCatalogue(props: { onStart(id: string): void; columns: number; achieved?: ReadonlySet<string> }) {
  const [progress, setProgress] = useState(readProgress);
  useEffect(() => {
    const on = () => setProgress(readProgress());
    window.addEventListener(GUIDE_PROGRESS_EVENT, on);
    return () => window.removeEventListener(GUIDE_PROGRESS_EVENT, on);
  }, []);
  return (
    <Box data-testid="guide-catalogue" sx={{ display: 'grid', gridTemplateColumns: `repeat(${props.columns}, minmax(0, 1fr))`, gap: 1.5 }}>
      {GUIDES.map((g) => {
        const stored = guideStatus(progress, g);
        const status = stored.kind === 'new' && props.achieved?.has(g.id) ? ({ kind: 'finished' } as const) : stored;
        const label = status.kind === 'finished' ? 'Done' : status.kind === 'started' ? `${status.done} of ${status.total} steps` : 'Not started';
        const value = status.kind === 'finished' ? 100 : status.kind === 'started' ? (status.done / status.total) * 100 : 0;
        return (
          <Box
            key={g.id}
            component="article"
            aria-label={`Guide: ${g.title}`}
            data-guide-id={g.id}
            sx={(t) => ({ p: 1.5, borderRadius: 2, border: `1px solid ${t.shell.border}`, bgcolor: t.shell.panelBg, display: 'flex', flexDirection: 'column', gap: 0.75, minWidth: 0 })}
          >
            <Typography sx={{ fontWeight: 600, fontSize: '0.875rem' }}>{g.title}</Typography>
            <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary', flex: 1 }}>{g.blurb}</Typography>
            <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
              <Chip size="small" label={g.difficulty === 'quick' ? 'Quick' : 'Standard'} variant="outlined" />
              <Typography sx={{ fontSize: '0.75rem', color: 'text.secondary' }}>{g.minutes} min</Typography>
              <Typography data-testid="guide-status" sx={{ fontSize: '0.75rem', color: 'text.secondary', flex: 1, textAlign: 'right' }}>
                {label}
              </Typography>
            </Box>
            <LinearProgress variant="determinate" value={value} aria-label={`${g.title} progress`} />
            <Button size="small" variant={status.kind === 'started' ? 'contained' : 'outlined'} onClick={() => props.onStart(g.id)} sx={{ alignSelf: 'flex-start' }}>
              {status.kind === 'started' ? 'Resume' : 'Start'}
            </Button>
          </Box>
        );
      })}
    </Box>
  );
}
