// A name or text the page shows but did not write (a stored name, a model's
// title). Its reading direction is isolated, so a right-to-left override in it
// cannot reorder the words around it; where a person decides on it
// (`reveal`), its direction controls are shown as visible marks instead of
// being obeyed. A long name is clamped with an ellipsis to `lines` lines and
// its whole text, controls written out, is the hover title.
import type { ElementType } from 'react';
import { Box, type SxProps, type Theme } from '@mui/material';
import { revealBidiControls, splitBidiControls } from '../lib/storedName';

export interface StoredNameProps {
  text: string | null | undefined;
  /** Lines shown at most before the ellipsis; 0 for the whole text. */
  lines?: number;
  /** Shows direction controls as marks: for texts a person approves or acts on. */
  reveal?: boolean;
  /** The element drawn; a `bdi` unless told otherwise. */
  component?: ElementType;
  /** The hover title; the whole text by default, `null` for none (the caller shows it). */
  title?: string | null;
  testId?: string;
  sx?: SxProps<Theme>;
}

// `lines` 0 shows the whole text, wrapped anywhere (a detail pane that scrolls).
const clampSx = (lines: number) =>
  lines === 0
    ? { display: 'block', overflowWrap: 'anywhere' }
    : lines === 1
      ? { display: 'block', whiteSpace: 'nowrap', textOverflow: 'ellipsis' }
      : { display: '-webkit-box', WebkitBoxOrient: 'vertical', WebkitLineClamp: lines, overflowWrap: 'anywhere', wordBreak: 'break-word' };

export function StoredName(props: StoredNameProps) {
  const text = props.text ?? '';
  const lines = props.lines ?? 1;
  const parts = props.reveal ? splitBidiControls(text) : null;
  const revealed = parts?.some((p) => p.kind === 'control') ?? false;
  const title = props.title === undefined ? revealBidiControls(text) : props.title ?? undefined;
  return (
    <Box
      component={props.component ?? 'bdi'}
      dir="auto"
      title={title}
      data-testid={props.testId}
      data-stored-name=""
      data-revealed={revealed ? 'true' : undefined}
      sx={[{ unicodeBidi: 'isolate', overflow: 'hidden', minWidth: 0, maxWidth: '100%', ...clampSx(lines) }, ...(Array.isArray(props.sx) ? props.sx : [props.sx])]}
    >
      {parts && revealed
        ? parts.map((p, i) =>
            p.kind === 'text' ? (
              p.text
            ) : (
              <Box
                key={i}
                component="span"
                data-bidi-control={p.code}
                aria-label={p.name}
                sx={{ fontFamily: 'monospace', fontSize: '0.85em', px: 0.25, mx: 0.25, borderRadius: 0.5, border: 1, borderColor: 'warning.main', color: 'warning.main', unicodeBidi: 'isolate' }}
              >
                {p.code}
              </Box>
            ),
          )
        : text}
    </Box>
  );
}
