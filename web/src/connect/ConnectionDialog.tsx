import { useEffect, useMemo, useRef, useState } from 'react';
import {
  Alert,
  Autocomplete,
  Box,
  Button,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  FormControlLabel,
  MenuItem,
  Stack,
  Switch,
  TextField,
  Typography,
} from '@mui/material';
import { getActiveWorkspaceId, invoke, invokeQuiet } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { ErrorExplainer } from '../components/ErrorExplainer';
import {
  applySecretPayload,
  bucketFieldError,
  connectAndSave,
  connectorMatches,
  DEFAULT_FORM,
  editKey,
  FALLBACK_CONNECTORS,
  formFromProfile,
  pickerConnectors,
  profileLabel,
  readRememberedSettings,
  REMEMBERED_SETTINGS_KEY,
  runConfigure,
  testSuccessMessage,
  type DbForm,
} from './connectionDialogLogic';
import type { ConnectionProfileRow, ConnectorDescriptor } from './sourcesLogic';

export interface ConnectedEngine {
  tables: string[];
  profileKey: string;
  label: string;
  provider: string;
}

export interface ConnectionDialogProps {
  open: boolean;
  onClose(): void;
  onConnected(result: ConnectedEngine): void;
  initialProvider?: string;
  /** A saved profile to edit. */
  profile?: ConnectionProfileRow | null;
}

function readStorage(): string | null {
  try {
    return window.localStorage.getItem(REMEMBERED_SETTINGS_KEY);
  } catch {
    return null;
  }
}

function writeStorage(text: string) {
  try {
    window.localStorage.setItem(REMEMBERED_SETTINGS_KEY, text);
  } catch {
    // storage that refuses is ignored
  }
}

const MASKED = { WebkitTextSecurity: 'disc' } as React.CSSProperties;

type Set = <K extends keyof DbForm>(field: K, value: DbForm[K]) => void;
type FieldProps = Partial<React.ComponentProps<typeof TextField>>;

/** The field makers every provider's form uses: plain and secret text fields, and the port. */
function fieldMakers(form: DbForm, set: Set, portText: string | null, setPortText: (text: string | null) => void) {
  const text = (field: keyof DbForm, fieldLabel: string, extra: FieldProps = {}) => (
    <TextField
      label={fieldLabel}
      value={String(form[field] ?? '')}
      onChange={(e) => set(field, e.target.value as never)}
      fullWidth
      size="small"
      {...extra}
    />
  );
  const secret = (field: keyof DbForm, fieldLabel: string, extra: FieldProps = {}) =>
    text(field, fieldLabel, {
      autoComplete: 'off',
      ...(extra.multiline ? { slotProps: { htmlInput: { style: MASKED, spellCheck: false } } } : { type: 'password' }),
      ...extra,
    });
  const port = (
    <TextField
      label="Port"
      type="number"
      size="small"
      fullWidth
      value={portText ?? String(form.port)}
      onChange={(e) => {
        const raw = e.target.value;
        const n = Number(raw);
        const valid = raw.trim() !== '' && Number.isInteger(n) && n >= 0 && n <= 65535;
        // A field being retyped may be blank for a moment; it counts as the default until a valid port stands there.
        setPortText(valid ? null : raw);
        set('port', valid ? n : DEFAULT_FORM.port);
      }}
      onBlur={() => setPortText(null)}
    />
  );

  return { text, secret, port };
}

type Makers = ReturnType<typeof fieldMakers>;

/** The settings of the chosen provider. */
function ProviderFields(props: { form: DbForm; set: Set; portText: string | null; setPortText(text: string | null): void }) {
  const { form, set } = props;
  const m = fieldMakers(form, set, props.portText, props.setPortText);
  const p = form.provider;
  if (p === 'postgres' || p === 'redshift') return <SqlFields m={m} form={form} set={set} />;
  if (p === 'trino') return <TrinoFields m={m} />;
  if (p === 'mongodb') return <MongoFields m={m} />;
  if (p === 'lakehouse_aws' || p === 'lakehouse_gcp') return <LakeFields m={m} form={form} />;
  if (p === 'rest_json') return <RestFields m={m} />;
  return <WarehouseFields m={m} />;
}

function SqlFields({ m, form, set }: { m: Makers; form: DbForm; set: Set }) {
  const { text, secret, port } = m;
  return (
    <>
      {text('host', 'Host Endpoint')}
      {port}
      {text('database', 'Database Name')}
      {text('username', 'Username')}
      {secret('password', 'Password')}
      <TextField select label="SSL Mode" size="small" value={form.sslMode} onChange={(e) => set('sslMode', e.target.value)}>
        <MenuItem value="require">Require (Recommended for AWS/GCP)</MenuItem>
        <MenuItem value="disable">Disable (Local dev only)</MenuItem>
      </TextField>
    </>
  );
}

function TrinoFields({ m }: { m: Makers }) {
  const { text, secret, port } = m;
  return (
    <>
      <Typography variant="body2">Connect to Trino/Presto clusters with catalog + schema scoped query access.</Typography>
      {text('host', 'Host Endpoint')}
      {port}
      {text('trinoCatalog', 'Catalog', { helperText: 'Top-level data source group (e.g. hive, iceberg, postgres).' })}
      {text('trinoSchema', 'Schema', { helperText: 'Database within the catalog (e.g. default, public).' })}
      {text('trinoUser', 'Username (optional)')}
      {secret('trinoPassword', 'Password (optional)')}
    </>
  );
}

function MongoFields({ m }: { m: Makers }) {
  const { text, secret } = m;
  return (
    <>
      <Typography variant="body2">
        Connect with a standard MongoDB URI. Collections appear as tables. The AI uses a limited <code>SELECT</code>-style syntax mapped to
        find queries.
      </Typography>
      {secret('mongoUri', 'Connection URI', {
        placeholder: 'mongodb+srv://user:password@cluster0.example.mongodb.net',
        helperText: "Standard MongoDB URI. Atlas users: copy it from the cluster's Connect dialog.",
      })}
      {text('mongoDatabase', 'Database name', {
        required: true,
        placeholder: 'my_app_db',
        helperText: 'Required. The database whose collections become tables.',
      })}
    </>
  );
}

function LakeFields({ m, form }: { m: Makers; form: DbForm }) {
  const { text, secret } = m;
  const p = form.provider;
  const aws = p === 'lakehouse_aws';
  const scheme = aws ? 's3://' : 'gs://';
  const live = bucketFieldError(p, form.bucketUri);
  return (
    <>
      <Typography variant="body2">
        Data is queried directly from {aws ? 'AWS S3' : 'Google Cloud Storage'} by the embedded SQL engine — a single file, or a bucket or
        folder. Supported formats: Parquet, CSV, JSON, JSONL.
      </Typography>
      {text('bucketUri', 'Bucket URI', {
        required: true,
        placeholder: `${scheme}my-bucket/prefix`,
        error: live !== null,
        helperText: live ?? 'Provide a single file URI or a folder prefix to auto-register all supported files.',
      })}
      {aws ? (
        <>
          {secret('awsAccessKey', 'AWS Access Key ID', {
            type: 'password',
            placeholder: 'AKIAIOSFODNN7EXAMPLE',
            helperText: 'Leave blank to use the default credential chain (IAM role, env vars, ~/.aws/credentials).',
          })}
          {secret('awsSecretKey', 'AWS Secret Access Key')}
          {text('awsRegion', 'Region', {
            placeholder: 'us-east-1',
            helperText: 'AWS region where the bucket lives (e.g. us-east-1, eu-west-2).',
          })}
        </>
      ) : (
        secret('gcpKey', 'Service account JSON', {
          multiline: true,
          minRows: 4,
          maxRows: 8,
          placeholder: '{"type": "service_account", "project_id": "...", "private_key": "...", "client_email": "..."}',
          helperText: 'Paste the full service_account JSON. Leave blank to use Application Default Credentials (GOOGLE_APPLICATION_CREDENTIALS).',
        })
      )}
    </>
  );
}

function RestFields({ m }: { m: Makers }) {
  const { text, secret } = m;
  return (
    <>
      <Alert severity="warning">
        Snapshot only: reconnect to refresh. Nested JSON objects are stored as JSON text columns. Only trusted URLs—this app can reach
        internal networks (SSRF risk).
      </Alert>
      {text('restUrl', 'URL', { required: true, placeholder: 'https://api.example.com/v1/items' })}
      {text('restJsonPointer', 'JSON Pointer to array (optional)', {
        placeholder: '/data or leave empty for OData { value: [...] }',
        helperText: 'Empty: top-level array, or auto value / results / data / items. OData (Socrata): leave empty or use /value.',
      })}
      {text('restTableName', 'Table name', { placeholder: 'api_dataset' })}
      {secret('restBearer', 'Bearer token (optional)')}
      {secret('restExtraHeaders', 'Extra headers JSON (optional)', { multiline: true, minRows: 2, placeholder: '{"X-Api-Key":"..."}' })}
    </>
  );
}

function WarehouseFields({ m }: { m: Makers }) {
  const { text, secret } = m;
  return (
    <>
      {text('projectId', 'Project ID', { placeholder: 'my-gcp-project-123' })}
      {text('datasetId', 'Dataset ID', { placeholder: 'public_data' })}
      {secret('serviceAccountKey', 'Service Account Key JSON', { multiline: true, minRows: 4, maxRows: 8 })}
    </>
  );
}

/**
 * The stored secret of the current identity fills the secret fields with
 * its masks (the core never answers the values); a late answer for a key
 * the user has typed past is dropped.
 */
function useStoredSecret(open: boolean, key: string, remember: boolean, setForm: (update: (f: DbForm) => DbForm) => void, profile: ConnectionProfileRow | null | undefined) {
  const { track, cancel } = useCommand<void>();
  useEffect(() => {
    if (!open || !remember || !key) return;
    const timer = window.setTimeout(() => {
      void track(async (live) => {
        const text = await invokeQuiet<string | null>('load_connection_credentials', { profileKey: key });
        if (live() && typeof text === 'string') setForm((f) => (editKey(f, profile) === key ? applySecretPayload(f, text) : f));
      });
    }, 200);
    return () => {
      cancel();
      window.clearTimeout(timer);
    };
  }, [open, key, remember, track, cancel]);
}

/** Test configures the engine and lists its tables; Connect also saves the profile and closes the dialog soon after. */
function dialogActions(c: {
  props: ConnectionDialogProps;
  form: DbForm;
  label: string;
  key: string;
  closeTimer: { current: number | null };
  setBusy(b: 'test' | 'connect' | null): void;
  setStatus(s: 'idle' | 'ok' | 'failed'): void;
  setMessage(m: string | null): void;
  setError(e: unknown): void;
}) {
  const { props, form, label, key, closeTimer, setBusy, setStatus, setMessage, setError } = c;
  const test = async () => {
    setBusy('test');
    setMessage(null);
    setError(null);
    setStatus('idle');
    try {
      const tables = await runConfigure(form, invoke, key);
      setStatus('ok');
      setMessage(testSuccessMessage(tables.length));
    } catch (e) {
      setStatus('failed');
      setError(e);
    } finally {
      setBusy(null);
    }
  };

  const connect = async () => {
    setBusy('connect');
    setMessage(null);
    setError(null);
    try {
      const out = await connectAndSave(form, label, {
        call: invoke,
        activeWorkspaceId: getActiveWorkspaceId,
        remember: writeStorage,
        log: (m, detail) => console.error(m, detail),
      }, key);
      setMessage(`Connected Successfully!${out.note}`);
      props.onConnected({ tables: out.tables, profileKey: out.profileKey, label: out.label, provider: form.provider });
      closeTimer.current = window.setTimeout(props.onClose, 800);
    } catch (e) {
      setError(e);
    } finally {
      setBusy(null);
    }
  };

  return { test, connect };
}

/** The dialog's form and its checks; every opening starts from the remembered settings. */
function useConnectionDialog(props: ConnectionDialogProps) {
  const { open } = props;
  const [form, setForm] = useState<DbForm>({ ...DEFAULT_FORM });
  const [connectors, setConnectors] = useState<readonly ConnectorDescriptor[]>(FALLBACK_CONNECTORS);
  const [busy, setBusy] = useState<'test' | 'connect' | null>(null);
  const [status, setStatus] = useState<'idle' | 'ok' | 'failed'>('idle');
  const [message, setMessage] = useState<string | null>(null);
  const [error, setError] = useState<unknown>(null);
  // The port as typed while it is not a valid port (blank mid-edit, say); null shows the form's number.
  const [portText, setPortText] = useState<string | null>(null);
  const closeTimer = useRef<number | null>(null);
  // An opening's connector list is dropped when the dialog closes before it arrives.
  const { track: readConnectors, cancel: stopConnectors } = useCommand<void>();

  useEffect(() => () => void (closeTimer.current !== null && window.clearTimeout(closeTimer.current)), []);

  // Every opening reloads the connector list and the remembered settings;
  // a provider or profile handed in by the caller wins over what was remembered.
  useEffect(() => {
    if (!open) return;
    setBusy(null);
    setStatus('idle');
    setMessage(null);
    setError(null);
    setPortText(null);
    void readConnectors(async (live) => {
      try {
        const list = await invoke<ConnectorDescriptor[]>('list_connectors');
        if (live() && Array.isArray(list) && list.length > 0) setConnectors(list);
      } catch (e) {
        console.warn('[DbSettingsModal] list_connectors failed; using fallback:', e);
      }
    });
    let next: DbForm = { ...DEFAULT_FORM, ...readRememberedSettings(readStorage()) };
    const initial = props.initialProvider?.trim();
    if (initial) next.provider = initial;
    if (props.profile) next = { ...next, ...formFromProfile(props.profile) };
    setForm(next);
    return stopConnectors;
    // Opening is the event; the caller's inputs are read at that moment.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const key = editKey(form, props.profile);
  useStoredSecret(open, key, form.rememberCredentials, setForm, props.profile);
  const set = <K extends keyof DbForm>(field: K, value: DbForm[K]) => setForm((f) => ({ ...f, [field]: value }));
  const options = useMemo(() => pickerConnectors(connectors), [connectors]);
  const selected = connectors.find((c) => c.id === form.provider) ?? null;
  const base = selected?.label ?? form.provider;
  const label = props.profile?.label || profileLabel(form, base);

  const { test, connect } = dialogActions({ props, form, label, key, closeTimer, setBusy, setStatus, setMessage, setError });
  return { form, set, busy, status, message, error, portText, setPortText, options, selected, test, connect };
}

/**
 * The connection dialog: configures one engine in the core right away and
 * saves it as a profile. Secrets stay in this dialog's state and the core's
 * credential store; web storage only ever sees the remembered public settings.
 */
export function ConnectionDialog(props: ConnectionDialogProps) {
  const { open } = props;
  const { form, set, busy, status, message, error, portText, setPortText, options, selected, test, connect } = useConnectionDialog(props);
  const anyBusy = busy !== null;
  return (
    <Dialog open={open} onClose={anyBusy ? undefined : props.onClose} fullWidth maxWidth="sm" data-testid="connection-dialog">
      <DialogTitle>Connect data source</DialogTitle>
      <DialogContent>
        <Typography variant="body2" color="text.secondary">
          Search by name or keyword. Local files are configured from the workspace; this dialog lists cloud, lake, and API connectors.
        </Typography>
        <Stack spacing={2} sx={{ pt: 2 }}>
          <Autocomplete
            options={options}
            value={selected && selected.id !== 'local' ? selected : null}
            groupBy={(c) => c.category}
            getOptionLabel={(c) => c.label}
            isOptionEqualToValue={(a, b) => a.id === b.id}
            filterOptions={(list, state) => list.filter((c) => connectorMatches(c, state.inputValue))}
            onChange={(_, c) => c && set('provider', c.id)}
            disableClearable={selected !== null}
            renderInput={(params) => <TextField {...params} label="Data source" placeholder="Search connectors…" size="small" />}
          />
          {selected?.description && (
            <Typography variant="body2" color="text.secondary">
              {selected.description}
            </Typography>
          )}
          <FormControlLabel
            control={<Switch checked={form.rememberCredentials} onChange={(e) => set('rememberCredentials', e.target.checked)} />}
            label="Remember credentials securely in OS keychain"
          />
          <Box sx={{ display: 'grid', gap: 2 }}>
            <ProviderFields form={form} set={set} portText={portText} setPortText={setPortText} />
          </Box>
          {message && <Alert severity="success">{message}</Alert>}
          {error !== null && <ErrorExplainer error={error} onRetry={status === 'failed' ? () => void test() : undefined} />}
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={anyBusy}>
          Cancel
        </Button>
        <Button onClick={() => void test()} disabled={anyBusy} color={status === 'ok' ? 'success' : status === 'failed' ? 'error' : 'primary'}>
          {busy === 'test' ? 'Testing…' : status === 'ok' ? 'Tested ✓' : 'Test connection'}
        </Button>
        <Button variant="contained" onClick={() => void connect()} disabled={anyBusy} color={status === 'failed' ? 'warning' : 'primary'}>
          {busy === 'connect' ? 'Connecting…' : status === 'failed' ? 'Save anyway' : 'Connect'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
