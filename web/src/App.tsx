import { useEffect, useState } from 'react';
import { Alert, Box, CssBaseline, Paper, ThemeProvider, Typography } from '@mui/material';
import { errorText, invoke, isShell } from './bridge';
import { TitleBarControls } from './shell/TitleBarControls';
import { theme } from './theme';

type Greeting = { state: 'loading' } | { state: 'ok'; text: string } | { state: 'error'; text: string };

function useGreeting(): Greeting {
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
  return greeting;
}

export function App() {
  const greeting = useGreeting();
  return (
    <ThemeProvider theme={theme} defaultMode="system">
      <CssBaseline />
      <Box sx={{ display: 'flex', flexDirection: 'column', height: '100vh' }}>
        <Box
          component="header"
          data-korvu-drag-region=""
          sx={{
            display: 'flex',
            alignItems: 'center',
            gap: 1.25,
            height: 40,
            pl: 1.5,
            borderBottom: 1,
            borderColor: 'divider',
            userSelect: 'none',
            WebkitAppRegion: 'drag',
          }}
        >
          <Box component="img" src="/korvu-logo.svg" alt="" sx={{ width: 20, height: 20 }} />
          <Typography component="h1" sx={{ fontSize: '0.9rem', fontWeight: 700 }}>
            Korvudb
          </Typography>
          <Box sx={{ flex: 1, alignSelf: 'stretch' }} data-korvu-drag-region="" />
          <TitleBarControls />
        </Box>
        <Box component="main" sx={{ flex: 1, p: 4 }}>
          <Paper variant="outlined" sx={{ p: 3, maxWidth: 560 }}>
            <Typography variant="h5" sx={{ fontWeight: 700, mb: 1 }}>
              Korvudb
            </Typography>
            {greeting.state === 'loading' && <Typography color="text.secondary">Connecting to the core…</Typography>}
            {greeting.state === 'ok' && <Typography data-testid="greet-answer">{greeting.text}</Typography>}
            {greeting.state === 'error' && (
              <Alert severity={isShell() ? 'error' : 'warning'} data-testid="greet-error">
                {greeting.text}
              </Alert>
            )}
          </Paper>
        </Box>
      </Box>
    </ThemeProvider>
  );
}
