import { useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, Stack, Typography } from '@mui/material';
import { invoke, invokeQuiet } from '../lib/bridge';
import { AddSourceWizard } from './AddSourceWizard';
import { SourceTables } from './SourceTables';
import { SourceDetail } from './SourceDetail';
import { ConnectorGallery, ConnectorSearch, SavedSources } from './SourcesGallery';
import { SourcesAskBar } from './SourcesAskBar';
import { useSources, type SourcesState } from './useSources';
import { registerSource, type DetectionResult } from './wizardLogic';
import {
  ambientChips,
  ambientPrompt,
  filterConnectors,
  plural,
  sortSavedByLastUse,
  type ActivationResult,
  type ChipId,
  type ConnectionProfileRow,
} from './sourcesLogic';

export interface SourcesViewProps {
  activeProfileKey: string | null;
  onActivated(result: ActivationResult, provider: string): void;
  onManage?(): void;
  /** Registers a dataset from the shown profile (the shell's ingest flow). */
  onIngest?(row: ConnectionProfileRow): void;
  /**
   * Opens the Add-source wizard on one connector from outside (onboarding); a
   * new nonce opens it again. A source saved through it is made active at once.
   */
  wizardRequest?: { connectorId: string; nonce: number } | null;
  /** The requested wizard has closed, by cancel or by a saved (and activated) source. */
  onWizardClosed?(): void;
  /** The active source's tables, as the shell holds them. */
  mountedTables?: readonly string[];
  /** A folder mounted from the data setup drawer (a source with no saved profile). */
  mountedFolder?: string | null;
  /** Opens the profile view on a table. */
  onOpenProfile?(table: string): void;
}

/**
 * The Sources view: the gallery of connectors and saved sources, and the
 * detail of one saved source. It holds no copy of the profiles beyond the
 * last read; every change is followed by a reload.
 */
export function SourcesView(props: SourcesViewProps) {
  const state = useSources(props.onActivated);
  const { connectors, profiles, mode } = state;
  const [search, setSearch] = useState('');
  const [chip, setChip] = useState<ChipId>('all');
  const wizard = useWizardRequest(props, state);

  const shown = mode.kind === 'detail' ? profiles.find((p) => p.profile_key === mode.key) : undefined;
  const filtered = useMemo(() => filterConnectors(connectors, chip, search), [connectors, chip, search]);
  const saved = useMemo(() => sortSavedByLastUse(profiles), [profiles]);

  const tablesBrowser = (
    <SourceTables
      tables={props.mountedTables ?? []}
      onQuery={(sql) => window.dispatchEvent(new CustomEvent('korvu:open-query', { detail: { sql, title: null } }))}
      onProfile={(t) => props.onOpenProfile?.(t)}
    />
  );

  const ambientBar = (
    <SourcesAskBar
      chips={ambientChips(shown ?? null, connectors.length)}
      onSubmit={(text) =>
        window.dispatchEvent(
          new CustomEvent('korvu:ambient-ask', { detail: { prompt: ambientPrompt(text, shown ?? null, profiles.length), stage: 'connect' } }),
        )
      }
    />
  );

  if (shown) {
    return (
      <SourceDetail
        state={state}
        shown={shown}
        isActive={shown.profile_key === props.activeProfileKey}
        onIngest={props.onIngest}
        tablesBrowser={tablesBrowser}
        ambientBar={ambientBar}
      />
    );
  }

  return (
    <Box sx={{ p: 3 }} data-testid="sources-view">
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'flex-start' }}>
        <Box>
          <Typography variant="h5" component="h1">Connect your data</Typography>
          <Typography color="text.secondary">Add one source to start asking questions. Keys stay on this device.</Typography>
          <Typography variant="body2" color="text.secondary" data-testid="sources-state">
            {plural(profiles.length, 'saved source')}
            {props.mountedFolder ? ' · 1 mounted folder' : ''} · {connectors.length} available
          </Typography>
        </Box>
        <Button variant="contained" onClick={() => wizard.open('')}>
          Add source
        </Button>
      </Stack>
      {props.mountedFolder && (
        <Box component="section" aria-label="Mounted folder" data-testid="mounted-folder" sx={{ mt: 3 }}>
          <Typography variant="h6">Mounted folder</Typography>
          <Typography variant="body2" color="text.secondary" noWrap title={props.mountedFolder} sx={{ fontFamily: 'monospace' }}>
            {props.mountedFolder}
          </Typography>
          {tablesBrowser}
        </Box>
      )}
      <ConnectorSearch search={search} setSearch={setSearch} chip={chip} setChip={setChip} matching={filtered.length} />
      {chip === 'all' && saved.length > 0 && (
        <SavedSources state={state} saved={saved} activeProfileKey={props.activeProfileKey} onManage={props.onManage} />
      )}
      <ConnectorGallery filtered={filtered} search={search} onClearSearch={() => setSearch('')} onPick={(id) => wizard.open(id)} />
      {ambientBar}
      {wizard.dialog}
    </Box>
  );
}

/**
 * The Add-source wizard's open state, and its dialog. A wizard asked for from
 * outside opens once per request; a source saved through it opens its detail.
 */
function useWizardRequest(props: SourcesViewProps, state: SourcesState) {
  const { connectors, setMode, refresh, activate } = state;
  const [wizard, setWizard] = useState<{ open: boolean; connectorId: string }>({ open: false, connectorId: '' });
  const requested = useRef<number | null>(null);
  const [fromRequest, setFromRequest] = useState(false);
  useEffect(() => {
    const r = props.wizardRequest;
    if (!r || requested.current === r.nonce) return;
    requested.current = r.nonce;
    setMode({ kind: 'gallery' });
    setFromRequest(true);
    setWizard({ open: true, connectorId: r.connectorId });
  }, [props.wizardRequest]);
  const closeWizard = () => {
    setWizard({ open: false, connectorId: '' });
    if (fromRequest) {
      setFromRequest(false);
      props.onWizardClosed?.();
    }
  };

  const dialog = (
    <AddSourceWizard
      open={wizard.open}
      connectors={connectors}
      preselectedId={wizard.connectorId}
      onClose={closeWizard}
      detect={(connectorId) => invokeQuiet<DetectionResult>('detect_cloud_credentials', { connectorId })}
      applyDetected={async (profileKey, connectorId) =>
        (await invoke<boolean>('apply_detected_credentials', { profileKey, connectorId })) === true
      }
      register={async (request) => {
        const row = await registerSource(request, invoke);
        if (!row) return false;
        setMode({ kind: 'detail', key: request.profileKey });
        refresh();
        // From onboarding the new source is the one to ask about: it becomes active
        // (a folder needs no secret) so its tables are mounted when the wizard closes.
        if (fromRequest && !request.hasSecret) {
          await activate({ profile_key: request.profileKey, label: request.label, provider: request.provider, has_secret: false }, true);
        }
        closeWizard();
        return true;
      }}
    />
  );
  return { dialog, open: (connectorId: string) => setWizard({ open: true, connectorId }) };
}
