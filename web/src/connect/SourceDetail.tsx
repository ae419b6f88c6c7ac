import { useEffect, useState, type ReactNode } from 'react';
import { Alert, Box, Button, Chip, Stack, Tab, Tabs, Tooltip, Typography } from '@mui/material';
import { WarningList } from './WarningList';
import { CredentialsPanel } from './CredentialsPanel';
import type { SourcesState } from './useSources';
import {
  canActivate,
  capabilityEntries,
  detailLocator,
  galleryLastUsed,
  needsNoSecret,
  parsePublicConfig,
  type ConnectionProfileRow,
  type ConnectorDescriptor,
} from './sourcesLogic';
import { parseUtc } from '../lib/dates';

export function localTime(text: string | null | undefined): string {
  const t = parseUtc(text);
  return t === null ? '—' : new Date(t).toLocaleString();
}

/** The detail of one saved source: its header with the actions, then one tab at a time. */
export function SourceDetail(props: {
  state: SourcesState;
  shown: ConnectionProfileRow;
  isActive: boolean;
  onIngest?(row: ConnectionProfileRow): void;
  tablesBrowser: ReactNode;
  ambientBar: ReactNode;
}) {
  const { state, shown, isActive } = props;
  const [tab, setTab] = useState('overview');
  useEffect(() => setTab('overview'), [state.mode]);
  const connector = state.connectors.find((c) => c.id === shown.provider);
  return (
    <Box sx={{ p: 3 }} data-testid="source-detail">
      <Button onClick={() => state.setMode({ kind: 'gallery' })}>Back to gallery</Button>
      <DetailHeader state={state} shown={shown} isActive={isActive} />
      <Typography color="text.secondary">
        {detailLocator(shown)} · {connector?.label ?? shown.provider}
      </Typography>
      {state.probeError && (
        <Alert severity="error" sx={{ my: 2 }} data-testid="probe-error">
          {state.probeError}
        </Alert>
      )}
      {state.detailError && (
        <Alert severity="error" onClose={() => state.setDetailError(null)} sx={{ my: 2, whiteSpace: 'pre-wrap' }} data-testid="detail-error">
          {state.detailError}
        </Alert>
      )}
      {state.activationWarnings?.key === shown.profile_key && (
        <WarningList testId="activation-warnings" warnings={state.activationWarnings.warnings} />
      )}
      <Tabs value={tab} onChange={(_, v) => setTab(v)} sx={{ mt: 2 }}>
        <Tab value="overview" label="Overview" />
        <Tab value="tables" label="Tables" />
        <Tab value="credentials" label="Credentials" />
        <Tab value="byoc" label="BYOC" />
        <Tab value="activity" label="Activity" />
      </Tabs>
      {tab === 'overview' && (
        <OverviewTab shown={shown} connector={connector} capabilities={state.capabilities} onIngest={props.onIngest} />
      )}
      {tab === 'tables' &&
        (isActive ? (
          props.tablesBrowser
        ) : (
          <Box sx={{ mt: 2 }} data-testid="source-tables-inactive">
            <Typography>This source is not the active one.</Typography>
            <Typography color="text.secondary">Set it active to browse its tables here.</Typography>
          </Box>
        ))}
      {tab === 'credentials' && (
        <CredentialsPanel row={shown} onChanged={state.refresh} onDeleteProfile={() => state.remove(shown)} />
      )}
      {tab === 'byoc' && <ByocTab />}
      {tab === 'activity' && <ActivityTab shown={shown} />}
      {props.ambientBar}
    </Box>
  );
}

function DetailHeader(props: { state: SourcesState; shown: ConnectionProfileRow; isActive: boolean }) {
  const { state, shown } = props;
  const { busy } = state;
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', mt: 1 }}>
      <Typography variant="h5">{shown.label}</Typography>
      <Chip
        size="small"
        label={shown.has_secret ? 'SECRET OK' : needsNoSecret(shown.provider) ? 'NO KEY NEEDED' : 'NO SECRET'}
        color={shown.has_secret ? 'success' : 'default'}
      />
      {props.isActive ? (
        <Chip size="small" color="primary" label="ACTIVE" />
      ) : (
        <Tooltip title={canActivate(shown) ? 'Load this connection as the active engine' : 'Enter credentials first to activate'}>
          <span>
            <Button
              variant="contained"
              size="small"
              disabled={!canActivate(shown) || busy !== null}
              onClick={() => state.activate(shown, true)}
            >
              {busy === `activate:${shown.profile_key}` ? 'Connecting…' : 'Set active'}
            </Button>
          </span>
        </Tooltip>
      )}
      <Tooltip title="Probe engine capabilities">
        <span>
          <Button size="small" variant="outlined" disabled={busy !== null} onClick={() => state.probe(shown)}>
            {busy === `probe:${shown.profile_key}` ? 'Probing…' : 'Probe'}
          </Button>
        </span>
      </Tooltip>
    </Stack>
  );
}

function OverviewTab(props: {
  shown: ConnectionProfileRow;
  connector: ConnectorDescriptor | undefined;
  capabilities: unknown;
  onIngest?(row: ConnectionProfileRow): void;
}) {
  const { shown, connector, capabilities } = props;
  return (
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
      <DetailFields shown={shown} />
      <PublicConfig shown={shown} />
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
  );
}

function DetailFields({ shown }: { shown: ConnectionProfileRow }) {
  const now = Date.now();
  return (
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
  );
}

function PublicConfig({ shown }: { shown: ConnectionProfileRow }) {
  const cfg = parsePublicConfig(shown.public_config_json);
  return (
    <>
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
    </>
  );
}

function ByocTab() {
  return (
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
  );
}

function ActivityTab({ shown }: { shown: ConnectionProfileRow }) {
  return (
    <Box sx={{ mt: 2 }}>
      <Typography variant="body2">Profile created · {localTime(shown.created_at)}</Typography>
      <Typography variant="body2">Profile last updated · {localTime(shown.updated_at)}</Typography>
      <Typography variant="body2">
        {shown.last_used_at ? `Last used · ${localTime(shown.last_used_at)}` : `Never used · ${localTime(shown.updated_at)}`}
      </Typography>
    </Box>
  );
}
