import { useEffect, useState } from 'react';
import { Alert, Box } from '@mui/material';
import { errorText, invoke, isShell } from '../lib/bridge';

type Greeting = { state: 'loading' } | { state: 'ok'; text: string } | { state: 'error'; text: string };

/**
 * One round trip to the core when the page starts. Its answer is kept in the
 * page as proof the bridge answers, in an attribute of an empty element, so no
 * one sees, hears, finds or copies it (a greeting is no status anyone needs);
 * only a failure is shown, because without a bridge nothing in the page can work.
 */
export function CoreCheck() {
  const [greeting, setGreeting] = useState<Greeting>({ state: 'loading' });
  useEffect(() => {
    let cancelled = false;
    invoke<string>('greet', { name: 'Korvudb' }).then(
      (text) => !cancelled && setGreeting({ state: 'ok', text: String(text) }),
      (e) => !cancelled && setGreeting({ state: 'error', text: errorText(e) }),
    );
    return () => {
      cancelled = true;
    };
  }, []);
  if (greeting.state === 'ok') {
    return (
      <Box
        aria-hidden="true"
        data-testid="greet-answer"
        data-answer={greeting.text}
        // Visually hidden. In sx a bare 1 means 100%, so the sizes are spelled in px.
        sx={{ position: 'fixed', top: 0, left: 0, width: '1px', height: '1px', m: '-1px', overflow: 'hidden', clip: 'rect(0 0 0 0)', whiteSpace: 'nowrap' }}
      />
    );
  }
  if (greeting.state === 'error') {
    return (
      <Alert
        severity={isShell() ? 'error' : 'warning'}
        data-testid="greet-error"
        sx={{ position: 'fixed', left: '50%', top: 68, transform: 'translateX(-50%)', zIndex: 1500 }}
      >
        {greeting.text}
      </Alert>
    );
  }
  return null;
}
