import { isShell, rawInvoke } from './transport';
import type { CommandArgs, CommandsNeedingArgs } from './commands.gen';

export type Args = Record<string, unknown>;

/** A command the core registers. */
export type CommandName = keyof CommandArgs;
export type ArgsOf<N extends CommandName> = CommandArgs[N];

/**
 * One call's name and arguments, as the parameters of a call: a known name,
 * and the arguments that command reads (left out when it needs none).
 */
export type CommandCall = {
  [N in CommandName]: N extends CommandsNeedingArgs ? [name: N, args: CommandArgs[N]] : [name: N, args?: CommandArgs[N]];
}[CommandName];

/**
 * The same with the arguments always written out: the shape of the call paths
 * handed to logic as a dependency, so a fake may take `(name, args)` as given.
 */
export type CommandCallWithArgs = { [N in CommandName]: [name: N, args: CommandArgs[N]] }[CommandName];

/**
 * A call kept as data (a table of reads, a drafting choice): its name and
 * arguments are checked together where the object is written.
 */
export type CommandRequest = { [N in CommandName]: { command: N; args: CommandArgs[N] } }[CommandName];

/** The parameters of `invoke` for a request kept as data. */
export function callOf(request: CommandRequest): CommandCallWithArgs {
  // The request's name and arguments were checked as a pair where it was written.
  return [request.command, request.args] as CommandCallWithArgs;
}

/** Calls a named command; resolves with its value, rejects with its error text. */
export function invoke<T = unknown>(...[name, args]: CommandCall): Promise<T> {
  try {
    return rawInvoke(name, args ?? {}) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

/** The command call for background reads: any failure becomes an absent result. */
export async function invokeQuiet<T = unknown>(...call: CommandCall): Promise<T | undefined> {
  try {
    return await invoke<T>(...call);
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
