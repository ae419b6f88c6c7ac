import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, IconButton, MenuItem, Stack, TextField, Tooltip, Typography } from '@mui/material';
import ContentCopyIcon from '@mui/icons-material/ContentCopy';
import { errorText, invoke } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
import { DataTable, type DataColumn } from '../components/DataTable';
import { DeclareDialog } from './DeclareDialog';
import {
  confidenceText,
  coverageLines,
  emptyToNull,
  LEVELS,
  levelColor,
  localDate,
  newId,
  piiClassColor,
  piiClassLabel,
  SCOPES,
  signalsText,
  tagChipLabel,
  TECHNIQUES,
  type CoverageEntry,
  type PiiTag,
} from './governLogic';
import { listOrEmpty, useDataRules, usePiiScan, type DataRules, type Dataset, type PiiState } from './useGovernPanels';

function Empty(props: { title: string; line: string }) {
  return (
    <Box sx={{ py: 2 }}>
      <Typography variant="body2" sx={{ fontWeight: 600 }}>
        {props.title}
      </Typography>
      <Typography variant="body2" color="text.secondary">
        {props.line}
      </Typography>
    </Box>
  );
}

function Select(props: { label: string; value: string; onChange(v: string): void; options: ReadonlyArray<{ value: string; label: string }> }) {
  return (
    <TextField select size="small" label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)} fullWidth>
      {props.options.map((o) => (
        <MenuItem key={o.value} value={o.value}>
          {o.label}
        </MenuItem>
      ))}
    </TextField>
  );
}

const plain = (values: ReadonlyArray<string>) => values.map((v) => ({ value: v, label: v }));

export function DataRulesPanel() {
  const rules = useDataRules();
  const [addOpen, setAddOpen] = useState(false);
  const [applyOpen, setApplyOpen] = useState(false);
  const none = rules.datasets.length === 0 || rules.tags.length === 0;
  return (
    <Box data-testid="govern-data-rules">
      <Stack direction="row" spacing={1} sx={{ mb: 1 }}>
        <Button variant="outlined" size="small" onClick={() => setAddOpen(true)}>
          Add rule
        </Button>
        <Button variant="outlined" size="small" disabled={none} onClick={() => setApplyOpen(true)}>
          Apply rule
        </Button>
      </Stack>
      {rules.datasets.length === 0 ? (
        <Empty title="No tables yet" line="Connect data first, then come back to add rules." />
      ) : (
        <DataTable columns={dataRuleColumns(rules)} rows={rules.datasets} rowKey={(d) => d.datasetId} rowProps={(d) => ({ 'data-dataset-id': d.datasetId })} />
      )}
      <AddRuleDialog open={addOpen} onClose={() => setAddOpen(false)} onAdded={() => void rules.load()} />
      <ApplyRuleDialog open={applyOpen} rules={rules} onClose={() => setApplyOpen(false)} />
    </Box>
  );
}

function dataRuleColumns({ assigned, tags }: DataRules): DataColumn<Dataset>[] {
  return [
    {
      key: 'dataset',
      header: 'Dataset',
      cell: (d) => (
        <>
          <Typography variant="body2" sx={{ wordBreak: 'break-word' }}>
            {d.name ?? ''}
          </Typography>
          <Typography variant="caption" color="text.secondary" sx={{ wordBreak: 'break-all' }}>
            {d.datasetId}
          </Typography>
        </>
      ),
    },
    { key: 'layer', header: 'Layer', cell: (d) => (d.layer ? <Chip size="small" label={d.layer} /> : null) },
    {
      key: 'rules',
      header: 'Rules',
      cell: (d) => {
        const rows = assigned[d.datasetId] ?? [];
        return rows.length === 0 ? (
          '—'
        ) : (
          <Stack direction="row" spacing={0.5} useFlexGap sx={{ flexWrap: 'wrap' }}>
            {rows.map((a, i) => (
              <Chip key={String(a.id ?? i)} size="small" color="warning" variant="outlined" label={tagChipLabel(a, tags)} />
            ))}
          </Stack>
        );
      },
    },
  ];
}

function AddRuleDialog(props: { open: boolean; onClose(): void; onAdded(): void }) {
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  return (
    <DeclareDialog
      open={props.open}
      title="Add rule"
      submitLabel="Add rule"
      canSubmit={name !== ''}
      onSubmit={() => invoke('upsert_policy_tag', { tagId: newId('tag_', Date.now()), name, description: emptyToNull(description) })}
      onDone={() => {
        props.onClose();
        setName('');
        setDescription('');
        props.onAdded();
      }}
      onCancel={props.onClose}
    >
      <TextField size="small" label="Rule name" placeholder="e.g. Private email" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
      <TextField size="small" label="Description (optional)" value={description} onChange={(e) => setDescription(e.target.value)} />
    </DeclareDialog>
  );
}

function ApplyRuleDialog(props: { open: boolean; rules: DataRules; onClose(): void }) {
  const { datasets, tags, load } = props.rules;
  const [datasetId, setDatasetId] = useState('');
  const [tagId, setTagId] = useState('');
  const [column, setColumn] = useState('');
  return (
    <DeclareDialog
      open={props.open}
      title="Assign policy tag to dataset"
      submitLabel="Assign"
      canSubmit={datasetId !== '' && tagId !== ''}
      onSubmit={() => invoke('assign_dataset_policy_tag', { datasetId, tagId, columnName: emptyToNull(column) })}
      onDone={() => {
        props.onClose();
        setDatasetId('');
        setTagId('');
        setColumn('');
        void load();
      }}
      onCancel={props.onClose}
    >
      <Select label="Dataset" value={datasetId} onChange={setDatasetId} options={datasets.map((d) => ({ value: d.datasetId, label: d.name || d.datasetId }))} />
      <Select label="Tag" value={tagId} onChange={setTagId} options={tags.map((t) => ({ value: t.tag_id, label: t.name }))} />
      <TextField size="small" label="Column name (optional)" placeholder="e.g. email" value={column} onChange={(e) => setColumn(e.target.value)} />
    </DeclareDialog>
  );
}

interface MaskingTransform {
  transform_id: string;
  name: string;
  technique: string;
  pipeline_id?: string | null;
  created_at?: string;
}

const MASKING_COLUMNS: DataColumn<MaskingTransform>[] = [
  { key: 'name', header: 'Name', sx: { wordBreak: 'break-word' }, cell: (r) => r.name },
  { key: 'technique', header: 'Technique', cell: (r) => <Chip size="small" label={r.technique} /> },
  { key: 'pipeline', header: 'Pipeline', sx: { wordBreak: 'break-all' }, cell: (r) => r.pipeline_id || '—' },
  { key: 'created', header: 'Created', cell: (r) => localDate(r.created_at) },
];

export function MaskingPanel() {
  const [rows, setRows] = useState<MaskingTransform[]>([]);
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [technique, setTechnique] = useState('redact');
  const [pipelineId, setPipelineId] = useState('');
  const load = useCallback(async () => setRows(await listOrEmpty<MaskingTransform>('list_masking_transforms', { limit: 200 })), []);
  useEffect(() => void load(), [load]);
  return (
    <Box data-testid="govern-masking">
      <Button variant="outlined" size="small" onClick={() => setOpen(true)} sx={{ mb: 1 }}>
        New transform
      </Button>
      {rows.length === 0 ? (
        <Empty title="No masking transforms" line="Create a transform to standardize tokenization/redaction behavior." />
      ) : (
        <DataTable columns={MASKING_COLUMNS} rows={rows} rowKey={(r) => r.transform_id} />
      )}
      <DeclareDialog
        open={open}
        title="New masking transform"
        submitLabel="Create"
        canSubmit={name !== ''}
        onSubmit={() =>
          invoke('upsert_masking_transform', { transformId: newId('mt_', Date.now()), name, technique, configJson: '{}', pipelineId: emptyToNull(pipelineId) })
        }
        onDone={() => {
          setOpen(false);
          setName('');
          setPipelineId('');
          setTechnique('redact');
          void load();
        }}
        onCancel={() => setOpen(false)}
      >
        <TextField size="small" label="Name" placeholder="e.g. Redact email column" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
        <Select label="Technique" value={technique} onChange={setTechnique} options={plain(TECHNIQUES)} />
        <TextField size="small" label="Pipeline ID (optional)" value={pipelineId} onChange={(e) => setPipelineId(e.target.value)} />
      </DeclareDialog>
    </Box>
  );
}

interface AclGrant {
  grant_id: string;
  scope: string;
  scope_id: string;
  principal: string;
  level: string;
  created_at?: string;
}

const ACCESS_COLUMNS: DataColumn<AclGrant>[] = [
  { key: 'scope', header: 'Scope', cell: (r) => <Chip size="small" variant="outlined" label={r.scope} /> },
  // A long principal may not squeeze the id into broken syllables.
  { key: 'scopeId', header: 'Scope ID', sx: { minWidth: 140, wordBreak: 'break-word' }, cell: (r) => r.scope_id },
  { key: 'principal', header: 'Principal', sx: { fontWeight: 600, wordBreak: 'break-word' }, cell: (r) => r.principal },
  { key: 'level', header: 'Level', cell: (r) => <Chip size="small" color={levelColor(r.level)} label={r.level} /> },
  { key: 'granted', header: 'Granted', cell: (r) => localDate(r.created_at) },
];

export function AccessPanel() {
  const [rows, setRows] = useState<AclGrant[]>([]);
  const [open, setOpen] = useState(false);
  const [scope, setScope] = useState('dataset');
  const [scopeId, setScopeId] = useState('');
  const [principal, setPrincipal] = useState('');
  const [level, setLevel] = useState('read');
  const load = useCallback(async () => setRows(await listOrEmpty<AclGrant>('list_acl_grants')), []);
  useEffect(() => void load(), [load]);
  return (
    <Box data-testid="govern-access">
      <Button variant="outlined" size="small" onClick={() => setOpen(true)} sx={{ mb: 1 }}>
        Grant access
      </Button>
      {rows.length === 0 ? (
        <Empty title="No access grants" line="Grant access to scope principals across workspace, dataset, or pipeline boundaries." />
      ) : (
        <DataTable columns={ACCESS_COLUMNS} rows={rows} rowKey={(r) => r.grant_id} />
      )}
      <DeclareDialog
        open={open}
        title="Grant access"
        submitLabel="Grant"
        canSubmit={scopeId !== '' && principal !== ''}
        onSubmit={() => invoke('upsert_acl_grant', { grantId: newId('grant_', Date.now()), scope, scopeId, principal, level })}
        onDone={() => {
          setOpen(false);
          setScopeId('');
          setPrincipal('');
          setScope('dataset');
          setLevel('read');
          void load();
        }}
        onCancel={() => setOpen(false)}
      >
        <Select label="Scope" value={scope} onChange={setScope} options={plain(SCOPES)} />
        <TextField size="small" label="Scope ID" placeholder="dataset_id, pipeline_id, or 'global'" value={scopeId} onChange={(e) => setScopeId(e.target.value)} />
        <TextField size="small" label="Principal" placeholder="data-team@example.com" value={principal} onChange={(e) => setPrincipal(e.target.value)} />
        <Select label="Access level" value={level} onChange={setLevel} options={plain(LEVELS)} />
      </DeclareDialog>
    </Box>
  );
}

export function AuditFilePanel() {
  const [coverage, setCoverage] = useState<CoverageEntry[]>([]);
  const [exporting, setExporting] = useState(false);
  const [exported, setExported] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    let live = true;
    invoke<unknown>('check_lineage_coverage').then(
      (v) => live && setCoverage(Array.isArray(v) ? (v as CoverageEntry[]) : []),
      () => live && setCoverage([]),
    );
    return () => {
      live = false;
    };
  }, []);
  const { line, warning } = coverageLines(coverage);
  const runExport = async () => {
    setExporting(true);
    setError(null);
    try {
      setExported(JSON.stringify(await invoke<unknown>('export_governance_catalog'), null, 2));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setExporting(false);
    }
  };
  const copy = async () => {
    if (exported === null) return;
    try {
      await navigator.clipboard.writeText(exported);
      setCopied(true);
      setTimeout(() => setCopied(false), 2000);
    } catch {
      /* the box stays selectable for a manual copy */
    }
  };
  return (
    <Box data-testid="govern-audit-file">
      <Typography variant="body2" sx={{ mb: 1 }}>
        {line}
      </Typography>
      {warning && (
        <Alert severity="warning" sx={{ mb: 1 }}>
          {warning}
        </Alert>
      )}
      <Button variant="outlined" size="small" disabled={exporting} onClick={() => void runExport()}>
        {exporting ? 'Exporting…' : 'Export governance catalog'}
      </Button>
      {error && (
        <Alert severity="error" sx={{ mt: 1, wordBreak: 'break-word' }}>
          {error}
        </Alert>
      )}
      {exported !== null && (
        <Box sx={{ position: 'relative', mt: 1 }}>
          <Tooltip title={copied ? 'Copied!' : 'Copy JSON'}>
            <IconButton size="small" aria-label="Copy JSON" onClick={() => void copy()} sx={{ position: 'absolute', top: 4, right: 4 }}>
              <ContentCopyIcon fontSize="small" />
            </IconButton>
          </Tooltip>
          <Box
            component="pre"
            data-testid="governance-export"
            sx={{ m: 0, p: 1.5, pr: 5, maxHeight: 320, overflow: 'auto', fontSize: 12, bgcolor: 'action.hover', borderRadius: 1 }}
          >
            {exported}
          </Box>
        </Box>
      )}
    </Box>
  );
}

export function PrivateDataPanel(props: { toast: PushToast }) {
  const pii = usePiiScan(props.toast);
  const { rows } = pii;
  return (
    <Box data-testid="govern-pii">
      <Stack direction="row" spacing={2} sx={{ justifyContent: 'space-between', alignItems: 'flex-start', mb: 1 }}>
        <Box sx={{ minWidth: 0 }}>
          <Typography variant="subtitle2">PII detection</Typography>
          <Typography variant="body2" color="text.secondary">
            Scan column names for personally identifiable information patterns. Flagged columns can be declared in Data Contracts as requiring masking
            before publish.
          </Typography>
        </Box>
        {rows.length > 0 && <Chip size="small" variant="outlined" label={`${rows.length} PII columns`} />}
      </Stack>
      <PiiActions pii={pii} />
      {rows.length > 0 && (
        <DataTable
          columns={piiColumns(pii)}
          rows={rows}
          rowKey={(t) => `${t.table_name}.${t.column_name}`}
          rowProps={(t) => ({ 'data-pii-column': `${t.table_name}.${t.column_name}` })}
        />
      )}
    </Box>
  );
}

function PiiActions({ pii }: { pii: PiiState }) {
  const { preview } = pii;
  return (
    <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center', mb: 1 }}>
      <Button variant="outlined" size="small" disabled={pii.scanning} onClick={() => void pii.scan()}>
        {pii.scanning ? 'Scanning…' : 'Scan schema for PII'}
      </Button>
      {preview && (preview.tagged_columns?.length ?? 0) > 0 && (
        <Button variant="contained" size="small" disabled={pii.saving} onClick={() => void pii.save()}>
          {pii.saving ? 'Saving…' : 'Save tags to KB'}
        </Button>
      )}
      {preview && (
        <Button size="small" onClick={() => pii.setPreview(null)}>
          Dismiss
        </Button>
      )}
      {preview && <Chip size="small" color="info" label={`Preview — ${preview.total_columns_scanned ?? 0} columns scanned`} />}
    </Stack>
  );
}

function piiColumns(pii: PiiState): DataColumn<PiiTag>[] {
  const columns: DataColumn<PiiTag>[] = [
    { key: 'table', header: 'Table', sx: { wordBreak: 'break-all' }, cell: (t) => t.table_name },
    { key: 'column', header: 'Column', sx: { fontFamily: 'monospace', wordBreak: 'break-all' }, cell: (t) => t.column_name },
    { key: 'class', header: 'PII class', cell: (t) => <Chip size="small" color={piiClassColor(t.pii_class)} label={piiClassLabel(t.pii_class)} /> },
    { key: 'signals', header: 'Signals', sx: { wordBreak: 'break-word' }, cell: (t) => signalsText(t.signals) },
    { key: 'confidence', header: 'Confidence', cell: (t) => confidenceText(t.confidence) },
  ];
  if (pii.preview) return columns;
  const remove: DataColumn<PiiTag> = {
    key: 'remove',
    header: null,
    cell: (t) => (
      <Button size="small" color="error" onClick={() => void pii.remove(t)}>
        Remove tag
      </Button>
    ),
  };
  return [...columns, remove];
}
