import { Fragment } from 'react';
import { Box, Dialog, DialogContent, DialogTitle, IconButton, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { modKey } from '../lib/keys';
import { keyCaps, SHORTCUT_GROUPS } from './shortcuts';

export function KeyCap(props: { children: string }) {
  return (
    <Box
      component="kbd"
      sx={(t) => ({
        display: 'inline-block',
        minWidth: 22,
        px: 0.75,
        py: 0.125,
        borderRadius: 1,
        border: `1px solid ${t.shell.border}`,
        borderBottomWidth: 2,
        fontFamily: 'inherit',
        fontSize: 12,
        fontWeight: 600,
        textAlign: 'center',
        whiteSpace: 'nowrap',
      })}
    >
      {props.children}
    </Box>
  );
}

export function ShortcutsSheet(props: { open: boolean; onClose(): void }) {
  const mod = modKey();
  return (
    <Dialog open={props.open} onClose={props.onClose} maxWidth="md" fullWidth aria-labelledby="shortcuts-title">
      <DialogTitle id="shortcuts-title" sx={{ display: 'flex', alignItems: 'center', pr: 1 }}>
        <Box sx={{ flex: 1 }}>Keyboard shortcuts</Box>
        <IconButton aria-label="Close" onClick={props.onClose} size="small">
          <X size={16} />
        </IconButton>
      </DialogTitle>
      <DialogContent>
        <Typography sx={{ color: 'text.secondary', fontSize: '0.875rem', mb: 2 }}>
          Every Korvu action is a keystroke away. Press <strong>?</strong> anywhere to recall this sheet.
        </Typography>
        <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', sm: '1fr 1fr' }, gap: 3 }}>
          {SHORTCUT_GROUPS.map((g) => (
            <Box key={g.title} component="section" aria-label={g.title}>
              <Typography sx={{ fontWeight: 700, fontSize: '0.875rem' }}>{g.title}</Typography>
              <Typography sx={{ color: 'text.secondary', fontSize: '0.75rem', mb: 1 }}>{g.blurb}</Typography>
              {g.entries.map((e) => (
                <Box key={`${e.keys.join('+')}-${e.label}`} sx={{ display: 'flex', alignItems: 'center', gap: 1.5, py: 0.5 }}>
                  <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.5, minWidth: 92, flexShrink: 0 }}>
                    {keyCaps(e.keys, mod).map((k, i) => (
                      <Fragment key={i}>
                        {i > 0 && <Typography component="span" sx={{ fontSize: 11, color: 'text.secondary' }}>+</Typography>}
                        <KeyCap>{k}</KeyCap>
                      </Fragment>
                    ))}
                  </Box>
                  <Box sx={{ minWidth: 0 }}>
                    <Typography sx={{ fontSize: '0.8125rem' }}>{e.label}</Typography>
                    {e.hint && <Typography sx={{ fontSize: '0.6875rem', color: 'text.secondary' }}>{e.hint}</Typography>}
                  </Box>
                </Box>
              ))}
            </Box>
          ))}
        </Box>
      </DialogContent>
    </Dialog>
  );
}
