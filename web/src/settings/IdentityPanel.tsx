// The settings dialog's Identity tab: who is signed in, and signing out.
import { useState } from 'react';
import { Alert, Avatar, Box, Button, CircularProgress, Typography } from '@mui/material';
import LogoutRounded from '@mui/icons-material/LogoutRounded';
import { errorText } from '../lib/bridge';
import { useIdentity } from '../lib/identity/IdentityProvider';
import { avatarLetter } from '../lib/identity/names';
import { lastActive, providerName } from './identityText';

export function IdentityPanel() {
  const identity = useIdentity();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const session = identity.session;
  if (!session) return <Typography variant="body2">No active session.</Typography>;
  const name = session.display_name || session.email || 'Signed-in user';
  const signOut = async () => {
    setBusy(true);
    setError(null);
    try {
      await identity.signOut();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Box data-testid="identity-panel" sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
      <Typography variant="h3">Identity</Typography>
      <Typography variant="body2">You're signed in. Sign-in is required and refreshes after 24 hours of inactivity.</Typography>
      {error && <Alert severity="error">{error}</Alert>}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5 }}>
        <Avatar sx={{ width: 48, height: 48 }}>{avatarLetter(session.display_name || session.email || '')}</Avatar>
        <Box sx={{ minWidth: 0 }}>
          <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>{name}</Typography>
          {session.email && <Typography variant="body2">{session.email}</Typography>}
          <Typography variant="caption" sx={{ color: 'text.secondary' }}>
            via {providerName(session.issuer)} · last active {lastActive(session.last_seen_at, Date.now())}
          </Typography>
        </Box>
      </Box>
      <Box>
        <Button color="warning" variant="outlined" disabled={busy} startIcon={busy ? <CircularProgress size={16} /> : <LogoutRounded />} onClick={() => void signOut()}>
          Sign out
        </Button>
      </Box>
    </Box>
  );
}
