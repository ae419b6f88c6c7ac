import { useEffect, useState, type ReactNode } from 'react';
import { Accordion, AccordionDetails, AccordionSummary, Box, Button, MenuItem, Paper, Stack, TextField, Typography } from '@mui/material';
import ExpandMoreIcon from '@mui/icons-material/ExpandMore';
import { errorText, invoke } from '../lib/bridge';
import { draftedFix, generators, governanceProposals, MASKING_METHODS, sqlProposals, WRANGLE_ACTIONS, type ProposalEnvelope, type UnifiedProposal, type WrangleAction } from './decisionsLogic';
import { CompactProposalList } from './ProposalQueue';

interface Dataset {
  datasetId: string;
  name?: string;
}

/** The catalog datasets a panel picks from, read once when it is shown. */
function useDatasets(): Dataset[] {
  const [list, setList] = useState<Dataset[]>([]);
  useEffect(() => {
    let live = true;
    invoke<unknown>('list_catalog_datasets', { limit: 100, layer: null }).then(
      (v) => live && setList(Array.isArray(v) ? (v as Dataset[]) : []),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return list;
}

export const enqueue = (envelope: ProposalEnvelope) => invoke('enqueue_unified_proposal', { input: envelope });

function DatasetSelect(props: { datasets: Dataset[]; value: string; onChange(v: string): void; emptyLabel?: string }) {
  return (
    <TextField
      select
      size="small"
      label="Dataset"
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
      fullWidth
      slotProps={{ select: { displayEmpty: true, renderValue: (v) => (v ? props.datasets.find((d) => d.datasetId === v)?.name || String(v) : props.emptyLabel ?? '') } }}
    >
      {props.datasets.map((d) => (
        <MenuItem key={d.datasetId} value={d.datasetId}>
          {d.name || d.datasetId}
        </MenuItem>
      ))}
    </TextField>
  );
}

function MethodSelect(props: { label: string; value: string; onChange(v: string): void }) {
  return (
    <TextField select size="small" label={props.label} value={props.value} onChange={(e) => props.onChange(e.target.value)} fullWidth>
      {MASKING_METHODS.map((m) => (
        <MenuItem key={m.value} value={m.value}>
          {m.label}
        </MenuItem>
      ))}
    </TextField>
  );
}

function Card(props: { title: string; line?: string; children: ReactNode; testId?: string }) {
  return (
    <Paper variant="outlined" sx={{ p: 2, flex: '1 1 280px', minWidth: 0 }} data-testid={props.testId}>
      <Typography variant="subtitle2" sx={{ fontWeight: 600 }}>
        {props.title}
      </Typography>
      {props.line && (
        <Typography variant="body2" color="text.secondary">
          {props.line}
        </Typography>
      )}
      {/* Room above the first field's floating label. */}
      <Stack spacing={1.5} sx={{ pt: 2 }}>
        {props.children}
      </Stack>
    </Paper>
  );
}

/** What a natural-language draft box is given; the box itself is the pipelines area's. */
export interface DraftBoxSlot {
  placeholder: string;
  examples: string[];
  context: { dataset_id: string; columns: string[] };
  disabled: boolean;
  onDrafted(text: string, draftId: string | null): void;
}

const valueLabel: Record<WrangleAction, string> = { cast: 'Target type', rename: 'New name', fill_nulls: 'Fill value', drop: '—' };
const valuePlaceholder: Partial<Record<WrangleAction, string>> = { cast: 'STRING, INT, FLOAT, DATE…', fill_nulls: "0 or 'unknown' or NOW()" };

type Enqueue = (envelope: ProposalEnvelope) => Promise<boolean>;

/** The Director's three generator cards. Their failures are silent: the queue simply lacks the proposal. */
export function CreateProposals(props: { refresh(): Promise<void>; draftBox?: (slot: DraftBoxSlot) => ReactNode }) {
  const datasets = useDatasets();
  const run: Enqueue = async (envelope) => {
    try {
      await enqueue(envelope);
    } catch {
      return false;
    }
    await props.refresh();
    return true;
  };

  return (
    <Accordion defaultExpanded disableGutters sx={{ mt: 2 }} data-testid="create-proposals">
      <AccordionSummary expandIcon={<ExpandMoreIcon />}>
        <Box>
          <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
            Create proposals
          </Typography>
          <Typography variant="body2" color="text.secondary">
            Guided wrangle, masking, and template proposal generators
          </Typography>
        </Box>
      </AccordionSummary>
      <AccordionDetails>
        <Stack direction="row" spacing={2} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'stretch' }}>
          <CleanUpCard datasets={datasets} run={run} draftBox={props.draftBox} />
          <MaskingCard datasets={datasets} run={run} />
          <TemplateCard run={run} />
        </Stack>
      </AccordionDetails>
    </Accordion>
  );
}

function CleanUpCard(props: { datasets: Dataset[]; run: Enqueue; draftBox?: (slot: DraftBoxSlot) => ReactNode }) {
  const [datasetId, setDatasetId] = useState('');
  const [action, setAction] = useState<WrangleAction>('cast');
  const [column, setColumn] = useState('');
  const [value, setValue] = useState('');
  const [draftId, setDraftId] = useState<string | null>(null);

  const suggestFix = async () => {
    if (!(await props.run(generators.suggestFix(Date.now(), datasetId, action, column, value)))) return;
    if (draftId) {
      invoke('record_nl_draft_outcome', { draftId, outcome: 'accepted' }).catch(() => undefined);
      setDraftId(null);
    }
  };
  const onDrafted = (text: string, id: string | null) => {
    const fix = draftedFix(text);
    if (!fix) return;
    setAction(fix.action);
    setColumn(fix.column);
    setValue(fix.value);
    setDraftId(id);
  };

  return (
    <Card title="Clean up data" line="Suggest a fix for one column. We propose the change — you review and approve it." testId="gen-clean">
      {props.draftBox?.({
        placeholder: "e.g. Fill nulls in country with 'unknown' / Cast posted_at to TIMESTAMP",
        examples: ["Fill nulls in country with 'unknown'", 'Cast posted_at to TIMESTAMP', 'Drop legacy_flag'],
        context: { dataset_id: datasetId, columns: [] },
        disabled: datasetId === '',
        onDrafted,
      })}
      <DatasetSelect datasets={props.datasets} value={datasetId} onChange={setDatasetId} emptyLabel="— pick dataset —" />
      <TextField select size="small" label="Action" value={action} onChange={(e) => setAction(e.target.value as WrangleAction)} fullWidth>
        {WRANGLE_ACTIONS.map((a) => (
          <MenuItem key={a.value} value={a.value}>
            {a.label}
          </MenuItem>
        ))}
      </TextField>
      <TextField size="small" label="Column" helperText="Which column should we touch?" value={column} onChange={(e) => setColumn(e.target.value)} />
      <TextField
        size="small"
        label={valueLabel[action]}
        disabled={action === 'drop'}
        helperText={action === 'drop' ? 'Drop has no value.' : "What we'll set / cast / rename to."}
        placeholder={valuePlaceholder[action]}
        value={action === 'drop' ? '' : value}
        onChange={(e) => setValue(e.target.value)}
      />
      <Button variant="contained" size="small" disabled={!datasetId || !column} onClick={() => void suggestFix()}>
        Suggest fix
      </Button>
    </Card>
  );
}

function MaskingCard(props: { datasets: Dataset[]; run: Enqueue }) {
  const [maskDataset, setMaskDataset] = useState('');
  const [maskColumn, setMaskColumn] = useState('');
  const [method, setMethod] = useState('hash_sha256');
  return (
    <Card title="PII masking" testId="gen-masking">
      <DatasetSelect datasets={props.datasets} value={maskDataset} onChange={setMaskDataset} />
      <TextField size="small" label="Column name" value={maskColumn} onChange={(e) => setMaskColumn(e.target.value)} />
      <MethodSelect label="Masking method" value={method} onChange={setMethod} />
      <Button
        variant="contained"
        size="small"
        disabled={!maskDataset || !maskColumn}
        onClick={() => void props.run(generators.proposeMasking(Date.now(), maskDataset, maskColumn, method))}
      >
        Propose masking
      </Button>
    </Card>
  );
}

function TemplateCard({ run }: { run: Enqueue }) {
  const [goal, setGoal] = useState('');
  return (
    <Card title="Pipeline template" testId="gen-template">
      <TextField
        size="small"
        label="Describe the pipeline goal"
        placeholder="e.g. Apply SCD2 on customer_dim using customer_id as business key"
        multiline
        rows={4}
        value={goal}
        onChange={(e) => setGoal(e.target.value)}
      />
      <Stack direction="row" spacing={1}>
        <Button variant="contained" size="small" disabled={goal.trim() === ''} onClick={() => void run(generators.submitTemplate(Date.now(), goal))}>
          Submit to agent
        </Button>
        <Button variant="outlined" size="small" onClick={() => void run(generators.selfHeal(Date.now()))}>
          Self-heal
        </Button>
      </Stack>
    </Card>
  );
}

function PanelHead(props: { title: string; line: string }) {
  return (
    <>
      <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
        {props.title}
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 1.5 }}>
        {props.line}
      </Typography>
    </>
  );
}

function ListHead(props: { title: string; count: number }) {
  return (
    <Typography variant="subtitle2" sx={{ mt: 3, mb: 1 }}>
      {`${props.title} (${props.count})`}
    </Typography>
  );
}

export function SqlGoalPanel(props: { proposals: UnifiedProposal[]; refresh(): Promise<void> }) {
  const [goal, setGoal] = useState('');
  const [busy, setBusy] = useState(false);
  const submit = async () => {
    setBusy(true);
    try {
      await enqueue(generators.sqlGoal(Date.now(), goal));
      setGoal('');
      await props.refresh();
    } catch (e) {
      window.alert(`Failed to submit SQL goal: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  const list = sqlProposals(props.proposals);
  return (
    <Box data-testid="sql-goal-panel">
      <PanelHead title="Submit a SQL goal" line="Describe what you need in plain language — the SQL Analyst will generate, validate, and propose the query." />
      <TextField
        multiline
        minRows={3}
        fullWidth
        size="small"
        placeholder="e.g. Show monthly revenue by region for the last 6 months"
        value={goal}
        onChange={(e) => setGoal(e.target.value)}
        slotProps={{ htmlInput: { 'aria-label': 'SQL goal' } }}
      />
      <Button variant="contained" size="small" sx={{ mt: 1 }} disabled={busy || goal.trim() === ''} onClick={() => void submit()}>
        {busy ? 'Submitting…' : 'Submit'}
      </Button>
      <ListHead title="SQL proposals" count={list.length} />
      <CompactProposalList proposals={list} />
    </Box>
  );
}

export function ProfilingPanel(props: { proposals: UnifiedProposal[]; refresh(): Promise<void> }) {
  const datasets = useDatasets();
  const [datasetId, setDatasetId] = useState('');
  const [busy, setBusy] = useState(false);
  const runProfiler = async () => {
    setBusy(true);
    try {
      await enqueue(generators.profile(Date.now(), datasetId));
      await props.refresh();
    } catch (e) {
      window.alert(`Failed to enqueue profile: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Box data-testid="profiling-panel">
      <PanelHead title="Profile a dataset" line="Select a dataset and the Data Profiler will compute row counts, null rates, type distribution, and top values." />
      <Stack direction="row" spacing={1} sx={{ maxWidth: 520, alignItems: 'center' }}>
        <DatasetSelect datasets={datasets} value={datasetId} onChange={setDatasetId} />
        <Button variant="contained" size="small" sx={{ flexShrink: 0 }} disabled={busy || !datasetId} onClick={() => void runProfiler()}>
          {busy ? 'Running…' : 'Run profiler'}
        </Button>
      </Stack>
      <ListHead title="Profiling proposals" count={props.proposals.length} />
      <CompactProposalList proposals={props.proposals} />
    </Box>
  );
}

export function GovernancePanel(props: { proposals: UnifiedProposal[]; refresh(): Promise<void>; openCatalogSection(s: 'mappings' | 'dq'): void }) {
  const datasets = useDatasets();
  const [datasetId, setDatasetId] = useState('');
  const [column, setColumn] = useState('');
  const [method, setMethod] = useState('hash_sha256');
  const [busy, setBusy] = useState(false);
  const propose = async () => {
    setBusy(true);
    try {
      await enqueue(generators.guardianMasking(Date.now(), datasetId, column, method));
      await props.refresh();
    } catch {
      /* a refused proposal simply does not appear in the list */
    } finally {
      setBusy(false);
    }
  };
  const list = governanceProposals(props.proposals);
  return (
    <Box data-testid="governance-panel">
      <PanelHead title="Propose PII masking" line="Select a column and masking strategy. QA Guardian will queue a governance proposal for your review." />
      <Stack direction="row" spacing={1} useFlexGap sx={{ flexWrap: 'wrap', alignItems: 'center' }}>
        <Box sx={{ flex: '1 1 200px' }}>
          <DatasetSelect datasets={datasets} value={datasetId} onChange={setDatasetId} />
        </Box>
        <TextField size="small" label="Column" value={column} onChange={(e) => setColumn(e.target.value)} sx={{ flex: '1 1 160px' }} />
        <Box sx={{ flex: '1 1 180px' }}>
          <MethodSelect label="Method" value={method} onChange={setMethod} />
        </Box>
        <Button variant="contained" size="small" disabled={busy || !datasetId || !column} onClick={() => void propose()}>
          {busy ? 'Queuing…' : 'Propose'}
        </Button>
      </Stack>
      <Stack direction="row" spacing={1} sx={{ mt: 1.5 }}>
        <Button size="small" variant="outlined" onClick={() => props.openCatalogSection('dq')}>
          Open Quality Gates
        </Button>
        <Button size="small" variant="outlined" onClick={() => props.openCatalogSection('mappings')}>
          Open Mapping Studio
        </Button>
      </Stack>
      <ListHead title="Governance proposals" count={list.length} />
      <CompactProposalList proposals={list} />
    </Box>
  );
}
