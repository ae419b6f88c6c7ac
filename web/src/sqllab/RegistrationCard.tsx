// The script registration draft of the BYOC workspace, kept as a workspace
// memory fact in the core.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, IconButton, TextField, Tooltip, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { checkSchemas, draftFromValue, EMPTY_DRAFT, type RegistrationDraft } from './byocLogic';
import { useCommand } from '../lib/useCommand';

interface MemoryFact {
  scope?: string;
  key?: string;
  value_text?: string;
  valueText?: string;
}

export function RegistrationCard() {
  const [expanded, setExpanded] = useState(false);
  const reg = useRegistrationDraft();
  if (!expanded) {
    return (
      <Box data-testid="byoc-registration" sx={{ display: 'flex', alignItems: 'center', gap: 1, border: 1, borderColor: 'divider', borderRadius: 1, px: 1, py: 0.5 }}>
        <Chip size="small" label="Registration" />
        <Typography variant="body2" sx={{ fontFamily: 'monospace' }}>
          {reg.draft.entrypoint || '(no entrypoint)'}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          {reg.draft.dagNodeId ? `→ ${reg.draft.dagNodeId}` : '(unattached)'}
        </Typography>
        <Box sx={{ flex: 1 }} />
        <Tooltip title="Edit registration contract">
          <IconButton size="small" aria-label="Edit registration contract" onClick={() => setExpanded(true)}>
            ✎
          </IconButton>
        </Tooltip>
      </Box>
    );
  }
  return <RegistrationForm reg={reg} onCollapse={() => setExpanded(false)} />;
}

/** The draft as the core keeps it, and its load, save and sample check; each answer lands in the one message line. */
function useRegistrationDraft() {
  const [draft, setDraft] = useState<RegistrationDraft>(EMPTY_DRAFT);
  const [message, setMessage] = useState<string | null>(null);
  const loader = useCommand<void>();
  const saver = useCommand<void>();
  const tester = useCommand<void>();
  const loadTrack = loader.track;

  const load = useCallback(
    () =>
      loadTrack(async (live) => {
        try {
          const facts = await invoke<MemoryFact[] | null>('list_workspace_memory_facts', { limit: 200 });
          const fact = (Array.isArray(facts) ? facts : []).find((f) => f?.scope === 'byoc' && f?.key === 'script_registration_draft');
          if (live() && fact) setDraft({ ...EMPTY_DRAFT, ...draftFromValue(fact.value_text ?? fact.valueText) });
        } catch (e) {
          if (live()) setMessage(`Could not load draft: ${errorText(e)}`);
        }
      }),
    [loadTrack],
  );
  useEffect(() => {
    void load();
  }, [load]);

  const save = async () => {
    const schemas = checkSchemas(draft);
    if (!schemas.ok) return setMessage(schemas.error);
    if (!draft.entrypoint.trim()) return setMessage('Entrypoint is required (module path or script URI).');
    await saver.track(async (live) => {
      try {
        await invoke('upsert_workspace_memory_fact', {
          input: {
            scope: 'byoc',
            key: 'script_registration_draft',
            valueText: JSON.stringify({
              entrypoint: draft.entrypoint.trim(),
              inputSchemaJson: schemas.input,
              outputSchemaJson: schemas.output,
              dagNodeId: draft.dagNodeId.trim(),
              notes: draft.notes.trim(),
              updatedAt: new Date().toISOString(),
            }),
            decidedBy: 'query_workspace.byoc',
            evidenceJson: JSON.stringify({ surface: 'BYOCScriptRegistrationCard', version: 1 }),
          },
        });
        if (live()) setMessage('Saved BYOC registration draft to workspace memory.');
      } catch (e) {
        if (live()) setMessage(`Save failed: ${errorText(e)}`);
      }
    });
  };

  const test = async () => {
    const schemas = checkSchemas(draft);
    if (!schemas.ok) return setMessage(schemas.error);
    await tester.track(async (live) => {
      try {
        const answer = await invoke<{ message?: unknown } | null>('test_byoc_registration_sample', {
          input: { entrypoint: draft.entrypoint.trim(), inputSchemaJson: schemas.input, outputSchemaJson: schemas.output },
        });
        if (live()) setMessage(typeof answer?.message === 'string' && answer.message ? answer.message : 'Sample check completed.');
      } catch (e) {
        if (live()) setMessage(errorText(e));
      }
    });
  };
  return { draft, setDraft, message, setMessage, loading: loader.pending, saving: saver.pending, testing: tester.pending, load, save, test };
}

/** The opened card: the contract's fields, and Save, Reload and the sample check. */
function RegistrationForm(props: { reg: ReturnType<typeof useRegistrationDraft>; onCollapse(): void }) {
  const { draft, setDraft, message, setMessage, loading, saving, testing, load, save, test } = props.reg;
  const field = (key: keyof RegistrationDraft, label: string, placeholder?: string, multiline = false) => (
    <TextField
      size="small"
      label={label}
      placeholder={placeholder}
      value={draft[key]}
      disabled={loading}
      multiline={multiline}
      minRows={multiline ? 2 : undefined}
      onChange={(e) => setDraft((d) => ({ ...d, [key]: e.target.value }))}
    />
  );
  return (
    <Box data-testid="byoc-registration" sx={{ display: 'flex', flexDirection: 'column', gap: 1.25, border: 1, borderColor: 'divider', borderRadius: 1, p: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          BYOC script registration
        </Typography>
        <IconButton size="small" aria-label="Collapse registration" onClick={props.onCollapse}>
          ▴
        </IconButton>
      </Box>
      <Typography variant="caption" color="text.secondary">
        Declare the entrypoint, typed I/O contracts, and where this node attaches in the DAG. Execution still uses the editor below; remote customer executors
        follow the compute picker.
      </Typography>
      {message && (
        <Alert severity={message.startsWith('Saved') ? 'success' : 'warning'} onClose={() => setMessage(null)}>
          {message}
        </Alert>
      )}
      {field('entrypoint', 'Entrypoint', 'e.g. jobs/revenue_etl.py::run or s3://bucket/jobs/transform.py')}
      {field('inputSchemaJson', 'Typed input schema (JSON)', undefined, true)}
      {field('outputSchemaJson', 'Typed output schema (JSON)', undefined, true)}
      {field('dagNodeId', 'DAG node id (attach)', 'e.g. curated_sales_daily')}
      {field('notes', 'Notes (audit / owners)', undefined, true)}
      <Box sx={{ display: 'flex', gap: 1 }}>
        <Button size="small" variant="contained" onClick={() => void save()} disabled={saving || loading}>
          {saving ? 'Saving…' : 'Save draft'}
        </Button>
        <Button size="small" onClick={() => void load()} disabled={loading}>
          Reload
        </Button>
        <Tooltip title="Validates JSON schemas and entrypoint via desktop bridge (full sample execution uses run targets).">
          <span>
            <Button size="small" onClick={() => void test()} disabled={testing || loading || !draft.entrypoint.trim()}>
              {testing ? 'Testing…' : 'Test against sample'}
            </Button>
          </span>
        </Tooltip>
      </Box>
    </Box>
  );
}
