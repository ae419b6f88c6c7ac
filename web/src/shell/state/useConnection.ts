import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, invokeQuiet, isShell, listConnectionProfiles } from '../../lib/bridge';
import type { ActiveConnection, AnalyticalSession, CatalogDataset } from '../../lib/appTypes';
import type { useInspectorTelemetry } from '../../lib/TelemetryProvider';
import { answerWarnings, type ActivationResult } from '../../connect/sourcesLogic';
import { readLastProfile, startupProfile, writeLastProfile } from '../../sqllab/workMemory';
import { useCommand } from '../../lib/useCommand';

interface ConnectionDeps {
  workspaceId: string | null | undefined;
  workspaceRef: { readonly current: string | null | undefined };
  toast(text: string, severity?: 'success' | 'info' | 'warning' | 'error'): void;
  telemetry: ReturnType<typeof useInspectorTelemetry>;
  refreshHome(): void;
}

/**
 * The data the views share: the active profile or mounted folder, its tables,
 * the analytical session and the catalog's datasets.
 */
export function useConnection(deps: ConnectionDeps) {
  const { toast, telemetry, refreshHome } = deps;
  // Whether the shell is still mounted when one of its reads answers.
  const { alive } = useCommand();
  const [activeConnection, setActiveConnection] = useState<ActiveConnection | null>(null);
  const [analyticalSession, setAnalyticalSession] = useState<AnalyticalSession | null>(null);
  const [mountedTables, setMountedTables] = useState<string[]>([]);
  const [mountedPath, setMountedPath] = useState<string | null>(null);
  const [connectionCounter, setConnectionCounter] = useState(0);
  const [catalogDatasets, setCatalogDatasets] = useState<CatalogDataset[]>([]);
  const [selectedDataset, setSelectedDataset] = useState<CatalogDataset | null>(null);
  // Set once the start-up activation of a saved connection has ended, so onboarding never flashes.
  const [startupSettled, setStartupSettled] = useState(() => !isShell());

  const rereadSession = useCallback(() => {
    invokeQuiet<AnalyticalSession>('get_analytical_session').then((s) => alive.current && s && setAnalyticalSession(s));
  }, [alive]);

  // A profile made active (at start, from Sources, the manager or the connection
  // dialog): its tables become the mounted ones and every view that reads the
  // session reloads.
  const adoptConnection = useCallback(
    (connection: ActiveConnection, tables: string[]) => {
      // Start-up activates this profile again after a reload.
      if (connection.profileKey) writeLastProfile(deps.workspaceRef.current, connection.profileKey);
      setActiveConnection(connection);
      // The profile's engine replaces whatever folder the drawer had mounted.
      setMountedPath(null);
      setMountedTables(tables);
      rereadSession();
      setConnectionCounter((n) => n + 1);
      refreshHome();
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [rereadSession, refreshHome],
  );
  // Files a folder's engine skipped are said at once, wherever the activation started.
  const warnUnread = useCallback(
    (answer: unknown) => {
      const warnings = answerWarnings(answer);
      if (warnings.length === 0) return;
      const head = warnings.length === 1 ? 'One file could not be read' : `${warnings.length} files could not be read`;
      toast(`${head}: ${warnings.slice(0, 3).join('; ')}${warnings.length > 3 ? '; …' : ''}`, 'warning');
    },
    [toast],
  );
  const onActivated = useCallback(
    (a: ActivationResult, provider: string) => {
      const tables = Array.isArray(a.tables) ? a.tables : [];
      warnUnread(a);
      adoptConnection({ profileKey: a.profileKey, label: a.label, provider }, tables);
      telemetry.pushCommand({ command: 'db_connect', summary: `${tables.length} tables · ${a.label}`, ok: true });
    },
    [adoptConnection, telemetry, warnUnread],
  );
  const onManagerActivated = useCallback(
    (a: ActivationResult, provider: string) => {
      onActivated(a, provider);
      const n = Array.isArray(a.tables) ? a.tables.length : 0;
      telemetry.pushTrace({ level: 'info', message: `Connected: ${a.label}`, detail: `${n} tables` });
    },
    [onActivated, telemetry],
  );

  const state = {
    activeConnection, setActiveConnection, analyticalSession, mountedTables, setMountedTables, mountedPath, setMountedPath,
    connectionCounter, catalogDatasets, setCatalogDatasets, selectedDataset, setSelectedDataset, startupSettled,
    rereadSession, adoptConnection, warnUnread, onActivated, onManagerActivated,
  };
  useStartupReads(state, alive);
  useWorkspaceActivation(deps.workspaceId, state, setStartupSettled, alive);
  return state;
}

export type Connection = ReturnType<typeof useConnection>;

type Alive = { readonly current: boolean };

// Start-up reads of the session and the catalog, each on its own.
function useStartupReads(c: Pick<Connection, 'rereadSession' | 'setCatalogDatasets'>, alive: Alive) {
  useEffect(() => {
    if (!isShell()) return;
    c.rereadSession();
    invoke<unknown>('list_catalog_datasets', { limit: 300, layer: null }).then(
      (list) => alive.current && c.setCatalogDatasets(Array.isArray(list) ? (list as CatalogDataset[]) : []),
      (e) => console.warn('[App] list_catalog_datasets failed:', e),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// Start-up activation, and again on every change of workspace: the profile
// last active in this workspace (else the first that needs no question) is
// activated; a workspace never shows another workspace's source.
function useWorkspaceActivation(
  workspaceId: string | null | undefined,
  c: Pick<Connection, 'setActiveConnection' | 'setMountedTables' | 'warnUnread' | 'adoptConnection'>,
  setStartupSettled: (v: boolean) => void,
  alive: Alive,
) {
  const activation = useRef(0);
  const firstWorkspace = useRef(true);
  useEffect(() => {
    if (!isShell()) return;
    const generation = ++activation.current;
    if (!firstWorkspace.current) {
      c.setActiveConnection(null);
      c.setMountedTables([]);
    }
    firstWorkspace.current = false;
    const current = () => alive.current && generation === activation.current;
    listConnectionProfiles<{ profile_key?: string; has_secret?: boolean; provider?: string; label?: string }>(null).then(
      async (profiles) => {
        const pick = startupProfile(profiles, readLastProfile(workspaceId));
        if (!pick || !current()) {
          if (current()) setStartupSettled(true);
          return;
        }
        try {
          const a = await invoke<{ tables?: string[]; profileKey?: string; label?: string; warnings?: unknown }>('activate_profile', { profileKey: pick.profile_key! });
          if (!current()) return;
          c.warnUnread(a);
          c.adoptConnection(
            { profileKey: a?.profileKey ?? pick.profile_key!, label: a?.label ?? pick.label ?? '', provider: pick.provider ?? '' },
            Array.isArray(a?.tables) ? a!.tables! : [],
          );
        } catch (e) {
          // The source stays saved; the chip and strip say nothing is active, the log says why.
          console.warn('[App] start-up activation failed:', e);
        }
        if (current()) setStartupSettled(true);
      },
      () => current() && setStartupSettled(true),
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workspaceId]);
}
