import { useState } from 'react';
import { Avatar, Box, Divider, Menu, MenuItem, Tooltip, Typography } from '@mui/material';
import { useIdentity } from '../../lib/identity/IdentityProvider';
import { accountText, avatarLetter } from '../../lib/identity/names';

/** Shown only while a session exists. */
export function AccountMenu() {
  const id = useIdentity();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [signingOut, setSigningOut] = useState(false);
  if (!id.session) return null;
  const text = accountText(id.session);
  const signOut = async () => {
    setSigningOut(true);
    try {
      await id.signOut();
    } catch (e) {
      console.warn('[IdentityContext] sign out failed:', e);
    } finally {
      setSigningOut(false);
      setAnchor(null);
    }
  };
  return (
    <>
      <Tooltip title={text}>
        <Avatar
          component="button"
          aria-label={text}
          onClick={(e: React.MouseEvent<HTMLElement>) => setAnchor(e.currentTarget)}
          sx={{
            width: 28,
            height: 28,
            fontSize: 13,
            bgcolor: '#22d3ee',
            color: '#0f172a',
            border: 0,
            cursor: signingOut ? 'wait' : 'pointer',
            opacity: signingOut ? 0.6 : 1,
          }}
        >
          {avatarLetter(text)}
        </Avatar>
      </Tooltip>
      <Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)} slotProps={{ paper: { sx: { minWidth: 240 } } }}>
        <Box sx={{ px: 2, py: 1 }}>
          <Typography sx={{ fontWeight: 600 }}>{id.session.display_name || 'Signed-in user'}</Typography>
          {id.session.email && (
            <Typography variant="body2" sx={{ color: 'text.secondary' }}>
              {id.session.email}
            </Typography>
          )}
        </Box>
        <Divider />
        <MenuItem disabled={signingOut} onClick={() => void signOut()}>
          Sign out
        </MenuItem>
      </Menu>
    </>
  );
}
