import { useState } from 'react';
import { Box, Button, Chip, TextField } from '@mui/material';

/**
 * The Ask composer at the foot of the view: what is typed becomes an Ask turn,
 * prefixed with the connection in view so the answer knows its context.
 */
export function SourcesAskBar(props: { chips: Array<{ label: string; hint?: string }>; onSubmit(text: string): void }) {
  const [text, setText] = useState('');
  const send = () => {
    if (!text.trim()) return;
    props.onSubmit(text);
    setText('');
  };
  return (
    <Box
      data-testid="sources-ask-bar"
      sx={{ position: 'sticky', bottom: 0, mt: 3, mx: 'auto', maxWidth: 960, display: 'flex', gap: 1, alignItems: 'center', py: 1, bgcolor: 'background.paper' }}
    >
      {props.chips.slice(0, 3).map((c) => (
        <Chip key={`${c.label}:${c.hint ?? ''}`} size="small" variant="outlined" label={c.hint ? `${c.label} · ${c.hint}` : c.label} />
      ))}
      <TextField
        size="small"
        fullWidth
        placeholder="Ask Korvu about this source…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
        slotProps={{ htmlInput: { 'aria-label': 'Ask Korvu composer' } }}
      />
      <Button variant="contained" disabled={!text.trim()} onClick={send}>
        Ask
      </Button>
    </Box>
  );
}
