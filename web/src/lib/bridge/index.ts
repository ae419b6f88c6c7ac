export { invoke, invokeQuiet, errorText, listWorkspaces, getActiveWorkspaceId, getUserIdentity } from './commands';
export { listConnectionProfiles, identityListProviders, identityCurrentSession, type Args } from './commands';
export { callOf, type CommandName, type ArgsOf, type CommandCall, type CommandCallWithArgs, type CommandRequest } from './commands';
export { isShell, isDesktopShell, bridgeKey, type ShellEvent } from './transport';
export { subscribe, type SubscriptionTarget, type Unsubscribe } from './events';
export { openDialog, openDialogAvailable, type OpenDialogOptions, type DialogFilter } from './dialog';
export { loadWindowControls, type WindowControls } from './windowControls';
export { platformKind, currentPlatformKind, type PlatformKind } from './platform';
export { generateSqlStream, makeStreamRequestId, SQL_CHUNK_EVENT, type SqlChunk, type SqlStreamDeps } from './sqlStream';
