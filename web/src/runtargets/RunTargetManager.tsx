// The run-target manager, shown by the Build view's "Run targets" section and
// the monitor's "Runners" block; each host supplies the same callbacks.
import { useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Card,
  CardContent,
  Chip,
  Dialog,
  DialogActions,
  DialogContent,
  DialogTitle,
  IconButton,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import RefreshOutlined from '@mui/icons-material/RefreshOutlined';
import { shortDate } from '../lib/dates';
import { useCommand } from '../lib/useCommand';
import { RUN_TARGET_KINDS, runTargetKind, type RunTarget } from './kinds';
import {
  configFromFields,
  configIsValid,
  configSummary,
  fieldsFromConfig,
  kindFields,
  rawConfigText,
  savedSecretKeys,
  targetCountText,
  targetIdFromName,
} from './targetConfig';

export interface RunTargetUpsert {
  runTargetId: string;
  kind: string;
  name: string;
  configJson: string;
}

export interface RunTargetManagerProps {
  targets: RunTarget[];
  loading: boolean;
  onRefresh(): void;
  /** Resolves true when the host stored the target; the host shows its own error. */
  onUpsert(input: RunTargetUpsert): Promise<boolean>;
  onDelete(runTargetId: string): Promise<void>;
}

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' };

export function RunTargetManager(props: RunTargetManagerProps) {
  const { targets } = props;
  const [adding, setAdding] = useState(false);
  const [editing, setEditing] = useState<RunTarget | null>(null);
  const [deleting, setDeleting] = useState<RunTarget | null>(null);
  const counts = new Map<string, number>();
  for (const t of targets) counts.set(t.kind, (counts.get(t.kind) ?? 0) + 1);

  return (
    <Box data-testid="run-target-manager">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 2 }}>
        <Typography variant="body2" sx={{ flex: 1 }}>
          {targetCountText(targets.length)}
        </Typography>
        <Tooltip title="Refresh">
          <span>
            <IconButton size="small" aria-label="Refresh" disabled={props.loading} onClick={props.onRefresh}>
              <RefreshOutlined fontSize="small" />
            </IconButton>
          </span>
        </Tooltip>
        <Button variant="contained" size="small" onClick={() => setAdding(true)}>
          Add target
        </Button>
      </Box>
      <Typography variant="overline" sx={{ display: 'block', color: 'text.secondary' }}>
        Supported kinds
      </Typography>
      <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.75, mb: 2 }}>
        {RUN_TARGET_KINDS.map((k) => {
          const n = counts.get(k.kind) ?? 0;
          return (
            <Tooltip key={k.kind} title={k.line}>
              <Chip size="small" label={n ? `${k.label} · ${n}` : k.label} color={n ? 'primary' : 'default'} variant={n ? 'filled' : 'outlined'} />
            </Tooltip>
          );
        })}
      </Box>
      {targets.length === 0 ? (
        <Box sx={{ py: 4, textAlign: 'center' }} data-testid="run-targets-empty">
          <Typography variant="subtitle1">No run targets yet</Typography>
          <Typography variant="body2" color="text.secondary">
            Add a local target for dev, or a cloud target (Glue / EMR / Dataproc) for production runs.
          </Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', md: 'repeat(2, minmax(0, 1fr))', lg: 'repeat(3, minmax(0, 1fr))' } }}>
          {targets.map((t) => (
            <TargetCard key={t.run_target_id} target={t} onEdit={() => setEditing(t)} onDelete={() => setDeleting(t)} />
          ))}
        </Box>
      )}
      {adding && <TargetDialog onClose={() => setAdding(false)} onUpsert={props.onUpsert} />}
      {editing && <TargetDialog target={editing} onClose={() => setEditing(null)} onUpsert={props.onUpsert} />}
      {deleting && <DeleteDialog target={deleting} onClose={() => setDeleting(null)} onDelete={props.onDelete} />}
    </Box>
  );
}

function TargetCard(props: { target: RunTarget; onEdit(): void; onDelete(): void }) {
  const t = props.target;
  const kind = runTargetKind(t.kind);
  return (
    <Card
      variant="outlined"
      data-testid={`run-target-${t.run_target_id}`}
      sx={{ '& .rt-actions': { opacity: 0 }, '&:hover .rt-actions, &:focus-within .rt-actions': { opacity: 1 } }}
    >
      <CardContent sx={{ display: 'grid', gridTemplateColumns: 'minmax(0, 1fr)', gap: 0.5 }}>
        <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1 }}>
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <Typography variant="subtitle2" noWrap>
              {t.name}
            </Typography>
            <Typography variant="caption" color="text.secondary" sx={{ ...MONO, display: 'block' }} noWrap>
              {t.run_target_id} · {t.kind}
            </Typography>
          </Box>
          <Box className="rt-actions" sx={{ display: 'flex', gap: 0.5 }}>
            <Button size="small" onClick={props.onEdit}>
              Edit
            </Button>
            <Button size="small" color="error" onClick={props.onDelete}>
              Delete
            </Button>
          </Box>
        </Box>
        <Typography variant="body2" color="text.secondary">
          {kind.line}
        </Typography>
        <Typography variant="body2" sx={MONO} noWrap>
          {configSummary(t.config_json)}
        </Typography>
        <Typography variant="caption" color="text.secondary">
          Updated {shortDate(t.updated_at)}
        </Typography>
      </CardContent>
    </Card>
  );
}

/** The dialog's form: kind, name, id and the kind's configuration, as fields or raw JSON. */
function useTargetForm(editing: RunTarget | undefined) {
  const [kind, setKind] = useState(editing?.kind ?? 'gcp_dataproc');
  const [name, setName] = useState(editing?.name ?? '');
  const [typedId, setTypedId] = useState<string | null>(null);
  const [fields, setFields] = useState<Record<string, string>>(() => (editing ? fieldsFromConfig(editing.kind, editing.config_json) : {}));
  const [config, setConfig] = useState(() => (editing ? rawConfigText(editing.config_json) : '{}'));
  const [raw, setRaw] = useState(false);
  const id = editing ? editing.run_target_id : typedId ?? targetIdFromName(name, kind);

  const chooseKind = (k: string) => {
    setKind(k);
    setFields({});
    setConfig('{}');
  };
  const setField = (key: string, value: string) => {
    const next = { ...fields, [key]: value };
    setFields(next);
    setConfig(configFromFields(kind, next));
  };
  return { kind, chooseKind, name, setName, id, setTypedId, fields, setField, config, setConfig, raw, setRaw };
}

type TargetForm = ReturnType<typeof useTargetForm>;

/** The add dialog without a target; the edit dialog, keeping id and kind, with one. */
function TargetDialog(props: { target?: RunTarget; onClose(): void; onUpsert(input: RunTargetUpsert): Promise<boolean> }) {
  const editing = props.target;
  const form = useTargetForm(editing);
  const { kind, name, id, config } = form;
  const saveCall = useCommand<boolean>();
  const saving = saveCall.pending;
  const [error, setError] = useState<string | null>(null);
  const kindInfo = runTargetKind(kind);

  const save = async () => {
    if (!configIsValid(config)) {
      setError('Config JSON is not valid.');
      return;
    }
    setError(null);
    const ok = await saveCall.track(() => props.onUpsert({ runTargetId: id, kind, name, configJson: config }));
    if (!saveCall.alive.current) return;
    if (ok) props.onClose();
    else setError('Save failed.');
  };

  return (
    <Dialog open onClose={() => !saving && props.onClose()} maxWidth="md" fullWidth aria-labelledby="rt-dialog-title">
      <DialogTitle id="rt-dialog-title">
        {editing ? `Edit — ${editing.name}` : 'Add run target'}
        <Typography variant="body2" color="text.secondary" sx={editing ? MONO : undefined}>
          {editing ? `${editing.run_target_id} · ${editing.kind}` : 'Connect a compute engine for pipeline execution.'}
        </Typography>
      </DialogTitle>
      <DialogContent dividers sx={{ display: 'grid', gap: 2 }}>
        {!editing && <KindPicker kind={kind} onChoose={form.chooseKind} />}
        <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: 'repeat(2, minmax(0, 1fr))' }}>
          <TextField label="Name" placeholder="Analytics · prod" value={name} onChange={(e) => form.setName(e.target.value)} size="small" autoFocus />
          <TextField
            label="Target id"
            placeholder="rt_analytics_prod"
            value={id}
            onChange={(e) => form.setTypedId(e.target.value)}
            size="small"
            slotProps={{ input: { readOnly: !!editing, sx: MONO } }}
          />
          {editing && <TextField label="Kind" value={kindInfo.label} size="small" slotProps={{ input: { readOnly: true } }} />}
        </Box>
        <ConfigFields form={form} editing={editing} />
        {error && <Alert severity="error">{error}</Alert>}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={saving}>
          Cancel
        </Button>
        <Button variant="contained" onClick={save} disabled={!name.trim() || saving}>
          {saving ? 'Saving…' : editing ? 'Save changes' : 'Save run target'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function KindPicker({ kind, onChoose }: { kind: string; onChoose(k: string): void }) {
  return (
    <Box>
      <Typography variant="overline" color="text.secondary">
        Kind
      </Typography>
      <Box role="radiogroup" aria-label="Kind" sx={{ display: 'grid', gap: 1, gridTemplateColumns: 'repeat(2, minmax(0, 1fr))' }}>
        {RUN_TARGET_KINDS.map((k) => (
          <Card
            key={k.kind}
            role="radio"
            aria-checked={k.kind === kind}
            tabIndex={0}
            variant="outlined"
            data-testid={`rt-kind-${k.kind}`}
            onClick={() => onChoose(k.kind)}
            onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), onChoose(k.kind))}
            sx={{ p: 1.25, cursor: 'pointer', borderColor: k.kind === kind ? 'primary.main' : undefined, borderWidth: k.kind === kind ? 2 : 1 }}
          >
            <Typography variant="subtitle2">{k.label}</Typography>
            <Typography variant="caption" color="text.secondary">
              {k.line}
            </Typography>
          </Card>
        ))}
      </Box>
    </Box>
  );
}

/** The kind's own fields (raw JSON on demand), or a JSON box for a kind without any. */
function ConfigFields({ form, editing }: { form: TargetForm; editing: RunTarget | undefined }) {
  const { config, setConfig, raw, fields } = form;
  const defs = kindFields(form.kind);
  const saved = editing ? savedSecretKeys(editing.config_json) : new Set<string>();
  if (defs.length === 0)
    return (
      <TextField
        label="Config JSON"
        multiline
        rows={5}
        value={config}
        onChange={(e) => setConfig(e.target.value)}
        placeholder={'{\n  "configured": true,\n  "region": "us-east-1"\n}'}
        size="small"
        slotProps={{ input: { sx: MONO } }}
      />
    );
  return (
    <Box sx={{ display: 'grid', gap: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography variant="overline" color="text.secondary" sx={{ flex: 1 }}>
          Configuration
        </Typography>
        <Button size="small" onClick={() => form.setRaw(!raw)}>
          {raw ? 'Hide raw JSON' : 'Edit raw JSON'}
        </Button>
      </Box>
      {defs.map((f) => (
        <TextField
          key={f.key}
          label={f.required ? `${f.label} *` : f.label}
          placeholder={f.placeholder}
          value={fields[f.key] ?? ''}
          onChange={(e) => form.setField(f.key, e.target.value)}
          size="small"
          type={f.secret ? 'password' : 'text'}
          autoComplete={f.secret ? 'new-password' : 'off'}
          helperText={f.secret && saved.has(f.key) ? 'Saved — leave blank to keep' : undefined}
          slotProps={{ input: { sx: f.mono ? MONO : undefined } }}
        />
      ))}
      {raw && (
        <TextField
          label="Raw JSON"
          multiline
          rows={4}
          value={config}
          onChange={(e) => setConfig(e.target.value)}
          size="small"
          slotProps={{ input: { sx: MONO } }}
        />
      )}
    </Box>
  );
}

function DeleteDialog(props: { target: RunTarget; onClose(): void; onDelete(id: string): Promise<void> }) {
  const [busy, setBusy] = useState(false);
  const t = props.target;
  const remove = async () => {
    setBusy(true);
    try {
      await props.onDelete(t.run_target_id);
    } finally {
      setBusy(false);
      props.onClose();
    }
  };
  return (
    <Dialog open onClose={() => !busy && props.onClose()} aria-labelledby="rt-delete-title">
      <DialogTitle id="rt-delete-title">Delete run target?</DialogTitle>
      <DialogContent>
        <Typography variant="body2">
          {t.name} ({t.run_target_id}) will be permanently deleted. Pipelines referencing this target will fail until re-configured.
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose} disabled={busy}>
          Cancel
        </Button>
        <Button color="error" variant="contained" onClick={remove} disabled={busy}>
          {busy ? 'Deleting…' : 'Delete'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}
