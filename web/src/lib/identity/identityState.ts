// What the identity holder keeps between reads, and how one read folds into it.
import { resolveActiveWorkspaceId, type ProviderInfo, type Session, type UserIdentity, type Workspace } from './names';

export type ProvidersRead = { kind: 'ok'; list: ProviderInfo[] } | { kind: 'absent' } | { kind: 'error'; text: string };

export interface Loaded {
  ready: boolean;
  session: Session | null;
  identity: UserIdentity | null;
  workspaces: Workspace[];
  activeAnswer: string | null;
  providers: ProviderInfo[];
  providersUnreadable: string | null;
  configuredSeen: boolean;
}

export const NOTHING_LOADED: Loaded = {
  ready: false,
  session: null,
  identity: null,
  workspaces: [],
  activeAnswer: null,
  providers: [],
  providersUnreadable: null,
  configuredSeen: false,
};

export interface ReadAnswers {
  session: Session | null;
  workspaces: { ok: true; w: Workspace[] } | { ok: false };
  identity: UserIdentity | null;
  active: string | null;
  providers: ProvidersRead;
}

/** A failed workspace or provider read keeps what the last read found. */
export function foldRead(prev: Loaded, read: ReadAnswers): Loaded {
  const { providers, workspaces } = read;
  const list = providers.kind === 'ok' ? providers.list : providers.kind === 'absent' ? [] : prev.providers;
  const configuredNow = list.some((p) => p.configured === true);
  return {
    ready: true,
    session: read.session,
    identity: read.identity,
    workspaces: workspaces.ok ? workspaces.w.filter((x) => x && typeof x.workspace_id === 'string') : prev.workspaces,
    activeAnswer: read.active,
    providers: list,
    providersUnreadable: providers.kind === 'error' ? providers.text : null,
    // Once the core has said sign-in is required, a later unreadable list keeps it required.
    configuredSeen: providers.kind === 'error' ? prev.configuredSeen : configuredNow,
  };
}

export interface IdentityFacts {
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
}

export function identityFacts(state: Loaded): IdentityFacts {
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
  };
}
