import { useCallback, useEffect, useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { answerWarnings, type ActivationResult, type ConnectionProfileRow, type ConnectorDescriptor } from './sourcesLogic';

export type SourcesMode = { kind: 'gallery' } | { kind: 'detail'; key: string };

/**
 * The Sources view's reads and actions: connectors and saved profiles as last
 * read, and the calls that change them. Every change is followed by a reload.
 */
export function useSources(onActivated: (result: ActivationResult, provider: string) => void) {
  const [connectors, setConnectors] = useState<ConnectorDescriptor[]>([]);
  const [profiles, setProfiles] = useState<ConnectionProfileRow[]>([]);
  const [reload, setReload] = useState(0);
  const [mode, setMode] = useState<SourcesMode>({ kind: 'gallery' });
  const [renaming, setRenaming] = useState<{ key: string; text: string } | null>(null);

  const { track: read } = useCommand<void>();
  useEffect(() => {
    void read(async (live) => {
      const [c, p] = await Promise.all([
        invokeQuiet<ConnectorDescriptor[]>('list_connectors'),
        invokeQuiet<ConnectionProfileRow[]>('list_connection_profiles'),
      ]);
      if (!live()) return;
      setConnectors(Array.isArray(c) ? c : []);
      setProfiles(Array.isArray(p) ? p : []);
    });
  }, [reload, read]);
  const refresh = () => setReload((n) => n + 1);

  const activation = useActivation(onActivated, refresh);
  const { setBusy, setDetailError } = activation;

  const remove = useCallback(async (row: ConnectionProfileRow) => {
    setBusy(`remove:${row.profile_key}`);
    try {
      await invoke('forget_connection_profile', { profileKey: row.profile_key, workspaceId: row.workspace_id ?? null });
      setMode((m) => (m.kind === 'detail' && m.key === row.profile_key ? { kind: 'gallery' } : m));
      refresh();
    } catch (e) {
      setDetailError(errorText(e));
    } finally {
      setBusy(null);
    }
  }, []);

  // Renaming re-registers the profile with everything but the label unchanged;
  // an empty name cancels, the same name still saves.
  const rename = useCallback(async (row: ConnectionProfileRow, text: string) => {
    setRenaming(null);
    const label = text.trim();
    if (!label) return;
    try {
      await invoke('register_connection_profile', {
        profileKey: row.profile_key,
        provider: row.provider,
        publicConfigJson: row.public_config_json ?? '{}',
        hasSecret: row.has_secret,
        workspaceId: row.workspace_id ?? null,
        label,
      });
      refresh();
    } catch {
      // a failed rename leaves the list as it was
    }
  }, []);

  return {
    connectors,
    profiles,
    mode,
    setMode,
    ...activation,
    renaming,
    setRenaming,
    refresh,
    remove,
    rename,
  };
}

/**
 * Making a profile the active engine and probing it. A failure shows where the
 * click was, and one action at a time is under way.
 */
function useActivation(onActivated: (result: ActivationResult, provider: string) => void, refresh: () => void) {
  const [busy, setBusy] = useState<string | null>(null);
  const [detailError, setDetailError] = useState<string | null>(null);
  const [cardError, setCardError] = useState<{ key: string; text: string } | null>(null);
  const [activationWarnings, setActivationWarnings] = useState<{ key: string; warnings: string[] } | null>(null);
  // One probe result for the whole view: it describes the active engine, not a profile.
  const [capabilities, setCapabilities] = useState<unknown>(null);
  const [probeError, setProbeError] = useState<string | null>(null);

  const activate = useCallback(
    async (row: ConnectionProfileRow, fromDetail: boolean) => {
      setBusy(`activate:${row.profile_key}`);
      setDetailError(null);
      setCardError(null);
      setActivationWarnings(null);
      try {
        const result = await invoke<ActivationResult>('activate_profile', { profileKey: row.profile_key });
        onActivated(result, row.provider);
        const warnings = answerWarnings(result);
        if (warnings.length > 0) setActivationWarnings({ key: row.profile_key, warnings });
        refresh();
      } catch (e) {
        // The failure shows where the click was: the detail's header or the card.
        if (fromDetail) setDetailError(errorText(e));
        else setCardError({ key: row.profile_key, text: errorText(e) });
      } finally {
        setBusy(null);
      }
    },
    [onActivated, refresh],
  );

  const probe = useCallback(async (row: ConnectionProfileRow) => {
    setBusy(`probe:${row.profile_key}`);
    setProbeError(null);
    try {
      const result = await invoke<unknown>('probe_connector_capabilities');
      if (result && typeof result === 'object' && Object.keys(result).length > 0) setCapabilities(result);
    } catch (e) {
      setProbeError(errorText(e));
    } finally {
      await invokeQuiet('touch_connection_profile', { profileKey: row.profile_key, workspaceId: row.workspace_id ?? null });
      setBusy(null);
      refresh();
    }
  }, [refresh]);

  return { busy, setBusy, detailError, setDetailError, cardError, activationWarnings, capabilities, probeError, activate, probe };
}

export type SourcesState = ReturnType<typeof useSources>;
