import { isShell, rawInvoke } from './transport';

export type Args = Record<string, unknown>;

/** Calls a named command; resolves with its value, rejects with its error text. */
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  try {
    return rawInvoke(name, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The command call for background reads: any failure becomes an absent result. */
export async function invokeQuiet<T = unknown>(name: string, args: Args = {}): Promise<T | undefined> {
  try {
    return await invoke<T>(name, args);
  } catch {
    return undefined;
  }
}

/** The text of a rejection, whatever shape it came in. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

// The reads below answer at once with their default outside the shell, so a
// plain browser never waits on a bridge that is not there.

export async function listWorkspaces<T = unknown>(): Promise<T[]> {
  if (!isShell()) return [];
  return (await invoke<T[] | null>('list_workspaces')) ?? [];
}

export async function getActiveWorkspaceId(): Promise<string | null> {
  if (!isShell()) return null;
  try {
    return (await invoke<string | null>('get_active_workspace_id')) ?? null;
  } catch {
    return null;
  }
}

export async function getUserIdentity<T = unknown>(): Promise<T | null> {
  if (!isShell()) return null;
  try {
    return (await invoke<T | null>('get_user_identity')) ?? null;
  } catch {
    return null;
  }
}

export async function listConnectionProfiles<T = unknown>(workspaceId?: string | null): Promise<T[]> {
  if (!isShell()) return [];
  return (await invoke<T[] | null>('list_connection_profiles', { workspaceId: workspaceId ?? null })) ?? [];
}

export async function identityListProviders<T = unknown>(): Promise<T[]> {
  if (!isShell()) return [];
  try {
    return (await invoke<T[] | null>('identity_list_providers')) ?? [];
  } catch {
    return [];
  }
}

export async function identityCurrentSession<T = unknown>(): Promise<T | null> {
  if (!isShell()) return null;
  try {
    return (await invoke<T | null>('identity_current_session')) ?? null;
  } catch {
    return null;
  }
}
