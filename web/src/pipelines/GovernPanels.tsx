// The Govern tab's lower panels: breaking-change approvals and the dry-run
// workspace policy.
import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Chip, FormControlLabel, MenuItem, Paper, Stack, Switch, TextField, Typography } from '@mui/material';
import { DataTable, type DataColumn } from '../components/DataTable';
import { errorText, invoke } from '../lib/bridge';
import type { Severity } from '../lib/toastQueue';
import { blockerTexts, indentedJson, policyForm, type DryRunPolicyRow, type PolicyForm } from './governLogic';
import { localTime } from './runs';

type Toast = (text: string, severity?: Severity) => void;

interface SchemaChangeRequest {
  request_id: string;
  step_id: string;
  status: string;
  classification: string;
  proposal_json: string;
  diff_summary_json: string;
  blockers_json: string;
}

const DEFAULT_PROPOSAL = '{"ops":[{"op":"add_column","name":"event_version","data_type":"int"}]}';

export function SchemaChangeApprovals(props: { pipelineId: string; stepId: string | null; toast: Toast }) {
  const { pipelineId, toast } = props;
  const [format, setFormat] = useState('iceberg');
  const [proposal, setProposal] = useState(DEFAULT_PROPOSAL);
  const [requests, setRequests] = useState<SchemaChangeRequest[]>([]);
  const [open, setOpen] = useState<string | null>(null);
  const load = useCallback(async () => {
    if (!pipelineId) return setRequests([]);
    try {
      setRequests((await invoke<SchemaChangeRequest[]>('list_schema_change_requests', { pipelineId, limit: 50 })) ?? []);
    } catch (e) {
      toast(`Failed to load schema requests: ${errorText(e)}`, 'error');
    }
  }, [pipelineId, toast]);
  useEffect(() => void load(), [load]);

  const act = async (f: () => Promise<unknown>, ok: string, failed: string) => {
    try {
      await f();
      toast(ok, 'success');
    } catch (e) {
      toast(`${failed}: ${errorText(e)}`, 'error');
    }
    await load();
  };

  return (
    <Paper variant="outlined" sx={{ p: 2, mt: 2 }} data-testid="schema-approvals">
      <Typography variant="subtitle1">Breaking-change approvals</Typography>
      <Typography variant="caption" color="text.secondary">
        Proposals persist in KB. Breaking changes require explicit approval before future RunTarget execution (Phase 5).
      </Typography>
      <Stack direction="row" spacing={1} sx={{ my: 1, alignItems: 'flex-start' }}>
        <TextField select size="small" label="Table format" value={format} onChange={(e) => setFormat(e.target.value)} sx={{ minWidth: 140 }}>
          {['iceberg', 'delta', 'native'].map((f) => (
            <MenuItem key={f} value={f}>
              {f}
            </MenuItem>
          ))}
        </TextField>
        <TextField size="small" label="proposal_json" fullWidth value={proposal} onChange={(e) => setProposal(e.target.value)} slotProps={{ htmlInput: { style: { fontFamily: 'monospace' } } }} />
        <Button
          variant="outlined"
          size="small"
          disabled={!pipelineId}
          sx={{ whiteSpace: 'nowrap', flexShrink: 0 }}
          onClick={() =>
            void act(
              () => invoke('propose_schema_change', { pipelineId, stepId: props.stepId ?? 'unselected', tableFormat: format, proposalJson: proposal }),
              'Schema change proposed',
              'Propose failed',
            )
          }
        >
          Propose schema change
        </Button>
      </Stack>
      {requests.length ? (
        <RequestTable requests={requests} act={act} open={open} onOpen={setOpen} />
      ) : (
        <Typography variant="body2" color="text.secondary">
          No requests for this pipeline.
        </Typography>
      )}
    </Paper>
  );
}

type Act = (f: () => Promise<unknown>, ok: string, failed: string) => Promise<void>;

function RequestTable(props: { requests: SchemaChangeRequest[]; act: Act; open: string | null; onOpen(id: string | null): void }) {
  const { act, open } = props;
  const columns: DataColumn<SchemaChangeRequest>[] = [
    {
      key: 'request',
      header: 'Request',
      cell: (r) => (
        <Button size="small" sx={{ textTransform: 'none', fontFamily: 'monospace' }} onClick={() => props.onOpen(open === r.request_id ? null : r.request_id)}>
          {r.request_id}
        </Button>
      ),
    },
    { key: 'step', header: 'Step', cell: (r) => r.step_id },
    { key: 'class', header: 'Class', cell: (r) => <Chip size="small" color={r.classification === 'compatible' ? 'success' : 'error'} label={r.classification} /> },
    { key: 'status', header: 'Status', cell: (r) => r.status },
    {
      key: 'actions',
      header: 'Actions',
      cell: (r) =>
        r.status === 'pending' && (
          <>
            <Button size="small" onClick={() => void act(() => invoke('approve_schema_change', { requestId: r.request_id, actor: 'desktop_user' }), 'Approved', 'Approve failed')}>
              Approve
            </Button>
            <Button
              size="small"
              color="error"
              onClick={() => void act(() => invoke('reject_schema_change', { requestId: r.request_id, reason: 'Rejected in UI', actor: 'desktop_user' }), 'Rejected', 'Reject failed')}
            >
              Reject
            </Button>
          </>
        ),
    },
  ];
  return <DataTable columns={columns} rows={props.requests} rowKey={(r) => r.request_id} detail={(r) => open === r.request_id && <RequestDetail request={r} />} />;
}

function RequestDetail({ request: r }: { request: SchemaChangeRequest }) {
  return (
    <>
      <Typography variant="caption" sx={{ fontWeight: 600 }}>
        Blockers
      </Typography>
      {blockerTexts(r.blockers_json).length ? (
        blockerTexts(r.blockers_json).map((b, i) => (
          <Typography key={i} variant="body2">
            {b}
          </Typography>
        ))
      ) : (
        <Typography variant="body2">No governance blockers recorded for this proposal.</Typography>
      )}
      <Box component="pre" sx={{ fontSize: 12, overflow: 'auto' }}>
        {indentedJson(r.proposal_json)}
      </Box>
      <Box component="pre" sx={{ fontSize: 12, overflow: 'auto' }}>
        {indentedJson(r.diff_summary_json)}
      </Box>
    </>
  );
}

export function DryRunPolicyPanel(props: { pipelineId: string; toast: Toast }) {
  const { toast } = props;
  const [form, setForm] = useState<PolicyForm>(() => policyForm(null));
  const [updatedAt, setUpdatedAt] = useState<string | null>(null);
  const load = useCallback(async () => {
    try {
      const row = await invoke<DryRunPolicyRow | null>('get_dry_run_workspace_policy');
      setForm(policyForm(row));
      setUpdatedAt(row?.updated_at ?? null);
    } catch (e) {
      toast(`Failed to load dry-run policy: ${errorText(e)}`, 'error');
    }
  }, [toast]);
  useEffect(() => void load(), [load]);

  const save = async () => {
    try {
      await invoke('upsert_dry_run_workspace_policy', {
        tempPrefixUri: form.prefix.trim() || null,
        retentionTtlSeconds: Number.isFinite(Number(form.ttl)) ? Math.trunc(Number(form.ttl)) : 0,
        cleanupPolicy: form.cleanup,
        allowTempWrites: form.allow,
      });
      toast('Dry-run workspace policy saved', 'success');
      await load();
    } catch (e) {
      toast(`Save failed: ${errorText(e)}`, 'error');
    }
  };
  const cleanup = async () => {
    try {
      const n = await invoke<number>('cleanup_dry_run_temp_artifacts');
      toast(`Removed ${n} expired artifact(s)`, 'success');
      await load();
    } catch (e) {
      toast(`Cleanup failed: ${errorText(e)}`, 'error');
    }
  };
  const execute = async () => {
    if (!props.pipelineId) return toast('Select a pipeline id first', 'warning');
    try {
      const written = await invoke<unknown[]>('execute_dry_run_temp_writes', { pipelineId: props.pipelineId, specJson: null });
      toast(`Wrote ${Array.isArray(written) ? written.length : 0} temp artifact(s)`, 'success');
    } catch (e) {
      toast(`Temp dry-run failed: ${errorText(e)}`, 'error');
    }
  };

  return (
    <Paper variant="outlined" sx={{ p: 2, mt: 2, display: 'grid', gap: 1.5, maxWidth: 640 }} data-testid="dry-run-policy">
      <Typography variant="subtitle1">Dry-run workspace policy (temp writes)</Typography>
      <Typography variant="caption" color="text.secondary">
        Local file:// or absolute paths only for temp markers. Object-store prefixes require RunTarget (Phase 5).
      </Typography>
      <TextField size="small" label="Temp prefix URI" placeholder="file:///tmp/korvudb-dryrun or /tmp/korvudb-dryrun" value={form.prefix} onChange={(e) => setForm({ ...form, prefix: e.target.value })} />
      <TextField size="small" label="Retention TTL (seconds)" value={form.ttl} onChange={(e) => setForm({ ...form, ttl: e.target.value })} />
      <TextField select size="small" label="Cleanup policy" value={form.cleanup} onChange={(e) => setForm({ ...form, cleanup: e.target.value })}>
        <MenuItem value="delete_prefix">delete_prefix</MenuItem>
        <MenuItem value="expire_only">expire_only</MenuItem>
      </TextField>
      <FormControlLabel control={<Switch checked={form.allow} onChange={(e) => setForm({ ...form, allow: e.target.checked })} />} label="Allow temp writes (requires spec dry_run.allow_writes)" />
      {updatedAt && <Typography variant="caption">Last updated: {localTime(updatedAt)}</Typography>}
      <Stack direction="row" spacing={1} sx={{ flexWrap: 'wrap', rowGap: 1 }}>
        <Button size="small" variant="contained" onClick={() => void save()}>
          Save policy
        </Button>
        <Button size="small" onClick={() => void load()}>
          Reload
        </Button>
        <Button size="small" onClick={() => void cleanup()}>
          Cleanup expired
        </Button>
        <Button size="small" onClick={() => void execute()}>
          Execute temp dry-run
        </Button>
      </Stack>
    </Paper>
  );
}
