import { useCallback, useEffect, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  Chip,
  IconButton,
  MenuItem,
  Stack,
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableRow,
  TextField,
  Tooltip,
  Typography,
} from '@mui/material';
import ContentCopyIcon from '@mui/icons-material/ContentCopy';
import { errorText, invoke, type CommandCall } from '../lib/bridge';
import type { PushToast } from '../lib/toast';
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
  schemaText,
  scanToast,
  SCOPES,
  signalsText,
  tagChipLabel,
  TECHNIQUES,
  type CoverageEntry,
  type PiiScan,
  type PiiTag,
  type PolicyTag,
  type TagAssignment,
} from './governLogic';

interface Dataset {
  datasetId: string;
  name?: string;
  layer?: string;
}

/** A list read that falls back to empty, saying why on the console. */
async function listOrEmpty<T>(...[name, args, what = `${name} failed`]: [...CommandCall, string?]): Promise<T[]> {
  try {
    const v = await invoke<unknown>(...([name, args] as CommandCall));
    return Array.isArray(v) ? (v as T[]) : [];
  } catch (e) {
    console.warn(`[GovernWorkspace] ${what}:`, e);
    return [];
  }
}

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
  const [datasets, setDatasets] = useState<Dataset[]>([]);
  const [tags, setTags] = useState<PolicyTag[]>([]);
  const [assigned, setAssigned] = useState<Record<string, TagAssignment[]>>({});
  const [addOpen, setAddOpen] = useState(false);
  const [applyOpen, setApplyOpen] = useState(false);
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [datasetId, setDatasetId] = useState('');
  const [tagId, setTagId] = useState('');
  const [column, setColumn] = useState('');

  const load = useCallback(async () => {
    const [ds, ts] = await Promise.all([
      listOrEmpty<Dataset>('list_catalog_datasets', { limit: 200, layer: null }),
      listOrEmpty<PolicyTag>('list_policy_tags', { limit: 200 }),
    ]);
    const lists = await Promise.all(
      ds.map((d) => listOrEmpty<TagAssignment>('list_dataset_policy_tags', { datasetId: d.datasetId }, `list_dataset_policy_tags failed for ${d.datasetId}`)),
    );
    setDatasets(ds);
    setTags(ts);
    setAssigned(Object.fromEntries(ds.map((d, i) => [d.datasetId, lists[i]])));
  }, []);
  useEffect(() => void load(), [load]);

  const none = datasets.length === 0 || tags.length === 0;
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
      {datasets.length === 0 ? (
        <Empty title="No tables yet" line="Connect data first, then come back to add rules." />
      ) : (
        <Table size="small">
          <TableHead>
            <TableRow>
              <TableCell>Dataset</TableCell>
              <TableCell>Layer</TableCell>
              <TableCell>Rules</TableCell>
            </TableRow>
          </TableHead>
          <TableBody>
            {datasets.map((d) => {
              const rows = assigned[d.datasetId] ?? [];
              return (
                <TableRow key={d.datasetId} data-dataset-id={d.datasetId}>
                  <TableCell>
                    <Typography variant="body2" sx={{ wordBreak: 'break-word' }}>
                      {d.name ?? ''}
                    </Typography>
                    <Typography variant="caption" color="text.secondary" sx={{ wordBreak: 'break-all' }}>
                      {d.datasetId}
                    </Typography>
                  </TableCell>
                  <TableCell>{d.layer ? <Chip size="small" label={d.layer} /> : null}</TableCell>
                  <TableCell>
                    {rows.length === 0 ? (
                      '—'
                    ) : (
                      <Stack direction="row" spacing={0.5} useFlexGap sx={{ flexWrap: 'wrap' }}>
                        {rows.map((a, i) => (
                          <Chip key={String(a.id ?? i)} size="small" color="warning" variant="outlined" label={tagChipLabel(a, tags)} />
                        ))}
                      </Stack>
                    )}
                  </TableCell>
                </TableRow>
              );
            })}
          </TableBody>
        </Table>
      )}
      <DeclareDialog
        open={addOpen}
        title="Add rule"
        submitLabel="Add rule"
        canSubmit={name !== ''}
        onSubmit={() => invoke('upsert_policy_tag', { tagId: newId('tag_', Date.now()), name, description: emptyToNull(description) })}
        onDone={() => {
          setAddOpen(false);
          setName('');
          setDescription('');
          void load();
        }}
        onCancel={() => setAddOpen(false)}
      >
        <TextField size="small" label="Rule name" placeholder="e.g. Private email" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
        <TextField size="small" label="Description (optional)" value={description} onChange={(e) => setDescription(e.target.value)} />
      </DeclareDialog>
      <DeclareDialog
        open={applyOpen}
        title="Assign policy tag to dataset"
        submitLabel="Assign"
        canSubmit={datasetId !== '' && tagId !== ''}
        onSubmit={() => invoke('assign_dataset_policy_tag', { datasetId, tagId, columnName: emptyToNull(column) })}
        onDone={() => {
          setApplyOpen(false);
          setDatasetId('');
          setTagId('');
          setColumn('');
          void load();
        }}
        onCancel={() => setApplyOpen(false)}
      >
        <Select label="Dataset" value={datasetId} onChange={setDatasetId} options={datasets.map((d) => ({ value: d.datasetId, label: d.name || d.datasetId }))} />
        <Select label="Tag" value={tagId} onChange={setTagId} options={tags.map((t) => ({ value: t.tag_id, label: t.name }))} />
        <TextField size="small" label="Column name (optional)" placeholder="e.g. email" value={column} onChange={(e) => setColumn(e.target.value)} />
      </DeclareDialog>
    </Box>
  );
}

interface MaskingTransform {
  transform_id: string;
  name: string;
  technique: string;
  pipeline_id?: string | null;
  created_at?: string;
}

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
        <Table size="small">
          <TableHead>
            <TableRow>
              <TableCell>Name</TableCell>
              <TableCell>Technique</TableCell>
              <TableCell>Pipeline</TableCell>
              <TableCell>Created</TableCell>
            </TableRow>
          </TableHead>
          <TableBody>
            {rows.map((r) => (
              <TableRow key={r.transform_id}>
                <TableCell sx={{ wordBreak: 'break-word' }}>{r.name}</TableCell>
                <TableCell>
                  <Chip size="small" label={r.technique} />
                </TableCell>
                <TableCell sx={{ wordBreak: 'break-all' }}>{r.pipeline_id || '—'}</TableCell>
                <TableCell>{localDate(r.created_at)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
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
        <Table size="small">
          <TableHead>
            <TableRow>
              <TableCell>Scope</TableCell>
              <TableCell>Scope ID</TableCell>
              <TableCell>Principal</TableCell>
              <TableCell>Level</TableCell>
              <TableCell>Granted</TableCell>
            </TableRow>
          </TableHead>
          <TableBody>
            {rows.map((r) => (
              <TableRow key={r.grant_id}>
                <TableCell>
                  <Chip size="small" variant="outlined" label={r.scope} />
                </TableCell>
                {/* A long principal may not squeeze the id into broken syllables. */}
                <TableCell sx={{ minWidth: 140, wordBreak: 'break-word' }}>{r.scope_id}</TableCell>
                <TableCell sx={{ fontWeight: 600, wordBreak: 'break-word' }}>{r.principal}</TableCell>
                <TableCell>
                  <Chip size="small" color={levelColor(r.level)} label={r.level} />
                </TableCell>
                <TableCell>{localDate(r.created_at)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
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
  const { toast } = props;
  const [saved, setSaved] = useState<PiiTag[]>([]);
  const [preview, setPreview] = useState<PiiScan | null>(null);
  const [scanning, setScanning] = useState(false);
  const [saving, setSaving] = useState(false);
  const load = useCallback(async () => {
    try {
      const v = await invoke<unknown>('list_pii_tags', { profileKey: 'default' });
      setSaved(Array.isArray(v) ? (v as PiiTag[]) : []);
    } catch {
      /* the saved tags stay as they were */
    }
  }, []);
  useEffect(() => void load(), [load]);

  const scan = async () => {
    setScanning(true);
    try {
      let schema: string;
      try {
        schema = schemaText(await invoke<unknown>('get_schema_info'));
      } catch {
        toast('Connect to a data source first.', 'warning');
        return;
      }
      try {
        const result = await invoke<PiiScan>('scan_pii', { profileKey: 'default', schemaJson: schema });
        setPreview(result);
        const t = scanToast(result);
        toast(t.text, t.severity);
      } catch (e) {
        toast(`Scan failed: ${errorText(e)}`, 'error');
      }
    } finally {
      setScanning(false);
    }
  };
  const save = async () => {
    if (!preview) return;
    setSaving(true);
    try {
      await invoke('save_pii_scan', { scan: preview });
      toast('PII tags saved to knowledge base.', 'success');
      setPreview(null);
      await load();
    } catch (e) {
      toast(`Save failed: ${errorText(e)}`, 'error');
    } finally {
      setSaving(false);
    }
  };
  const remove = async (t: PiiTag) => {
    try {
      await invoke('delete_pii_tag', { profileKey: 'default', tableName: t.table_name, columnName: t.column_name });
      await load();
    } catch (e) {
      toast(`Delete failed: ${errorText(e)}`, 'error');
    }
  };
  const rows = preview ? preview.tagged_columns ?? [] : saved;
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
      <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center', mb: 1 }}>
        <Button variant="outlined" size="small" disabled={scanning} onClick={() => void scan()}>
          {scanning ? 'Scanning…' : 'Scan schema for PII'}
        </Button>
        {preview && (preview.tagged_columns?.length ?? 0) > 0 && (
          <Button variant="contained" size="small" disabled={saving} onClick={() => void save()}>
            {saving ? 'Saving…' : 'Save tags to KB'}
          </Button>
        )}
        {preview && (
          <Button size="small" onClick={() => setPreview(null)}>
            Dismiss
          </Button>
        )}
        {preview && <Chip size="small" color="info" label={`Preview — ${preview.total_columns_scanned ?? 0} columns scanned`} />}
      </Stack>
      {rows.length > 0 && (
        <Table size="small">
          <TableHead>
            <TableRow>
              <TableCell>Table</TableCell>
              <TableCell>Column</TableCell>
              <TableCell>PII class</TableCell>
              <TableCell>Signals</TableCell>
              <TableCell>Confidence</TableCell>
              {!preview && <TableCell />}
            </TableRow>
          </TableHead>
          <TableBody>
            {rows.map((t) => (
              <TableRow key={`${t.table_name}.${t.column_name}`} data-pii-column={`${t.table_name}.${t.column_name}`}>
                <TableCell sx={{ wordBreak: 'break-all' }}>{t.table_name}</TableCell>
                <TableCell sx={{ fontFamily: 'monospace', wordBreak: 'break-all' }}>{t.column_name}</TableCell>
                <TableCell>
                  <Chip size="small" color={piiClassColor(t.pii_class)} label={piiClassLabel(t.pii_class)} />
                </TableCell>
                <TableCell sx={{ wordBreak: 'break-word' }}>{signalsText(t.signals)}</TableCell>
                <TableCell>{confidenceText(t.confidence)}</TableCell>
                {!preview && (
                  <TableCell>
                    <Button size="small" color="error" onClick={() => void remove(t)}>
                      Remove tag
                    </Button>
                  </TableCell>
                )}
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
    </Box>
  );
}
