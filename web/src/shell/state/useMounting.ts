import { useCallback } from 'react';
import type { useInspectorTelemetry } from '../../lib/TelemetryProvider';
import type { Connection } from './useConnection';

type Toast = (text: string, severity?: 'success' | 'info' | 'warning' | 'error') => void;

/** Mounting a folder from the data setup drawer: said in the chat, the trace and a toast. */
export function useMounting(
  conn: Pick<Connection, 'warnUnread' | 'setMountedPath' | 'setMountedTables' | 'rereadSession'>,
  deps: { telemetry: ReturnType<typeof useInspectorTelemetry>; appendChat(role: 'system', text: string): void; toast: Toast; refreshHome(): void },
) {
  const { telemetry, appendChat, toast, refreshHome } = deps;
  const { warnUnread, setMountedPath, setMountedTables, rereadSession } = conn;
  const onMountStart = useCallback(
    (path: string) => {
      appendChat('system', 'Mounting volume...');
      telemetry.pushTrace({ level: 'info', message: 'Mounting local volume', detail: path });
    },
    [appendChat, telemetry],
  );
  const onMounted = useCallback(
    (path: string, tables: string[], warnings: string[]) => {
      if (warnings.length > 0) warnUnread({ warnings });
      setMountedPath(path);
      telemetry.pushCommand({ command: 'configure_local_engine', summary: `${tables.length} tables`, ok: true });
      setMountedTables(tables);
      rereadSession();
      refreshHome();
      appendChat('system', `Volume mounted. Detected ${tables.length} tables.`);
      toast(`Volume mounted. Detected ${tables.length} tables.`, 'success');
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [telemetry, rereadSession, appendChat, toast, warnUnread, refreshHome],
  );
  const onMountFailed = useCallback(
    (_path: string, error: string) => {
      telemetry.pushCommand({ command: 'configure_local_engine', summary: error, ok: false });
      telemetry.pushTrace({ level: 'error', message: 'Mount failed', detail: error });
      appendChat('system', `Mount failed: ${error}`);
      toast(`Mount failed: ${error}`, 'error');
    },
    [telemetry, appendChat, toast],
  );
  return { onMountStart, onMounted, onMountFailed };
}
