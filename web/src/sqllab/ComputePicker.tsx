// The compute picker of the BYOC workspace and the configuration dialog of
// each target. Only non-secret configuration is stored; the Dataproc key
// stays in the page's memory for this session.
import { useState } from 'react';
import { Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, Menu, MenuItem, TextField, Typography } from '@mui/material';
import {
  COMPUTE_KINDS,
  CUSTOMER_KINDS,
  customerConfig,
  DEFAULT_REGIONS,
  type ComputeConfig,
  type ComputeKind,
  type ComputeTarget,
} from './byocLogic';

/** Secrets typed into compute dialogs, by kind: memory only, gone when the page reloads. */
const sessionSecrets = new Map<string, ComputeConfig>();

export function sessionSecret(kind: string, key: string): string | undefined {
  return sessionSecrets.get(kind)?.[key];
}

interface FieldDef {
  key: string;
  label: string;
  placeholder?: string;
  required?: boolean;
  secret?: boolean;
  multiline?: boolean;
}

const CUSTOMER_TITLES: Record<string, string> = {
  customer_python: 'Customer Python executor',
  customer_pyspark: 'Customer PySpark / Spark Connect',
  customer_kubernetes: 'Customer Kubernetes',
  customer_sql_warehouse: 'Customer SQL warehouse',
  customer_hdfs: 'Customer HDFS (read-only)',
};

function dialogForm(kind: ComputeKind): { title: string; fields: FieldDef[] } {
  switch (kind) {
    case 'glue':
      return {
        title: 'AWS Glue — configure',
        fields: [
          { key: 'region', label: 'AWS Region' },
          { key: 'jobName', label: 'Glue Job Name', required: true },
          { key: 'roleArn', label: 'IAM Role ARN', required: true },
        ],
      };
    case 'emr':
      return {
        title: 'AWS EMR Serverless — configure',
        fields: [
          { key: 'region', label: 'AWS Region' },
          { key: 'appId', label: 'Application ID', required: true },
          { key: 'roleArn', label: 'IAM Role ARN', required: true },
        ],
      };
    case 'dataproc':
      return {
        title: 'GCP Dataproc — configure',
        fields: [
          { key: 'project', label: 'GCP Project ID', required: true },
          { key: 'region', label: 'Region' },
          { key: 'cluster', label: 'Cluster Name', required: true },
          { key: 'saKeyJson', label: 'Service Account Key (JSON)', required: true, secret: true, multiline: true },
        ],
      };
    default: {
      const endpointLabel =
        kind === 'customer_hdfs'
          ? 'Namenode / nameservice URI'
          : kind === 'customer_sql_warehouse'
            ? 'Warehouse JDBC URL or host'
            : kind === 'customer_kubernetes'
              ? 'API server base URL'
              : 'Executor endpoint';
      const fields: FieldDef[] = [
        { key: 'endpoint', label: endpointLabel, required: true, placeholder: kind === 'customer_hdfs' ? 'hdfs://nn:8020' : 'https://executor.example.com/run' },
      ];
      if (kind === 'customer_kubernetes') fields.push({ key: 'namespace', label: 'Namespace' });
      if (kind === 'customer_pyspark') fields.push({ key: 'namespace', label: 'Queue / session (optional)' });
      fields.push({ key: 'authRef', label: 'Auth reference (optional)', placeholder: 'Vault path, workload identity, or secret name' });
      fields.push({ key: 'notes', label: 'Notes', multiline: true });
      return { title: CUSTOMER_TITLES[kind] ?? 'Customer executor', fields };
    }
  }
}

function ConfigDialog(props: { kind: ComputeKind; onCancel(): void; onSave(config: ComputeConfig): void }) {
  const { kind } = props;
  const form = dialogForm(kind);
  const customer = CUSTOMER_KINDS.has(kind);
  const [values, setValues] = useState<ComputeConfig>(() => {
    const region = DEFAULT_REGIONS[kind];
    const initial: ComputeConfig = {};
    if (region) initial.region = region;
    return initial;
  });
  const ready = form.fields.every((f) => !f.required || (values[f.key] ?? '').trim());
  const save = () => {
    let config: ComputeConfig = {};
    const secrets: ComputeConfig = {};
    for (const f of form.fields) {
      const v = (values[f.key] ?? '').trim();
      if (f.secret) secrets[f.key] = v;
      else config[f.key] = v;
    }
    if (customer) config = customerConfig(kind, config);
    if (Object.keys(secrets).length) sessionSecrets.set(kind, secrets);
    props.onSave(config);
  };
  return (
    <Dialog open onClose={props.onCancel} fullWidth maxWidth="sm" aria-labelledby="compute-dialog-title">
      <DialogTitle id="compute-dialog-title">{form.title}</DialogTitle>
      <DialogContent sx={{ display: 'flex', flexDirection: 'column', gap: 2, pt: '8px !important' }}>
        {customer && (
          <Typography variant="caption" color="text.secondary">
            Configuration is stored locally for proposals and routing previews. Remote dispatch hooks land with `run.submit` / `byoc.*` GA.
          </Typography>
        )}
        {form.fields.map((f) => (
          <TextField
            key={f.key}
            label={f.label}
            placeholder={f.placeholder}
            size="small"
            required={f.required}
            multiline={f.multiline}
            minRows={f.multiline ? 3 : undefined}
            value={values[f.key] ?? ''}
            onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))}
            helperText={f.secret ? 'Kept in memory for this session only; never written to storage.' : undefined}
            autoComplete="off"
          />
        ))}
        {kind === 'customer_hdfs' && (
          <Typography variant="caption" color="text.secondary">
            Contract: read-only access for discovery and lineage; writes stay on managed lakehouse paths.
          </Typography>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onCancel}>Cancel</Button>
        <Button variant="contained" onClick={save} disabled={!ready}>
          Save
        </Button>
      </DialogActions>
    </Dialog>
  );
}

export function ComputePicker(props: { target: ComputeTarget; onChange(target: ComputeTarget): void }) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [configuring, setConfiguring] = useState<ComputeKind | null>(null);
  const choose = (kind: ComputeKind) => {
    setAnchor(null);
    if (kind === 'local') props.onChange({ kind: 'local', label: 'Local Python', config: {} });
    else setConfiguring(kind);
  };
  return (
    <>
      <Button size="small" variant="outlined" onClick={(e) => setAnchor(e.currentTarget)} data-testid="compute-picker" data-kind={props.target.kind}>
        {props.target.label}
      </Button>
      <Menu anchorEl={anchor} open={anchor !== null} onClose={() => setAnchor(null)}>
        <Typography variant="overline" sx={{ px: 2, display: 'block' }}>
          Python / Custom compute
        </Typography>
        {COMPUTE_KINDS.map((k) => (
          <MenuItem key={k.kind} onClick={() => choose(k.kind)} selected={k.kind === props.target.kind}>
            <Box sx={{ display: 'flex', flexDirection: 'column' }}>
              <span>{k.label}</span>
              {CUSTOMER_KINDS.has(k.kind) && (
                <Typography variant="caption" color="text.secondary">
                  {k.kind === 'customer_hdfs' ? 'Read-only nameservice / discovery' : 'Shadow local validation until remote executor'}
                </Typography>
              )}
            </Box>
            {k.kind === props.target.kind && <Chip size="small" label="active" sx={{ ml: 1 }} />}
          </MenuItem>
        ))}
      </Menu>
      {configuring && (
        <ConfigDialog
          kind={configuring}
          onCancel={() => setConfiguring(null)}
          onSave={(config) => {
            const label = COMPUTE_KINDS.find((k) => k.kind === configuring)?.label ?? configuring;
            props.onChange({ kind: configuring, label, config });
            setConfiguring(null);
          }}
        />
      )}
    </>
  );
}
