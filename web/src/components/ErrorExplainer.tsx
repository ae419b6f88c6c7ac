import { useState } from 'react';
import { Alert, AlertTitle, Box, Button, Link, Stack, Typography } from '@mui/material';
import { explainError } from '../lib/errorExplainer';

export interface ErrorExplainerProps {
  error: unknown;
  severity?: 'error' | 'warning' | 'info';
  /** Title and hint only. */
  compact?: boolean;
  onDismiss?(): void;
  action?: { label: string; onClick(): void };
  onRetry?(): void;
  /** Opens the "Learn more" link outside the application. */
  onOpenLink?(url: string): void;
}

/**
 * The shared panel for a failed action. Besides the explanation it always
 * keeps the core's own text visible, so a rule that matches loosely never
 * hides what actually happened.
 */
export function ErrorExplainer(props: ErrorExplainerProps) {
  if (props.error === null || props.error === undefined) return null;
  const x = explainError(props.error);
  // A body that is the core's own text is shown as the core wrote it (below).
  const showBody = !props.compact && x.body !== x.title && x.body !== x.raw;
  const showRaw = !props.compact && x.raw !== x.title;
  const openLink = (url: string) => {
    if (props.onOpenLink) props.onOpenLink(url);
    else window.open(url, '_blank', 'noopener,noreferrer');
  };
  return (
    <Alert severity={props.severity ?? 'error'} onClose={props.onDismiss} data-testid="error-explainer" data-error-code={x.code}>
      <AlertTitle>{x.title}</AlertTitle>
      {showBody && <Typography variant="body2">{x.body}</Typography>}
      {showRaw && <RawText text={x.raw} />}
      {(x.hint || x.link) && (
        <Box sx={{ mt: 1 }}>
          {x.hint && (
            <>
              <Typography variant="body2" component="span" sx={{ fontWeight: 600 }}>
                Try this:{' '}
              </Typography>
              <Typography variant="body2" component="span">
                {x.hint}
              </Typography>{' '}
            </>
          )}
          {/* A link with no hint still leads somewhere useful. */}
          {x.link && (
            <Link component="button" variant="body2" onClick={() => openLink(x.link!)}>
              Learn more
            </Link>
          )}
        </Box>
      )}
      {(props.action || props.onRetry) && (
        <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
          {props.action && (
            <Button size="small" onClick={props.action.onClick}>
              {props.action.label}
            </Button>
          )}
          {props.onRetry && (
            <Button size="small" onClick={props.onRetry}>
              Retry
            </Button>
          )}
        </Stack>
      )}
    </Alert>
  );
}

const FOLDED_LINES = 3;

/**
 * The core's text as written: monospace with its line breaks and blanks kept
 * (an engine's caret line points at a column), folded to its first lines when
 * long, with a switch to show it whole.
 */
function RawText(props: { text: string }) {
  const lines = props.text.split('\n');
  const long = lines.length > FOLDED_LINES || props.text.length > 400;
  const [open, setOpen] = useState(false);
  const shown = long && !open ? lines.slice(0, FOLDED_LINES).join('\n').slice(0, 400) : props.text;
  return (
    <Box sx={{ mt: 0.5 }}>
      <Box
        component="pre"
        data-testid="error-explainer-detail"
        data-expanded={long ? String(open) : undefined}
        sx={{ m: 0, fontFamily: 'monospace', fontSize: 12, whiteSpace: 'pre-wrap', wordBreak: 'break-word', maxHeight: open ? 320 : undefined, overflow: 'auto' }}
      >
        {shown}
        {long && !open ? '…' : ''}
      </Box>
      {long && (
        <Link component="button" variant="caption" data-testid="error-explainer-toggle" onClick={() => setOpen((o) => !o)}>
          {open ? 'Show less' : 'Show full message'}
        </Link>
      )}
    </Box>
  );
}
