// The window module: loaded on demand by the title-bar controls, so pages that
// never show them never fetch it.
import { invoke } from './commands';

export interface WindowControls {
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  close(): Promise<void>;
  isMaximized(): Promise<boolean>;
  /** Calls `cb` whenever the window changes size; resolves with the unsubscribe function. */
  onResized(cb: () => void): Promise<() => void>;
}

const LABEL = 'main';

export function currentWindow(): WindowControls {
  return {
    minimize: async () => void (await invoke('plugin:window|minimize', { label: LABEL })),
    toggleMaximize: async () => void (await invoke('plugin:window|toggle_maximize', { label: LABEL })),
    close: async () => void (await invoke('plugin:window|close', { label: LABEL })),
    isMaximized: async () => (await invoke('plugin:window|is_maximized', { label: LABEL })) === true,
    // The web view fills the window, so the page's own resize event is the
    // window's: maximising, restoring and dragging an edge all raise it.
    onResized: async (cb) => {
      const listener = () => cb();
      window.addEventListener('resize', listener);
      return () => window.removeEventListener('resize', listener);
    },
  };
}
