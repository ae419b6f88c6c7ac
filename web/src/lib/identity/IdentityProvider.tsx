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
import { resolveActiveWorkspaceId, type ProviderInfo, type Session, type UserIdentity, type Workspace } from './names';
import { useAlive } from '../useAlive';

export const SESSION_REFRESH_MS = 300_000;

export interface Identity {
  ready: boolean;
  session: Session | null;
  identity: UserIdentity | null;
  workspaces: Workspace[];
  activeWorkspaceId: string | null;
  activeWorkspace: Workspace | null;
  providers: ProviderInfo[];
  signInConfigured: boolean;
  /** The provider list could not be read although the core has one; the gate then stays shut. */
  providersUnreadable: string | null;
  authenticated: boolean;
  signInNeeded: boolean;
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

type ProvidersRead = { kind: 'ok'; list: ProviderInfo[] } | { kind: 'absent' } | { kind: 'error'; text: string };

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

interface Loaded {
  ready: boolean;
  session: Session | null;
  identity: UserIdentity | null;
  workspaces: Workspace[];
  activeAnswer: string | null;
  providers: ProviderInfo[];
  providersUnreadable: string | null;
  configuredSeen: boolean;
}

export function IdentityProvider(props: { children: ReactNode }) {
  const [state, setState] = useState<Loaded>({
    ready: false,
    session: null,
    identity: null,
    workspaces: [],
    activeAnswer: null,
    providers: [],
    providersUnreadable: null,
    configuredSeen: false,
  });
  const alive = useAlive();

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
    setState((prev) => {
      const list = providers.kind === 'ok' ? providers.list : providers.kind === 'absent' ? [] : prev.providers;
      const configuredNow = list.some((p) => p.configured === true);
      return {
        ready: true,
        session,
        identity,
        workspaces: workspaces.ok ? workspaces.w.filter((x) => x && typeof x.workspace_id === 'string') : prev.workspaces,
        activeAnswer: active,
        providers: list,
        providersUnreadable: providers.kind === 'error' ? providers.text : null,
        // Once the core has said sign-in is required, a later unreadable list keeps it required.
        configuredSeen: providers.kind === 'error' ? prev.configuredSeen : configuredNow,
      };
    });
  }, []);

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
  }, []);

  const setActiveWorkspace = useCallback(
    async (workspaceId: string) => {
      await invoke('switch_workspace', { workspaceId });
      await refresh();
    },
    [refresh],
  );
  const updateIdentity = useCallback(async (displayName: string | null, email: string | null) => {
    const answer = await invoke<UserIdentity | null>('update_user_identity', { displayName, email });
    if (alive.current) setState((prev) => ({ ...prev, identity: answer ?? prev.identity }));
    return answer ?? null;
  }, []);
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

  const value = useMemo<Identity>(() => {
    const activeWorkspaceId = resolveActiveWorkspaceId(state.activeAnswer, state.identity, state.workspaces);
    const signInConfigured = state.configuredSeen || state.providers.some((p) => p.configured === true);
    const gateShut = signInConfigured || state.providersUnreadable !== null;
    return {
      ready: state.ready,
      session: state.session,
      identity: state.identity,
      workspaces: state.workspaces,
      activeWorkspaceId,
      activeWorkspace: state.workspaces.find((w) => w.workspace_id === activeWorkspaceId) ?? null,
      providers: state.providers,
      signInConfigured,
      providersUnreadable: state.providersUnreadable,
      authenticated: state.session !== null,
      signInNeeded: state.ready && gateShut && state.session === null,
      refresh,
      setActiveWorkspace,
      updateIdentity,
      signInWith,
      signOut,
    };
  }, [state, refresh, setActiveWorkspace, updateIdentity, signInWith, signOut]);

  return <IdentityContext.Provider value={value}>{props.children}</IdentityContext.Provider>;
}
