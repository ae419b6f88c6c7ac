import { useState } from 'react';
import { Alert, Box, Button, Stack, TextField, Typography } from '@mui/material';
import { invoke, invokeQuiet } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import type { ConnectionProfileRow } from './sourcesLogic';

// The row says whether activation should read a secret: it follows the
// store, and changes only after the store did.
async function markSecret(row: ConnectionProfileRow, hasSecret: boolean) {
  if (row.has_secret === hasSecret) return;
  await invoke('register_connection_profile', {
    profileKey: row.profile_key,
    label: row.label,
    provider: row.provider,
    publicConfigJson: row.public_config_json ?? '{}',
    hasSecret,
    workspaceId: row.workspace_id ?? null,
  });
}

/**
 * The secret of one profile. The core answers it with each value masked; a
 * mask saved back unchanged keeps the stored value, so rotating one field means
 * retyping only that one. The text lives only in this panel's state while it is
 * shown: it goes to the core's credential store and never to web storage.
 */
function useCredentials(row: ConnectionProfileRow, onChanged: () => void) {
  const [secret, setSecret] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const { pending: busy, error, track } = useCommand<void>();
  const run = (fn: () => Promise<void>) => {
    setNote(null);
    return track(fn);
  };
  const load = () =>
    run(async () => {
      const text = await invokeQuiet<string | null>('load_connection_credentials', {
        profileKey: row.profile_key,
        workspaceId: row.workspace_id ?? null,
      });
      if (typeof text === 'string' && text) {
        setSecret(text);
        setNote('Loaded current keychain secret (values masked). Replace a masked value and save to rotate it.');
      } else {
        setSecret('');
        setNote('No keychain secret found for this profile key.');
      }
    });
  const save = () =>
    run(async () => {
      try {
        await invoke('save_connection_credentials', {
          profileKey: row.profile_key,
          secretPayload: secret.trim(),
          workspaceId: row.workspace_id ?? null,
        });
      } catch (e) {
        setNote('Failed to save credential.');
        throw e;
      }
      setNote('Credential saved to OS keychain.');
      try {
        await markSecret(row, true);
      } finally {
        onChanged();
      }
    });
  const drop = () =>
    run(async () => {
      try {
        await invoke('delete_connection_credentials', { profileKey: row.profile_key, workspaceId: row.workspace_id ?? null });
      } catch (e) {
        setNote('Failed to delete credential.');
        throw e;
      }
      setSecret('');
      setNote('Credential removed from OS keychain.');
      try {
        await markSecret(row, false);
      } finally {
        onChanged();
      }
    });
  return { secret, setSecret, note, error, busy, load, save, drop };
}

export function CredentialsPanel(props: { row: ConnectionProfileRow; onChanged(): void; onDeleteProfile(): void }) {
  const { row } = props;
  const { secret, setSecret, note, error, busy, load, save, drop } = useCredentials(row, props.onChanged);
  return (
    <Box sx={{ mt: 2 }} data-testid="credentials-panel">
      <Alert severity={row.has_secret ? 'success' : 'info'}>
        {row.has_secret
          ? 'This connection has a secret stored in the OS keychain. Rotate or remove it below.'
          : 'No secret is currently stored. Add one to enable automated access.'}
      </Alert>
      <Typography variant="body2" color="text.secondary" sx={{ my: 1 }}>
        Korvu stores secrets via the OS keychain using the profile key as an identifier. Rotating a credential means re-running the
        wizard and providing the new secret — the public config stays intact.
      </Typography>
      <TextField
        label="Keychain secret payload (JSON or token)"
        placeholder='{"access_key_id":"...","secret_access_key":"..."}'
        multiline
        minRows={3}
        fullWidth
        value={secret}
        onChange={(e) => setSecret(e.target.value)}
        autoComplete="off"
        slotProps={{ htmlInput: { spellCheck: false, style: { WebkitTextSecurity: 'disc' } as React.CSSProperties } }}
      />
      {note && <Typography sx={{ mt: 1 }}>{note}</Typography>}
      {error && (
        <Alert severity="error" sx={{ mt: 1 }}>
          {error}
        </Alert>
      )}
      <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
        <Button disabled={busy} onClick={load}>
          Load
        </Button>
        <Button disabled={busy || !secret.trim()} variant="contained" onClick={save}>
          Save / rotate
        </Button>
        <Button disabled={busy} onClick={drop}>
          Delete secret
        </Button>
        <Button disabled={busy} color="error" onClick={props.onDeleteProfile}>
          Delete profile
        </Button>
      </Stack>
    </Box>
  );
}
