import { useEffect, useState, type ReactNode } from 'react';
import { Alert, Box, Button, CircularProgress, Tooltip, Typography } from '@mui/material';
import WarningAmberOutlined from '@mui/icons-material/WarningAmberOutlined';
import { errorText, identityListProviders } from '../../lib/bridge';
import { useIdentity } from '../../lib/identity/IdentityProvider';
import { SIGN_IN_PROVIDERS, type ProviderInfo } from '../../lib/identity/names';

/** Decides whether the work surface may show. */
export function SignInGate(props: { children: ReactNode }) {
  const id = useIdentity();
  if (!id.ready) return null;
  if (id.signInNeeded) return <SignInScreen />;
  return (
    <>
      {props.children}
      {!id.signInConfigured && !id.session && <UnauthenticatedBadge />}
    </>
  );
}

const MARK_COLORS: Record<string, string> = { google: '#4285F4', microsoft: '#00A4EF', github: '#f0f6fc' };

function ProviderMark(props: { id: string }) {
  const letter = props.id === 'github' ? 'GH' : props.id.charAt(0).toUpperCase();
  return (
    <Box
      aria-hidden
      sx={{
        width: 20,
        height: 20,
        borderRadius: '4px',
        display: 'grid',
        placeItems: 'center',
        fontSize: 10,
        fontWeight: 700,
        color: '#0f172a',
        bgcolor: MARK_COLORS[props.id] ?? '#94a3b8',
      }}
    >
      {letter}
    </Box>
  );
}

export function SignInScreen() {
  const id = useIdentity();
  const [providers, setProviders] = useState<ProviderInfo[]>(id.providers);
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(id.providersUnreadable);

  useEffect(() => {
    let gone = false;
    identityListProviders<ProviderInfo>().then((list) => !gone && setProviders(list));
    return () => {
      gone = true;
    };
  }, []);

  const start = async (provider: string) => {
    setError(null);
    setRunning(provider);
    try {
      await id.signInWith(provider);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(null);
    }
  };

  return (
    <Box
      data-testid="sign-in-screen"
      sx={{
        position: 'fixed',
        inset: 0,
        zIndex: 2000,
        display: 'grid',
        placeItems: 'center',
        bgcolor: '#060a14',
        backgroundImage: 'radial-gradient(ellipse at top, rgba(59, 130, 246, 0.25), transparent 60%)',
        color: '#e6eaf2',
      }}
    >
      <Box sx={{ width: 360, p: 4, borderRadius: 3, bgcolor: 'rgba(15, 23, 42, 0.9)', border: '1px solid rgba(148,163,184,0.16)', textAlign: 'center' }}>
        <Typography sx={{ fontVariant: 'small-caps', letterSpacing: '0.08em', color: '#94a3b8' }}>korvudb</Typography>
        <Typography variant="h2" component="h1" sx={{ mt: 1 }}>
          Sign in to continue
        </Typography>
        <Typography variant="body2" sx={{ mt: 1, color: '#94a3b8' }}>
          Choose how you want to sign in. You'll stay signed in for 24 hours of activity.
        </Typography>
        {error && (
          <Alert severity="error" sx={{ mt: 2, textAlign: 'left', '& .MuiAlert-message': { fontFamily: 'monospace', fontSize: 12, whiteSpace: 'pre-wrap' } }}>
            {error}
          </Alert>
        )}
        <Box sx={{ display: 'grid', gap: 1, mt: 2 }}>
          {SIGN_IN_PROVIDERS.map((p) => {
            const configured = providers.some((x) => x.id === p.id && x.configured === true);
            return (
              <Button
                key={p.id}
                variant="outlined"
                disabled={!configured || running !== null}
                onClick={() => void start(p.id)}
                startIcon={running === p.id ? <CircularProgress size={18} /> : <ProviderMark id={p.id} />}
                sx={{ justifyContent: 'flex-start', flexDirection: 'row', color: '#e6eaf2' }}
              >
                <Box sx={{ textAlign: 'left' }}>
                  <div>{p.label}</div>
                  {!configured && <Typography variant="caption">Not configured in this build</Typography>}
                </Box>
              </Button>
            );
          })}
        </Box>
        <Typography variant="caption" component="p" sx={{ mt: 2, color: '#94a3b8' }}>
          Your default browser will open. Complete sign-in there, then return here.
        </Typography>
      </Box>
    </Box>
  );
}

export function UnauthenticatedBadge() {
  return (
    <Tooltip title="No OAuth providers configured. Set KORVUDB_AUTH0_DOMAIN and KORVUDB_AUTH0_CLIENT_ID and restart to require sign-in.">
      <Box
        data-testid="unauthenticated-badge"
        sx={{
          position: 'fixed',
          // In the middle of the status strip (28 px), which keeps its ends for its
          // own texts and "Workspace actions"; nothing of a view lies under it.
          left: '50%',
          transform: 'translateX(-50%)',
          bottom: 3,
          zIndex: 1500,
          display: 'flex',
          alignItems: 'center',
          gap: 0.5,
          px: 1,
          py: 0.25,
          borderRadius: 999,
          bgcolor: 'rgba(245, 158, 11, 0.18)',
          color: '#f59e0b',
          border: '1px solid rgba(245, 158, 11, 0.5)',
          fontSize: 11,
          fontWeight: 700,
          letterSpacing: '0.06em',
          textTransform: 'uppercase',
        }}
      >
        <WarningAmberOutlined sx={{ fontSize: 14 }} />
        Unauthenticated
      </Box>
    </Tooltip>
  );
}
