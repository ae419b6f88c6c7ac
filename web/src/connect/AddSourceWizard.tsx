import { useEffect, useId, useMemo, useRef, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Card,
  CardActionArea,
  CardContent,
  Dialog,
  DialogActions,
  LinearProgress,
  DialogContent,
  IconButton,
  Stack,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import LockOutlined from '@mui/icons-material/LockOutlined';
import { errorText, invoke, openDialog, openDialogAvailable } from '../lib/bridge';
import { WarningList } from './WarningList';
import { answerTables, answerWarnings, needsNoSecret, type ConnectorDescriptor } from './sourcesLogic';
import {
  deriveProfileKey,
  detectionApplies,
  fieldsFor,
  mergeDetected,
  runProbe,
  saveWizard,
  stepsFor,
  stepValid,
  type DetectionResult,
  type FieldDescriptor,
  type ProbeOutcome,
  type RegistrationRequest,
  type WizardValues,
} from './wizardLogic';

export interface AddSourceWizardProps {
  open: boolean;
  onClose(): void;
  connectors: ConnectorDescriptor[];
  /** Empty for "any": the wizard then starts by choosing the kind. */
  preselectedId: string;
  detect(connectorId: string): Promise<DetectionResult | null | undefined>;
  applyDetected(profileKey: string, connectorId: string): Promise<boolean>;
  /** Resolves true once the profile is registered. */
  register(request: RegistrationRequest): Promise<boolean>;
  /** Probes the active engine; without one the wizard asks the core itself. */
  probe?(): Promise<unknown>;
  /** Opens a local folder in the engine; its answer lists the tables (and files it could not read). */
  checkFolder?(path: string): Promise<unknown>;
}

interface FolderCheck {
  path: string;
  ok: boolean;
  message: string | null;
  tables: number;
  warnings: string[];
}

const openFolder = (path: string) => invoke<unknown>('configure_local_engine', { path });

const probeActiveEngine = () => invoke<unknown>('probe_connector_capabilities');

const DATA_FILES = [{ name: 'Data files', extensions: ['csv', 'parquet', 'json', 'jsonl', 'ndjson'] }];

/**
 * The Add-source wizard. What was entered lives only in its own state while
 * it is open; secrets leave it only through the register callback, which
 * hands them to the core's credential store.
 */
export function AddSourceWizard(props: AddSourceWizardProps) {
  const { open, connectors, preselectedId } = props;
  const steps = stepsFor(preselectedId);
  const [stepIndex, setStepIndex] = useState(0);
  const [connectorId, setConnectorId] = useState('');
  const [values, setValues] = useState<Record<string, string>>({});
  const [displayName, setDisplayName] = useState('');
  const [profileKey, setProfileKey] = useState('');
  const [keyEdited, setKeyEdited] = useState(false);
  const [detection, setDetection] = useState<DetectionResult | null>(null);
  const [useDetected, setUseDetected] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');
  const [probing, setProbing] = useState(false);
  const [probe, setProbe] = useState<ProbeOutcome | null>(null);
  const [folderCheck, setFolderCheck] = useState<FolderCheck | null>(null);
  const nameId = useId();

  // Every opening starts from nothing.
  useEffect(() => {
    if (!open) return;
    setStepIndex(0);
    setConnectorId(preselectedId || connectors[0]?.id || '');
    setValues({});
    setDisplayName('');
    setProfileKey('');
    setKeyEdited(false);
    setDetection(null);
    setUseDetected(false);
    setSaving(false);
    setError(null);
    setSearch('');
    setProbing(false);
    setProbe(null);
    setFolderCheck(null);
    // The reset belongs to the opening; a connector list that arrives later must not undo the user's work.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, preselectedId]);

  // A wizard opened before the connector list arrived takes the first connector once it does.
  useEffect(() => {
    if (open && !connectorId && connectors.length > 0) setConnectorId(preselectedId || connectors[0].id);
  }, [open, connectorId, connectors, preselectedId]);

  // Machine credentials of the selected connector; an answer for an earlier selection is dropped.
  const detectRef = useRef(props.detect);
  detectRef.current = props.detect;
  useEffect(() => {
    if (!open || !connectorId) return;
    let stale = false;
    setDetection(null);
    setUseDetected(false);
    detectRef
      .current(connectorId)
      .then((d) => {
        if (stale || !detectionApplies(d)) return;
        setDetection(d);
        setUseDetected(true);
        setValues((v) => mergeDetected(v, d));
      })
      .catch(() => {});
    return () => {
      stale = true;
    };
  }, [open, connectorId]);

  // Until the user edits it, the key follows the display name.
  useEffect(() => {
    if (open && !keyEdited) setProfileKey(deriveProfileKey(displayName, connectorId, Date.now()));
    // Each opening resets the key, so it is derived again then too.
  }, [open, displayName, keyEdited, connectorId]);

  const connector = connectors.find((c) => c.id === connectorId);
  const preselected = preselectedId ? connectors.find((c) => c.id === preselectedId) : undefined;
  const fields = fieldsFor(connectorId);
  const step = steps[Math.min(stepIndex, steps.length - 1)];
  const last = stepIndex === steps.length - 1;
  const state: WizardValues = { connectorId, values, displayName, profileKey, useDetected };
  const valid = stepValid(step.id, state);

  const tiles = useMemo(() => {
    const needle = search.trim().toLowerCase();
    return connectors.filter(
      (c) => !needle || [c.label, c.id, c.description, ...(c.tags ?? []), c.category].join(' ').toLowerCase().includes(needle),
    );
  }, [connectors, search]);

  const choose = (id: string) => {
    if (id !== connectorId) setConnectorId(id);
  };

  // A local folder is checked by opening it: the engine's own error says what
  // is wrong (a relative path, a folder that does not exist or cannot be read).
  const isFolder = needsNoSecret(connectorId);
  const folderPath = (values.path ?? '').trim();
  const checkFolder = async (): Promise<FolderCheck> => {
    setProbing(true);
    let check: FolderCheck;
    try {
      const answer = await (props.checkFolder ?? openFolder)(folderPath);
      check = { path: folderPath, ok: true, message: null, tables: answerTables(answer).length, warnings: answerWarnings(answer) };
    } catch (e) {
      check = { path: folderPath, ok: false, message: errorText(e), tables: 0, warnings: [] };
    }
    setProbing(false);
    setFolderCheck(check);
    return check;
  };

  const save = async () => {
    setSaving(true);
    setError(null);
    if (isFolder) {
      // A folder the engine cannot open is not saved.
      const check = folderCheck && folderCheck.path === folderPath ? folderCheck : await checkFolder();
      if (!check.ok) {
        setSaving(false);
        setError(`The folder cannot be used: ${check.message ?? 'unknown error'}`);
        return;
      }
    }
    const failure = await saveWizard(
      { ...state, connectorLabel: connector?.label },
      { applyDetected: props.applyDetected, register: props.register },
      Date.now(),
    );
    setSaving(false);
    if (failure) setError(failure);
    else props.onClose();
  };

  // The probe checks the engine that is active now, not the settings being entered.
  const openedAt = useRef(0);
  useEffect(() => {
    if (open) openedAt.current += 1;
  }, [open]);
  const runEngineProbe = async () => {
    const opening = openedAt.current;
    setProbing(true);
    const outcome = await runProbe(props.probe ?? probeActiveEngine);
    if (opening !== openedAt.current) return;
    setProbing(false);
    setProbe(outcome);
  };

  const next = () => {
    if (!valid || saving) return;
    if (last) void save();
    else setStepIndex((i) => i + 1);
  };

  const provider = (detection?.provider ?? '').toUpperCase();
  const shownFields = fields.filter((f) => !(f.secret && useDetected));

  return (
    <Dialog
      open={open}
      onClose={saving ? undefined : props.onClose}
      fullWidth
      maxWidth="md"
      aria-labelledby={nameId}
      data-testid="add-source-wizard"
      data-step={step.id}
    >
      {/* The dialog is named for what it does; the header names the current step. */}
      <Box component="span" id={nameId} sx={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}>
        Add connection
      </Box>
      <Box sx={{ px: 3, pt: 2, pb: 1 }}>
        <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'flex-start' }}>
          <Box>
            <Typography variant="h6" component="h2">
              {step.title}
            </Typography>
            <Typography variant="body2" color="text.secondary">
              {step.blurb}
            </Typography>
          </Box>
          <IconButton aria-label="Close wizard" disabled={saving} onClick={props.onClose}>
            ×
          </IconButton>
        </Stack>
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
      </Box>
      <DialogContent dividers>
        {preselected && (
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
        )}

        {step.id === 'kind' && (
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
        )}

        {step.id === 'credentials' && (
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
        )}

        {step.id === 'test' && isFolder && (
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
        )}

        {step.id === 'test' && !isFolder && (
          <Box sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 2 }} data-testid="wizard-probe-panel">
            <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
              Probe the engine
            </Typography>
            <Typography variant="body2" color="text.secondary">
              {connector
                ? `Korvu will use the active engine to validate ${connector.label} reachability.`
                : 'Korvu will probe the active engine for capabilities.'}
            </Typography>
            <Button variant="outlined" size="small" sx={{ mt: 1.5 }} disabled={probing} onClick={() => void runEngineProbe()}>
              {probing ? 'Probing…' : 'Run probe'}
            </Button>
            {probing && <LinearProgress sx={{ mt: 1.5 }} />}
            {!probing && probe === null && (
              <Typography variant="body2" color="text.secondary" sx={{ mt: 1.5 }}>
                Click "Run probe" to verify the engine is reachable. You can skip this and save — tests run again when you open the
                connection later.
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
        )}

        {step.id === 'name' && (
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
        )}
      </DialogContent>
      <DialogActions sx={{ justifyContent: 'space-between', px: 3 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          {error && (
            <Typography color="error" variant="body2" role="alert" data-testid="wizard-error">
              {error}
            </Typography>
          )}
          {!error && step.id === 'test' && probe?.status === 'succeeded' && (
            <Typography color="success.main" variant="body2" data-testid="wizard-probe-ok">
              Probe succeeded
            </Typography>
          )}
        </Box>
        <Stack direction="row" spacing={1}>
          <Button disabled={stepIndex === 0 || saving} onClick={() => setStepIndex((i) => Math.max(0, i - 1))} data-testid="wizard-back">
            Back
          </Button>
          <Button variant="contained" disabled={!valid || saving} onClick={next} data-testid="wizard-next">
            {last ? (saving ? 'Saving…' : 'Save connection') : 'Next'}
          </Button>
        </Stack>
      </DialogActions>
    </Dialog>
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
