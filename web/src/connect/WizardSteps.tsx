import { useMemo } from 'react';
import {
  Alert,
  Box,
  Button,
  Card,
  CardActionArea,
  CardContent,
  LinearProgress,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import LockOutlined from '@mui/icons-material/LockOutlined';
import { openDialog, openDialogAvailable } from '../lib/bridge';
import { WarningList } from './WarningList';
import type { ConnectorDescriptor } from './sourcesLogic';
import type { DetectionResult, FieldDescriptor, ProbeOutcome, StepDescriptor } from './wizardLogic';

export interface FolderCheck {
  path: string;
  ok: boolean;
  message: string | null;
  tables: number;
  warnings: string[];
}

const DATA_FILES = [{ name: 'Data files', extensions: ['csv', 'parquet', 'json', 'jsonl', 'ndjson'] }];

/** One pill per step: done ones ticked, the current one marked. */
export function StepPills({ steps, stepIndex }: { steps: readonly StepDescriptor[]; stepIndex: number }) {
  return (
    <Stack direction="row" sx={{ alignItems: 'center', mt: 1 }} data-testid="wizard-steps">
      {steps.map((s, i) => (
        <Stack key={s.id} direction="row" sx={{ alignItems: 'center' }}>
          {i > 0 && <Box sx={{ width: 16, height: 2, bgcolor: 'divider', mx: 0.5 }} />}
          <Box
            data-testid={`wizard-pill-${s.id}`}
            aria-current={i === stepIndex ? 'step' : undefined}
            title={s.title}
            sx={{
              minWidth: 24,
              height: 24,
              px: 0.75,
              borderRadius: 12,
              display: 'flex',
              alignItems: 'center',
              justifyContent: 'center',
              fontSize: 12,
              fontWeight: 600,
              bgcolor: i === stepIndex ? 'primary.main' : i < stepIndex ? 'success.main' : 'action.hover',
              color: i <= stepIndex ? 'primary.contrastText' : 'text.secondary',
            }}
          >
            {i < stepIndex ? '✓' : i + 1}
          </Box>
        </Stack>
      ))}
    </Stack>
  );
}

/** Names the connector a wizard opened on from outside is for. */
export function ConnectorBanner({ preselected }: { preselected: ConnectorDescriptor }) {
  return (
    <Stack direction="row" spacing={1.5} sx={{ alignItems: 'center', mb: 2 }} data-testid="wizard-banner">
      <Box
        sx={{
          width: 36,
          height: 36,
          borderRadius: 1,
          bgcolor: 'action.selected',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontWeight: 700,
        }}
      >
        {preselected.label.slice(0, 2).toUpperCase()}
      </Box>
      <Box>
        <Typography variant="caption" color="text.secondary">
          Connecting to
        </Typography>
        <Typography sx={{ fontWeight: 600 }}>
          {preselected.label}{' '}
          <Typography component="span" variant="caption" color="text.secondary">
            {preselected.id}
          </Typography>
        </Typography>
      </Box>
    </Stack>
  );
}

/** The first step when no connector was chosen: a searchable grid of every connector. */
export function KindStep(props: {
  connectors: ConnectorDescriptor[];
  connectorId: string;
  choose(id: string): void;
  search: string;
  setSearch(text: string): void;
}) {
  const { connectors, connectorId, choose, search, setSearch } = props;
  const tiles = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return connectors.filter(
      (c) => !needle || [c.label, c.id, c.description, ...(c.tags ?? []), c.category].join(' ').toLowerCase().includes(needle),
    );
  }, [connectors, search]);
  return (
    <Box>
      <TextField
        size="small"
        fullWidth
        placeholder="Search connectors…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        slotProps={{ htmlInput: { 'aria-label': 'Search connectors' } }}
      />
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(200px, 1fr))', gap: 1.5, mt: 2 }}>
        {tiles.map((c) => {
          const selected = c.id === connectorId;
          return (
            <Card
              key={c.id}
              variant="outlined"
              data-testid={`wizard-connector-${c.id}`}
              data-selected={selected}
              sx={{ borderColor: selected ? 'primary.main' : undefined, borderWidth: selected ? 2 : 1 }}
            >
              <CardActionArea onClick={() => choose(c.id)} aria-pressed={selected}>
                <CardContent>
                  <Typography sx={{ fontWeight: 600 }}>
                    {selected ? '✓ ' : ''}
                    {c.label}
                  </Typography>
                  <Typography variant="caption" color="text.secondary">
                    {c.category}
                  </Typography>
                  <Typography
                    variant="body2"
                    color="text.secondary"
                    sx={{ display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden' }}
                  >
                    {c.description}
                  </Typography>
                </CardContent>
              </CardActionArea>
            </Card>
          );
        })}
      </Box>
    </Box>
  );
}

export function CredentialsStep(props: {
  fields: FieldDescriptor[];
  shownFields: FieldDescriptor[];
  values: Record<string, string>;
  setValues(update: (old: Record<string, string>) => Record<string, string>): void;
  detection: DetectionResult | null;
  useDetected: boolean;
  setUseDetected(on: boolean): void;
  setError(text: string): void;
}) {
  const { fields, shownFields, values, setValues, detection, useDetected, setUseDetected, setError } = props;
  const provider = (detection?.provider ?? '').toUpperCase();
  return (
    <Box>
      {fields.length === 0 && <Typography>No credentials required for this connector.</Typography>}
      {detection && useDetected && (
        <Alert
          severity="success"
          sx={{ mb: 2 }}
          action={
            <Button size="small" onClick={() => setUseDetected(false)}>
              Override
            </Button>
          }
        >
          {provider} credentials detected on this machine — will be stored securely in OS keychain.
          {detection.sourceHints?.[0] ? ` (${detection.sourceHints[0]})` : ''}
        </Alert>
      )}
      {detection && !useDetected && (
        <Alert
          severity="warning"
          sx={{ mb: 2 }}
          action={
            <Button size="small" onClick={() => setUseDetected(true)}>
              Use detected
            </Button>
          }
        >
          Entering credentials manually. {provider} system credentials were also detected on this machine.
        </Alert>
      )}
      <Box sx={{ display: 'grid', gridTemplateColumns: { xs: '1fr', sm: '1fr 1fr' }, gap: 2, pt: 1 }}>
        {shownFields.map((f) => (
          <WizardField
            key={f.id}
            field={f}
            value={values[f.id] ?? ''}
            onChange={(v) => setValues((old) => ({ ...old, [f.id]: v }))}
            onPickError={setError}
          />
        ))}
      </Box>
    </Box>
  );
}

export function FolderTestStep(props: { folderPath: string; probing: boolean; folderCheck: FolderCheck | null; checkFolder(): Promise<unknown> }) {
  const { folderPath, probing, folderCheck, checkFolder } = props;
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 2 }} data-testid="wizard-folder-panel">
      <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
        Check the folder
      </Typography>
      <Typography variant="body2" color="text.secondary">
        Korvu opens {folderPath || 'the folder'} and lists the files it can read. Saving checks it too.
      </Typography>
      <Button variant="outlined" size="small" sx={{ mt: 1.5 }} disabled={probing || !folderPath} onClick={() => void checkFolder()}>
        {probing ? 'Checking…' : 'Check folder'}
      </Button>
      {probing && <LinearProgress sx={{ mt: 1.5 }} />}
      {!probing && folderCheck?.path === folderPath && folderCheck.ok && (
        <Box sx={{ mt: 1.5 }} data-testid="wizard-folder-ok">
          <Typography variant="body2" color="success.main">
            Folder readable: {folderCheck.tables} {folderCheck.tables === 1 ? 'table' : 'tables'} found.
          </Typography>
          {folderCheck.warnings.length > 0 && <WarningList testId="wizard-folder-warnings" warnings={folderCheck.warnings} sx={{ mt: 1 }} />}
        </Box>
      )}
      {!probing && folderCheck?.path === folderPath && !folderCheck.ok && (
        <Alert severity="error" sx={{ mt: 1.5, whiteSpace: 'pre-wrap' }} data-testid="wizard-folder-error">
          {folderCheck.message}
        </Alert>
      )}
    </Box>
  );
}

export function ProbeTestStep(props: {
  connector: ConnectorDescriptor | undefined;
  probing: boolean;
  probe: ProbeOutcome | null;
  runEngineProbe(): Promise<void>;
}) {
  const { connector, probing, probe, runEngineProbe } = props;
  return (
    <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 2 }} data-testid="wizard-probe-panel">
      <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
        Probe the connection
      </Typography>
      <Typography variant="body2" color="text.secondary">
        {connector
          ? `Korvu connects to ${connector.label} with the settings entered and lists what it offers. The active engine stays as it is.`
          : 'Korvu connects with the settings entered and lists what it offers.'}
      </Typography>
      <Button variant="outlined" size="small" sx={{ mt: 1.5 }} disabled={probing} onClick={() => void runEngineProbe()}>
        {probing ? 'Probing…' : 'Run probe'}
      </Button>
      {probing && <LinearProgress sx={{ mt: 1.5 }} />}
      {!probing && probe === null && (
        <Typography variant="body2" color="text.secondary" sx={{ mt: 1.5 }}>
          Click "Run probe" to verify the connection is reachable. You can skip this and save — tests run again when you open
          the connection later.
        </Typography>
      )}
      {!probing && probe?.status === 'succeeded' && (
        <Box sx={{ mt: 1.5 }} data-testid="wizard-probe-result">
          {probe.entries.map(([k, v]) => (
            <Typography key={k} variant="body2">
              {k}: {v}
            </Typography>
          ))}
        </Box>
      )}
      {!probing && probe?.status === 'failed' && (
        <Alert severity="error" sx={{ mt: 1.5 }} data-testid="wizard-probe-error">
          {probe.message}
        </Alert>
      )}
    </Box>
  );
}

export function NameStep(props: {
  displayName: string;
  setDisplayName(text: string): void;
  profileKey: string;
  setProfileKey(text: string): void;
  setKeyEdited(on: boolean): void;
}) {
  const { displayName, setDisplayName, profileKey, setProfileKey, setKeyEdited } = props;
  return (
    <Stack spacing={2} sx={{ pt: 1 }}>
      <TextField
        label="Display name"
        required
        placeholder="Acme Analytics — prod"
        value={displayName}
        onChange={(e) => setDisplayName(e.target.value)}
        slotProps={{ htmlInput: { 'data-testid': 'wizard-display-name' } }}
      />
      <TextField
        label="Profile key (stable identifier)"
        placeholder="acme_analytics_prod"
        helperText="Lowercase letters, numbers, underscores. Used by pipelines and the NL planner."
        value={profileKey}
        onChange={(e) => {
          setKeyEdited(true);
          setProfileKey(e.target.value);
        }}
        slotProps={{ htmlInput: { 'data-testid': 'wizard-profile-key' } }}
      />
      <Alert severity="info">
        Secrets are stored in the OS keychain. The connection row in Korvu only keeps the public config and a pointer to the keychain
        entry.
      </Alert>
    </Stack>
  );
}

function WizardField(props: { field: FieldDescriptor; value: string; onChange(v: string): void; onPickError(text: string): void }) {
  const { field: f } = props;
  const pick = async (directory: boolean) => {
    try {
      const path = await openDialog(directory ? { title: 'Select folder', directory: true } : { title: 'Select file', filters: DATA_FILES });
      if (path) props.onChange(path);
    } catch (e) {
      props.onPickError(typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
    }
  };
  return (
    <Box sx={{ gridColumn: f.kind === 'textarea' || f.kind === 'path' ? '1 / -1' : undefined }}>
      <Stack direction="row" spacing={1} sx={{ alignItems: 'flex-start' }}>
        <TextField
          fullWidth
          label={f.label}
          required={f.required}
          type={f.kind === 'password' ? 'password' : f.kind === 'number' ? 'number' : 'text'}
          multiline={f.kind === 'textarea'}
          minRows={f.kind === 'textarea' ? 4 : undefined}
          placeholder={f.placeholder}
          helperText={f.help}
          value={props.value}
          autoComplete={f.secret ? 'off' : undefined}
          onChange={(e) => props.onChange(e.target.value)}
          slotProps={{
            input: {
              endAdornment: f.secret ? (
                <Tooltip title="Stored in OS keychain — never written to disk">
                  <LockOutlined fontSize="small" sx={{ opacity: 0.6 }} aria-label="Stored in OS keychain" />
                </Tooltip>
              ) : undefined,
            },
            htmlInput: {
              'data-testid': `wizard-field-${f.id}`,
              spellCheck: false,
              // A secret in a multi-line field is masked like a password.
              style: f.secret && f.kind === 'textarea' ? ({ WebkitTextSecurity: 'disc' } as React.CSSProperties) : undefined,
            },
          }}
        />
        {f.kind === 'path' && openDialogAvailable() && (
          <>
            <Button onClick={() => void pick(true)} sx={{ mt: 1 }}>
              Folder
            </Button>
            <Button onClick={() => void pick(false)} sx={{ mt: 1 }}>
              File
            </Button>
          </>
        )}
      </Stack>
    </Box>
  );
}
