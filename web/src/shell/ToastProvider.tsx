import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode } from 'react';
import { Alert, Box } from '@mui/material';
import { AnimatePresence, motion } from 'framer-motion';
import { autoHideMs, closeToast, emptyToasts, pushToast, type Severity, type ToastState } from '../lib/toastQueue';
import { ToastContext, type PushToast } from '../lib/toast';
import { TOP_BAR_HEIGHT } from '../lib/layout';
import { controlRects, pickSpot, toastSpots } from '../lib/toastPlacement';

// Below the top bar, above the status strip.
const MARGINS = { top: TOP_BAR_HEIGHT + 8, bottom: 48, edge: 16 };

type Action = { type: 'push'; text: string; severity: Severity } | { type: 'close'; id: number };

function reducer(s: ToastState, a: Action): ToastState {
  return a.type === 'push' ? pushToast(s, a.text, a.severity) : closeToast(s, a.id);
}

/** The toast queue lives as long as the page; one toast shows at a time. */
export function ToastProvider(props: { children: ReactNode }) {
  const [state, dispatch] = useReducer(reducer, emptyToasts);
  const push = useCallback<PushToast>((text, severity = 'info') => dispatch({ type: 'push', text, severity }), []);
  const shown = state.shown;
  const box = useRef<HTMLDivElement | null>(null);
  // Where the shown toast sits: chosen once it is measured, before it paints, so it never lands on a control.
  const [spot, setSpot] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const el = box.current;
    // The last place is kept while a closing toast fades out there.
    if (!shown || !el) return;
    const r = el.getBoundingClientRect();
    const spots = toastSpots({ width: window.innerWidth, height: window.innerHeight }, { width: r.width, height: r.height }, MARGINS);
    const at = pickSpot(spots, controlRects(document, el));
    setSpot({ left: at.left, top: at.top });
  }, [shown]);

  useEffect(() => {
    if (!shown) return;
    const ms = autoHideMs(shown.severity);
    if (ms === null) return;
    const t = setTimeout(() => dispatch({ type: 'close', id: shown.id }), ms);
    return () => clearTimeout(t);
  }, [shown]);

  return (
    <ToastContext.Provider value={push}>
      {props.children}
      <Box
        ref={box}
        data-testid="toast-box"
        sx={{
          position: 'fixed',
          ...(spot ? { left: spot.left, top: spot.top } : { right: MARGINS.edge, bottom: MARGINS.bottom, visibility: 'hidden' }),
          zIndex: (t) => t.zIndex.snackbar,
          pointerEvents: 'none',
        }}
      >
        <AnimatePresence>
          {shown && (
            <motion.div
              key={shown.id}
              initial={{ opacity: 0, y: 8 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: 8 }}
              transition={{ type: 'spring', stiffness: 400, damping: 30, mass: 0.8 }}
              style={{ pointerEvents: 'auto' }}
            >
              <Alert
                data-testid="toast"
                data-severity={shown.severity}
                variant="filled"
                severity={shown.severity}
                onClose={() => dispatch({ type: 'close', id: shown.id })}
                sx={{ minWidth: 320, maxWidth: 560, whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}
              >
                {shown.text}
              </Alert>
            </motion.div>
          )}
        </AnimatePresence>
      </Box>
    </ToastContext.Provider>
  );
}
