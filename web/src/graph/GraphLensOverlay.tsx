// The lens over the whole window, which the shell toggles with G (the shell
// owns the key); it opens on the catalog graph.
import { Box, Dialog, IconButton, Tooltip, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { GraphLens } from './GraphLens';
import { lensStageLabel } from './graphModel';

export function GraphLensOverlay(props: { open: boolean; stage: string | null; onClose(): void }) {
  const from = lensStageLabel(props.stage);
  return (
    <Dialog
      open={props.open}
      onClose={props.onClose}
      maxWidth={false}
      slotProps={{ paper: { 'aria-label': 'Graph lens', sx: { width: 'calc(100vw - 48px)', height: 'calc(100vh - 48px)', maxHeight: 'none', m: 0 } } }}
    >
      <Box sx={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 2, py: 1, borderBottom: 1, borderColor: 'divider' }}>
          <Typography variant="h6" component="h2" sx={{ whiteSpace: 'nowrap' }}>
            Graph lens{from ? ` · from ${from}` : ''}
          </Typography>
          <Typography variant="body2" sx={{ color: 'text.secondary' }}>
            Schema, catalog, evidence
          </Typography>
          <Box sx={{ flex: 1 }} />
          <Tooltip title="Press G or Esc to close">
            <Box component="kbd" sx={{ px: 0.75, border: 1, borderColor: 'divider', borderRadius: 0.75, fontSize: '0.75rem', fontFamily: 'monospace' }}>
              G
            </Box>
          </Tooltip>
          <IconButton aria-label="Close lens" onClick={props.onClose}>
            <X size={18} strokeWidth={1.75} />
          </IconButton>
        </Box>
        <Box sx={{ flex: 1, minHeight: 0 }}>
          <GraphLens initialMode="catalog" />
        </Box>
      </Box>
    </Dialog>
  );
}
