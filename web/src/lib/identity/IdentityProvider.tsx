import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import {
  errorText,
  getActiveWorkspaceId,
  getUserIdentity,
  identityCurrentSession,
  invoke,
  isShell,
  listWorkspaces,
} from '../bridge';
import { type ProviderInfo, type Session, type UserIdentity, type Workspace } from './names';
import { foldRead, identityFacts, NOTHING_LOADED, type IdentityFacts, type Loaded, type ProvidersRead } from './identityState';
import { useCommand } from '../useCommand';

export const SESSION_REFRESH_MS = 300_000;

export interface Identity extends IdentityFacts {
  refresh(): Promise<void>;
  setActiveWorkspace(id: string): Promise<void>;
  updateIdentity(displayName: string | null, email: string | null): Promise<UserIdentity | null>;
  signInWith(provider: string): Promise<void>;
  signOut(): Promise<void>;
}

const IdentityContext = createContext<Identity | null>(null);

/** The active workspace, or null outside an identity holder (a view drawn on its own). */
export function useOptionalWorkspaceId(): string | null {
  return useContext(IdentityContext)?.activeWorkspaceId ?? null;
}

export function useIdentity(): Identity {
  const v = useContext(IdentityContext);
  if (!v) throw new Error('useIdentity must be used within an IdentityProvider');
  return v;
}

// A core without the command has no sign-in at all; any other failure means the
// list exists but could not be read, and the gate must not open on a guess.
async function readProviders(): Promise<ProvidersRead> {
  if (!isShell()) return { kind: 'ok', list: [] };
  try {
    const answer = await invoke<unknown>('identity_list_providers');
    return { kind: 'ok', list: Array.isArray(answer) ? (answer as ProviderInfo[]) : [] };
  } catch (e) {
    const text = errorText(e);
    if (text === 'Command identity_list_providers not found') return { kind: 'absent' };
    return { kind: 'error', text };
  }
}

/** The loaded state, its reads, and the calls that change identity or session. */
function useIdentityState() {
  const [state, setState] = useState<Loaded>(NOTHING_LOADED);
  const { alive } = useCommand();

  const refresh = useCallback(async () => {
    const [session, workspaces, identity, active, providers] = await Promise.all([
      identityCurrentSession<Session>(),
      listWorkspaces<Workspace>().then(
        (w) => ({ ok: true as const, w }),
        () => ({ ok: false as const }),
      ),
      getUserIdentity<UserIdentity>(),
      getActiveWorkspaceId(),
      readProviders(),
    ]);
    if (!alive.current) return;
    setState((prev) => foldRead(prev, { session, workspaces, identity, active, providers }));
  }, [alive]);

  useEffect(() => {
    void refresh();
  }, [refresh]);

  useEffect(() => {
    const t = setInterval(() => {
      if (!isShell()) return;
      invoke<Session | null>('identity_current_session').then(
        (s) => alive.current && setState((prev) => ({ ...prev, session: s ?? null })),
        (e) => console.warn('[IdentityContext] session refresh failed:', e),
      );
    }, SESSION_REFRESH_MS);
    return () => clearInterval(t);
  }, [alive]);

  const updateIdentity = useCallback(
    async (displayName: string | null, email: string | null) => {
      const answer = await invoke<UserIdentity | null>('update_user_identity', { displayName, email });
      if (alive.current) setState((prev) => ({ ...prev, identity: answer ?? prev.identity }));
      return answer ?? null;
    },
    [alive],
  );
  return { state, refresh, updateIdentity };
}

/** Calls that change where the user is or who they are, each followed by a fresh read. */
function useSessionActions(refresh: () => Promise<void>) {
  const setActiveWorkspace = useCallback(
    async (workspaceId: string) => {
      await invoke('switch_workspace', { workspaceId });
      await refresh();
    },
    [refresh],
  );
  const signInWith = useCallback(
    async (provider: string) => {
      await invoke('identity_sign_in_with', { provider });
      await refresh();
    },
    [refresh],
  );
  const signOut = useCallback(async () => {
    await invoke('identity_sign_out');
    await refresh();
  }, [refresh]);
  return { setActiveWorkspace, signInWith, signOut };
}

export function IdentityProvider(props: { children: ReactNode }) {
  const { state, refresh, updateIdentity } = useIdentityState();
  const { setActiveWorkspace, signInWith, signOut } = useSessionActions(refresh);
  const value = useMemo<Identity>(
    () => ({ ...identityFacts(state), refresh, setActiveWorkspace, updateIdentity, signInWith, signOut }),
    [state, refresh, setActiveWorkspace, updateIdentity, signInWith, signOut],
  );
  return <IdentityContext.Provider value={value}>{props.children}</IdentityContext.Provider>;
}
