import { useCallback, useEffect, useReducer, type ReactNode } from 'react';
import { Alert, Box } from '@mui/material';
import { AnimatePresence, motion } from 'framer-motion';
import { autoHideMs, closeToast, emptyToasts, pushToast, type Severity, type ToastState } from '../lib/toastQueue';
import { ToastContext, type PushToast } from '../lib/toast';

type Action = { type: 'push'; text: string; severity: Severity } | { type: 'close'; id: number };

function reducer(s: ToastState, a: Action): ToastState {
  return a.type === 'push' ? pushToast(s, a.text, a.severity) : closeToast(s, a.id);
}

/** The toast queue lives as long as the page; one toast shows at a time. */
export function ToastProvider(props: { children: ReactNode }) {
  const [state, dispatch] = useReducer(reducer, emptyToasts);
  const push = useCallback<PushToast>((text, severity = 'info') => dispatch({ type: 'push', text, severity }), []);
  const shown = state.shown;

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
        sx={{
          position: 'fixed',
          right: 16,
          bottom: { xs: 96, sm: 48 },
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
