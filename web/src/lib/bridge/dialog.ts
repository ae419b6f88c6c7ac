import { invoke } from './commands';
import { isDesktopShell } from './transport';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

/** The native file dialog exists only in the desktop window; a browser gets a path field instead. */
export function openDialogAvailable(): boolean {
  return isDesktopShell();
}

/** Resolves with the chosen path, or null when the user cancels or the answer is not a path. */
export async function openDialog(options: OpenDialogOptions): Promise<string | null> {
  if (!openDialogAvailable()) throw 'The file dialog is only available in the desktop window';
  const answer = await invoke('plugin:dialog|open', { options: Object.freeze({ ...options }) });
  return typeof answer === 'string' ? answer : null;
}
