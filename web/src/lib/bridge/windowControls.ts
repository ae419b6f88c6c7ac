import { isDesktopShell } from './transport';
import type { WindowControls } from './window';

export type { WindowControls };

/** The window control set inside the desktop window; null anywhere else or when it cannot load. */
export async function loadWindowControls(): Promise<WindowControls | null> {
  if (!isDesktopShell()) return null;
  try {
    const module = await import('./window');
    return module.currentWindow();
  } catch {
    return null;
  }
}
