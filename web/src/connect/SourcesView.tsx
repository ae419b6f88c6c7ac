import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Card,
  CardActionArea,
  CardContent,
  Chip,
  CircularProgress,
  IconButton,
  InputAdornment,
  Menu,
  MenuItem,
  Stack,
  Tab,
  Tabs,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import { MoreVertical } from 'lucide-react';
import { errorText, invoke, invokeQuiet } from '../lib/bridge';
import { WarningList } from './WarningList';
import { AddSourceWizard } from './AddSourceWizard';
import { SourceTables } from './SourceTables';
import { ProviderMark } from './ProviderMark';
import { registerSource, type DetectionResult } from './wizardLogic';
import {
  ambientChips,
  ambientPrompt,
  answerWarnings,
  canActivate,
  keyStatus,
  needsNoSecret,
  capabilityEntries,
  cardLocator,
  connectorFamily,
  detailLocator,
  FAMILIES,
  filterConnectors,
  FILTER_CHIPS,
  galleryLastUsed,
  parsePublicConfig,
  plural,
  sortSavedByLastUse,
  type ActivationResult,
  type ChipId,
  type ConnectionProfileRow,
  type ConnectorDescriptor,
} from './sourcesLogic';
import { parseUtc } from '../lib/dates';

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

type Mode = { kind: 'gallery' } | { kind: 'detail'; key: string };

/**
 * The Sources view: the gallery of connectors and saved sources, and the
 * detail of one saved source. It holds no copy of the profiles beyond the
 * last read; every change is followed by a reload.
 */
export function SourcesView(props: SourcesViewProps) {
  const [connectors, setConnectors] = useState<ConnectorDescriptor[]>([]);
  const [profiles, setProfiles] = useState<ConnectionProfileRow[]>([]);
  const [reload, setReload] = useState(0);
  const [mode, setMode] = useState<Mode>({ kind: 'gallery' });
  const [search, setSearch] = useState('');
  const [chip, setChip] = useState<ChipId>('all');
  const [wizard, setWizard] = useState<{ open: boolean; connectorId: string }>({ open: false, connectorId: '' });
  const [busy, setBusy] = useState<string | null>(null);
  const [detailError, setDetailError] = useState<string | null>(null);
  const [cardError, setCardError] = useState<{ key: string; text: string } | null>(null);
  const [activationWarnings, setActivationWarnings] = useState<{ key: string; warnings: string[] } | null>(null);
  const [tab, setTab] = useState('overview');
  const [renaming, setRenaming] = useState<{ key: string; text: string } | null>(null);
  const [menu, setMenu] = useState<{ anchor: HTMLElement; row: ConnectionProfileRow } | null>(null);
  // One probe result for the whole view: it describes the active engine, not a profile.
  const [capabilities, setCapabilities] = useState<unknown>(null);
  const [probeError, setProbeError] = useState<string | null>(null);
  useEffect(() => setTab('overview'), [mode]);

  useEffect(() => {
    let gone = false;
    Promise.all([
      invokeQuiet<ConnectorDescriptor[]>('list_connectors'),
      invokeQuiet<ConnectionProfileRow[]>('list_connection_profiles'),
    ]).then(([c, p]) => {
      if (gone) return;
      setConnectors(Array.isArray(c) ? c : []);
      setProfiles(Array.isArray(p) ? p : []);
    });
    return () => {
      gone = true;
    };
  }, [reload]);
  const refresh = () => setReload((n) => n + 1);

  const activate = useCallback(
    async (row: ConnectionProfileRow, fromDetail: boolean) => {
      setBusy(`activate:${row.profile_key}`);
      setDetailError(null);
      setCardError(null);
      setActivationWarnings(null);
      try {
        const result = await invoke<ActivationResult>('activate_profile', { profileKey: row.profile_key });
        props.onActivated(result, row.provider);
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
    [props],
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
  }, []);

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

  const shown = mode.kind === 'detail' ? profiles.find((p) => p.profile_key === mode.key) : undefined;
  const filtered = useMemo(() => filterConnectors(connectors, chip, search), [connectors, chip, search]);
  const saved = useMemo(() => sortSavedByLastUse(profiles), [profiles]);
  const now = Date.now();

  // A wizard asked for from outside opens once per request.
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

  const tablesBrowser = (
    <SourceTables
      tables={props.mountedTables ?? []}
      onQuery={(sql) => window.dispatchEvent(new CustomEvent('korvu:open-query', { detail: { sql, title: null } }))}
      onProfile={(t) => props.onOpenProfile?.(t)}
    />
  );

  const wizardDialog = (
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
    const connector = connectors.find((c) => c.id === shown.provider);
    const cfg = parsePublicConfig(shown.public_config_json);
    const isActive = shown.profile_key === props.activeProfileKey;
    return (
      <Box sx={{ p: 3 }} data-testid="source-detail">
        <Button onClick={() => setMode({ kind: 'gallery' })}>Back to gallery</Button>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center', mt: 1 }}>
          <Typography variant="h5">{shown.label}</Typography>
          <Chip
            size="small"
            label={shown.has_secret ? 'SECRET OK' : needsNoSecret(shown.provider) ? 'NO KEY NEEDED' : 'NO SECRET'}
            color={shown.has_secret ? 'success' : 'default'}
          />
          {isActive ? (
            <Chip size="small" color="primary" label="ACTIVE" />
          ) : (
            <Tooltip title={canActivate(shown) ? 'Load this connection as the active engine' : 'Enter credentials first to activate'}>
              <span>
                <Button
                  variant="contained"
                  size="small"
                  disabled={!canActivate(shown) || busy !== null}
                  onClick={() => activate(shown, true)}
                >
                  {busy === `activate:${shown.profile_key}` ? 'Connecting…' : 'Set active'}
                </Button>
              </span>
            </Tooltip>
          )}
          <Tooltip title="Probe engine capabilities">
            <span>
              <Button size="small" variant="outlined" disabled={busy !== null} onClick={() => probe(shown)}>
                {busy === `probe:${shown.profile_key}` ? 'Probing…' : 'Probe'}
              </Button>
            </span>
          </Tooltip>
        </Stack>
        <Typography color="text.secondary">
          {detailLocator(shown)} · {connector?.label ?? shown.provider}
        </Typography>
        {probeError && (
          <Alert severity="error" sx={{ my: 2 }} data-testid="probe-error">
            {probeError}
          </Alert>
        )}
        {detailError && (
          <Alert severity="error" onClose={() => setDetailError(null)} sx={{ my: 2, whiteSpace: 'pre-wrap' }} data-testid="detail-error">
            {detailError}
          </Alert>
        )}
        {activationWarnings?.key === shown.profile_key && <WarningList testId="activation-warnings" warnings={activationWarnings.warnings} />}
        <Tabs value={tab} onChange={(_, v) => setTab(v)} sx={{ mt: 2 }}>
          <Tab value="overview" label="Overview" />
          <Tab value="tables" label="Tables" />
          <Tab value="credentials" label="Credentials" />
          <Tab value="byoc" label="BYOC" />
          <Tab value="activity" label="Activity" />
        </Tabs>
        {tab === 'overview' && (
          <Box sx={{ mt: 2 }}>
            <Typography variant="h6">{shown.label}</Typography>
            <Typography>
              {connector?.label ?? shown.provider} · profile key {shown.profile_key}
            </Typography>
            {props.onIngest && (
              <Button size="small" variant="outlined" sx={{ mt: 1 }} onClick={() => props.onIngest?.(shown)}>
                Register dataset
              </Button>
            )}
            <Box component="dl" data-testid="detail-fields" sx={{ display: 'grid', gridTemplateColumns: 'max-content 1fr', columnGap: 2, rowGap: 0.5, mt: 2 }}>
              {(
                [
                  ['Provider', shown.provider],
                  ['Workspace', shown.workspace_id || '—'],
                  ['Created', localTime(shown.created_at)],
                  ['Updated', localTime(shown.updated_at)],
                  ['Last used', galleryLastUsed(shown.last_used_at, now)],
                  ['Secret', shown.has_secret ? 'Stored in keychain' : 'Not stored'],
                ] as const
              ).map(([k, v]) => (
                <Box key={k} sx={{ display: 'contents' }}>
                  <Typography component="dt" variant="body2" color="text.secondary">
                    {k}
                  </Typography>
                  <Typography component="dd" variant="body2" sx={{ m: 0 }}>
                    {v}
                  </Typography>
                </Box>
              ))}
            </Box>
            <Typography variant="subtitle2" sx={{ mt: 2 }}>
              Public config
            </Typography>
            {Object.keys(cfg).length === 0 ? (
              <Typography color="text.secondary">No public config was stored for this profile.</Typography>
            ) : (
              Object.entries(cfg).map(([k, v]) => (
                <Typography key={k} variant="body2">
                  {k}: {typeof v === 'object' ? JSON.stringify(v) : String(v)}
                </Typography>
              ))
            )}
            <Typography variant="subtitle2" sx={{ mt: 2 }}>
              Capabilities
            </Typography>
            {capabilities ? (
              <Box data-testid="capabilities">
                {capabilityEntries(capabilities).map(([k, v]) => (
                  <Typography key={k} variant="body2">
                    {k}: {v}
                  </Typography>
                ))}
              </Box>
            ) : (
              <Typography color="text.secondary">Probe the engine from the header to populate capabilities.</Typography>
            )}
            {connector && connector.tags?.length > 0 && (
              <>
                <Typography variant="subtitle2" sx={{ mt: 2 }}>
                  Tags
                </Typography>
                <Stack direction="row" spacing={0.5} sx={{ flexWrap: 'wrap' }}>
                  {connector.tags.map((t) => (
                    <Chip key={t} size="small" label={t} />
                  ))}
                </Stack>
              </>
            )}
          </Box>
        )}
        {tab === 'tables' &&
          (isActive ? (
            tablesBrowser
          ) : (
            <Box sx={{ mt: 2 }} data-testid="source-tables-inactive">
              <Typography>This source is not the active one.</Typography>
              <Typography color="text.secondary">Set it active to browse its tables here.</Typography>
            </Box>
          ))}
        {tab === 'credentials' && (
          <CredentialsPanel row={shown} onChanged={refresh} onDeleteProfile={() => remove(shown)} />
        )}
        {tab === 'byoc' && (
          <Box sx={{ mt: 2 }}>
            <Alert severity="info">
              BYOC run-targets let this connection execute on your own compute (Glue, EMR, Dataproc, or a custom executor). Configure
              them from the Publish stage.
            </Alert>
            <Typography variant="subtitle2" sx={{ mt: 2 }}>
              Supported run-targets
            </Typography>
            {['Local DuckDB', 'AWS Glue', 'Amazon EMR', 'GCP Dataproc', 'Custom executor'].map((t) => (
              <Typography key={t} variant="body2">
                {t}
              </Typography>
            ))}
          </Box>
        )}
        {tab === 'activity' && (
          <Box sx={{ mt: 2 }}>
            <Typography variant="body2">Profile created · {localTime(shown.created_at)}</Typography>
            <Typography variant="body2">Profile last updated · {localTime(shown.updated_at)}</Typography>
            <Typography variant="body2">
              {shown.last_used_at ? `Last used · ${localTime(shown.last_used_at)}` : `Never used · ${localTime(shown.updated_at)}`}
            </Typography>
          </Box>
        )}
        {ambientBar}
      </Box>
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
        <Button variant="contained" onClick={() => setWizard({ open: true, connectorId: '' })}>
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
      <TextField
        size="small"
        placeholder="Search connectors…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        sx={{ mt: 2, minWidth: 320 }}
        slotProps={{
          input: {
            endAdornment: search ? (
              <InputAdornment position="end">
                <IconButton size="small" aria-label="Clear search" onClick={() => setSearch('')}>
                  ×
                </IconButton>
              </InputAdornment>
            ) : undefined,
          },
        }}
      />
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', mt: 2, flexWrap: 'wrap' }}>
        {FILTER_CHIPS.map((f) => (
          <Chip key={f.id} label={f.label} color={chip === f.id ? 'primary' : 'default'} onClick={() => setChip(f.id)} />
        ))}
        <Typography variant="body2" color="text.secondary">
          {plural(filtered.length, 'connector')}
        </Typography>
      </Stack>
      {chip === 'all' && saved.length > 0 && (
        <Box sx={{ mt: 3 }} data-testid="saved-sources">
          <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
            <Typography variant="h6">Saved sources</Typography>
            <Typography variant="body2" color="text.secondary">
              {saved.length} saved
            </Typography>
            {props.onManage && <Button onClick={props.onManage}>Manage</Button>}
          </Stack>
          <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(260px, 1fr))', gap: 2, mt: 1 }}>
            {saved.map((p) => {
              const isActive = p.profile_key === props.activeProfileKey;
              return (
                <Card key={p.profile_key} variant="outlined" data-profile-key={p.profile_key}>
                  <CardActionArea onClick={() => setMode({ kind: 'detail', key: p.profile_key })}>
                    <CardContent>
                      <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
                        {renaming?.key === p.profile_key ? (
                          <TextField
                            size="small"
                            autoFocus
                            value={renaming.text}
                            slotProps={{ htmlInput: { 'aria-label': 'New name' } }}
                            onClick={(e) => e.stopPropagation()}
                            onChange={(e) => setRenaming({ key: p.profile_key, text: e.target.value })}
                            onKeyDown={(e) => {
                              e.stopPropagation();
                              if (e.key === 'Enter') void rename(p, renaming.text);
                              if (e.key === 'Escape') setRenaming(null);
                            }}
                          />
                        ) : (
                          <Typography sx={{ fontWeight: 600 }}>{p.label}</Typography>
                        )}
                        <Chip size="small" label={isActive ? 'ACTIVE' : 'SAVED'} color={isActive ? 'primary' : 'default'} />
                      </Stack>
                      <Typography variant="caption">{p.provider.toUpperCase()}</Typography>
                      <Typography variant="body2" color="text.secondary" noWrap title={cardLocator(p)}>
                        {cardLocator(p)}
                      </Typography>
                      <Typography variant="caption" color="text.secondary">
                        {keyStatus(p)} · {galleryLastUsed(p.last_used_at, now)}
                      </Typography>
                      {cardError?.key === p.profile_key && (
                        <Typography variant="body2" color="error" data-testid="card-error" sx={{ mt: 0.5, whiteSpace: 'pre-wrap' }}>
                          {cardError.text}
                        </Typography>
                      )}
                      {activationWarnings?.key === p.profile_key && <WarningList testId="activation-warnings" warnings={activationWarnings.warnings} />}
                    </CardContent>
                  </CardActionArea>
                  <Stack direction="row" spacing={1} sx={{ px: 1, pb: 1 }}>
                    {!isActive && (
                      <Button size="small" disabled={busy !== null} onClick={() => activate(p, false)}>
                        {busy === `activate:${p.profile_key}` ? <CircularProgress size={14} /> : 'Set as active connection'}
                      </Button>
                    )}
                    <Button size="small" onClick={() => setRenaming({ key: p.profile_key, text: p.label })}>
                      Rename
                    </Button>
                    <IconButton
                      size="small"
                      aria-label="More actions"
                      aria-haspopup="menu"
                      onClick={(e) => setMenu({ anchor: e.currentTarget, row: p })}
                    >
                      <MoreVertical size={16} />
                    </IconButton>
                  </Stack>
                </Card>
              );
            })}
          </Box>
          <Menu open={menu !== null} anchorEl={menu?.anchor} onClose={() => setMenu(null)}>
            <MenuItem
              onClick={() => {
                if (menu) setMode({ kind: 'detail', key: menu.row.profile_key });
                setMenu(null);
              }}
            >
              View details
            </MenuItem>
            <MenuItem
              onClick={() => {
                if (menu) setRenaming({ key: menu.row.profile_key, text: menu.row.label });
                setMenu(null);
              }}
            >
              Rename
            </MenuItem>
            <MenuItem
              disabled={busy !== null}
              sx={{ color: 'error.main' }}
              onClick={() => {
                if (menu) void remove(menu.row);
                setMenu(null);
              }}
            >
              Remove
            </MenuItem>
          </Menu>
        </Box>
      )}
      {filtered.length === 0 ? (
        <Box sx={{ mt: 4 }}>
          <Typography variant="h6">No sources match that search</Typography>
          <Typography color="text.secondary">Try another name or choose a different type.</Typography>
          {search && <Button onClick={() => setSearch('')}>Clear search</Button>}
        </Box>
      ) : (
        <Box
          id="connect-source-gallery"
          data-guide="connect-source-gallery"
          sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 2, mt: 3 }}
        >
          {filtered.map((c) => {
            const family = connectorFamily(c);
            return (
              <Card key={c.id} variant="outlined" sx={{ borderTop: `3px solid ${FAMILIES[family].accent}` }} data-connector-id={c.id}>
                <CardActionArea onClick={() => setWizard({ open: true, connectorId: c.id })}>
                  <CardContent>
                    <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                      <ProviderMark provider={c.id} />
                      <Box>
                        <Typography sx={{ fontWeight: 600 }}>{c.label}</Typography>
                        <Typography variant="caption" color="text.secondary">
                          {family}
                        </Typography>
                      </Box>
                    </Stack>
                    <Typography variant="body2" sx={{ mt: 1 }}>
                      Connect
                    </Typography>
                  </CardContent>
                </CardActionArea>
              </Card>
            );
          })}
        </Box>
      )}
      {ambientBar}
      {wizardDialog}
    </Box>
  );
}

/**
 * The Ask composer at the foot of the view: what is typed becomes an Ask turn,
 * prefixed with the connection in view so the answer knows its context.
 */
function SourcesAskBar(props: { chips: Array<{ label: string; hint?: string }>; onSubmit(text: string): void }) {
  const [text, setText] = useState('');
  const send = () => {
    if (!text.trim()) return;
    props.onSubmit(text);
    setText('');
  };
  return (
    <Box
      data-testid="sources-ask-bar"
      sx={{ position: 'sticky', bottom: 0, mt: 3, mx: 'auto', maxWidth: 960, display: 'flex', gap: 1, alignItems: 'center', py: 1, bgcolor: 'background.paper' }}
    >
      {props.chips.slice(0, 3).map((c) => (
        <Chip key={`${c.label}:${c.hint ?? ''}`} size="small" variant="outlined" label={c.hint ? `${c.label} · ${c.hint}` : c.label} />
      ))}
      <TextField
        size="small"
        fullWidth
        placeholder="Ask Korvu about this source…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            send();
          }
        }}
        slotProps={{ htmlInput: { 'aria-label': 'Ask Korvu composer' } }}
      />
      <Button variant="contained" disabled={!text.trim()} onClick={send}>
        Ask
      </Button>
    </Box>
  );
}

function localTime(text: string | null | undefined): string {
  const t = parseUtc(text);
  return t === null ? '—' : new Date(t).toLocaleString();
}

/**
 * The secret of one profile. The core answers it with each value masked; a
 * mask saved back unchanged keeps the stored value, so rotating one field means
 * retyping only that one. The text lives only in this panel's state while it is
 * shown: it goes to the core's credential store and never to web storage.
 */
function CredentialsPanel(props: { row: ConnectionProfileRow; onChanged(): void; onDeleteProfile(): void }) {
  const { row } = props;
  const [secret, setSecret] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = async (fn: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    setNote(null);
    try {
      await fn();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const load = () =>
    run(async () => {
      const text = await invokeQuiet<string | null>('load_connection_credentials', {
        profileKey: row.profile_key,
        workspaceId: row.workspace_id ?? null,
      });
      if (typeof text === 'string' && text) {
        setSecret(text);
        setNote('Loaded current keychain secret (values masked). Replace a masked value and save to rotate it.');
      } else {
        setSecret('');
        setNote('No keychain secret found for this profile key.');
      }
    });
  // The row says whether activation should read a secret: it follows the
  // store, and changes only after the store did.
  const markSecret = async (hasSecret: boolean) => {
    if (row.has_secret === hasSecret) return;
    await invoke('register_connection_profile', {
      profileKey: row.profile_key,
      label: row.label,
      provider: row.provider,
      publicConfigJson: row.public_config_json ?? '{}',
      hasSecret,
      workspaceId: row.workspace_id ?? null,
    });
  };
  const save = () =>
    run(async () => {
      try {
        await invoke('save_connection_credentials', {
          profileKey: row.profile_key,
          secretPayload: secret.trim(),
          workspaceId: row.workspace_id ?? null,
        });
      } catch (e) {
        setNote('Failed to save credential.');
        throw e;
      }
      setNote('Credential saved to OS keychain.');
      try {
        await markSecret(true);
      } finally {
        props.onChanged();
      }
    });
  const drop = () =>
    run(async () => {
      try {
        await invoke('delete_connection_credentials', { profileKey: row.profile_key, workspaceId: row.workspace_id ?? null });
      } catch (e) {
        setNote('Failed to delete credential.');
        throw e;
      }
      setSecret('');
      setNote('Credential removed from OS keychain.');
      try {
        await markSecret(false);
      } finally {
        props.onChanged();
      }
    });
  return (
    <Box sx={{ mt: 2 }} data-testid="credentials-panel">
      <Alert severity={row.has_secret ? 'success' : 'info'}>
        {row.has_secret
          ? 'This connection has a secret stored in the OS keychain. Rotate or remove it below.'
          : 'No secret is currently stored. Add one to enable automated access.'}
      </Alert>
      <Typography variant="body2" color="text.secondary" sx={{ my: 1 }}>
        Korvu stores secrets via the OS keychain using the profile key as an identifier. Rotating a credential means re-running the
        wizard and providing the new secret — the public config stays intact.
      </Typography>
      <TextField
        label="Keychain secret payload (JSON or token)"
        placeholder='{"access_key_id":"...","secret_access_key":"..."}'
        multiline
        minRows={3}
        fullWidth
        value={secret}
        onChange={(e) => setSecret(e.target.value)}
        autoComplete="off"
        slotProps={{ htmlInput: { spellCheck: false, style: { WebkitTextSecurity: 'disc' } as React.CSSProperties } }}
      />
      {note && <Typography sx={{ mt: 1 }}>{note}</Typography>}
      {error && (
        <Alert severity="error" sx={{ mt: 1 }}>
          {error}
        </Alert>
      )}
      <Stack direction="row" spacing={1} sx={{ mt: 1 }}>
        <Button disabled={busy} onClick={load}>
          Load
        </Button>
        <Button disabled={busy || !secret.trim()} variant="contained" onClick={save}>
          Save / rotate
        </Button>
        <Button disabled={busy} onClick={drop}>
          Delete secret
        </Button>
        <Button disabled={busy} color="error" onClick={props.onDeleteProfile}>
          Delete profile
        </Button>
      </Stack>
    </Box>
  );
}
