// Texts the identity pieces derive from the session, identity and workspace.

export interface Session {
  display_name?: string | null;
  email?: string | null;
  issuer?: string | null;
  last_seen_at?: string | null;
}

export interface UserIdentity {
  display_name?: string | null;
  email?: string | null;
  active_workspace_id?: string | null;
}

export interface Workspace {
  workspace_id: string;
  name: string;
  color_hex?: string | null;
  environment_label?: string | null;
}

export interface ProviderInfo {
  id: string;
  display_name?: string;
  configured?: boolean;
}

const nonBlank = (s: string | null | undefined): string | null => (s && s.trim() ? s : null);

/** Initials of the workspace badge: first letters of the first two words. */
export function workspaceInitials(identity: UserIdentity | null, workspace: Workspace | null): string {
  const source =
    nonBlank(identity?.display_name) ?? nonBlank(identity?.email) ?? (workspace ? workspace.name : 'Workspace');
  const words = source.split(/\s+/).filter(Boolean);
  return words
    .slice(0, 2)
    .map((w) => Array.from(w)[0]?.toUpperCase() ?? '')
    .join('');
}

/** The text behind the account avatar: display name, else e-mail, else "Signed in". */
export function accountText(session: Session): string {
  return session.display_name ?? session.email ?? 'Signed in';
}

/** The avatar's letter: the first of the text, upper-cased; "?" when the text is blank. */
export function avatarLetter(text: string): string {
  const t = text.trim();
  return t ? (Array.from(t)[0] ?? '?').toUpperCase() : '?';
}

/** The active workspace id: the core's answer, else the identity's, else the first workspace's. */
export function resolveActiveWorkspaceId(
  answer: string | null,
  identity: UserIdentity | null,
  workspaces: readonly Workspace[],
): string | null {
  return answer || identity?.active_workspace_id || workspaces[0]?.workspace_id || null;
}

export const SIGN_IN_PROVIDERS: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'google', label: 'Continue with Google' },
  { id: 'microsoft', label: 'Continue with Microsoft' },
  { id: 'github', label: 'Continue with GitHub' },
];
