// The script registration draft of the BYOC workspace, kept as a workspace
// memory fact in the core.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, IconButton, TextField, Tooltip, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { checkSchemas, draftFromValue, EMPTY_DRAFT, type RegistrationDraft } from './byocLogic';
import { useAlive } from '../lib/useAlive';

interface MemoryFact {
  scope?: string;
  key?: string;
  value_text?: string;
  valueText?: string;
}

export function RegistrationCard() {
  const [draft, setDraft] = useState<RegistrationDraft>(EMPTY_DRAFT);
  const [expanded, setExpanded] = useState(false);
  const [loading, setLoading] = useState(false);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const alive = useAlive();

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const facts = await invoke<MemoryFact[] | null>('list_workspace_memory_facts', { limit: 200 });
      const fact = (Array.isArray(facts) ? facts : []).find((f) => f?.scope === 'byoc' && f?.key === 'script_registration_draft');
      if (alive.current && fact) setDraft({ ...EMPTY_DRAFT, ...draftFromValue(fact.value_text ?? fact.valueText) });
    } catch (e) {
      if (alive.current) setMessage(`Could not load draft: ${errorText(e)}`);
    } finally {
      if (alive.current) setLoading(false);
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const save = async () => {
    const schemas = checkSchemas(draft);
    if (!schemas.ok) return setMessage(schemas.error);
    if (!draft.entrypoint.trim()) return setMessage('Entrypoint is required (module path or script URI).');
    setSaving(true);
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
      if (alive.current) setMessage('Saved BYOC registration draft to workspace memory.');
    } catch (e) {
      if (alive.current) setMessage(`Save failed: ${errorText(e)}`);
    } finally {
      if (alive.current) setSaving(false);
    }
  };

  const test = async () => {
    const schemas = checkSchemas(draft);
    if (!schemas.ok) return setMessage(schemas.error);
    setTesting(true);
    try {
      const answer = await invoke<{ message?: unknown } | null>('test_byoc_registration_sample', {
        input: { entrypoint: draft.entrypoint.trim(), inputSchemaJson: schemas.input, outputSchemaJson: schemas.output },
      });
      if (alive.current) setMessage(typeof answer?.message === 'string' && answer.message ? answer.message : 'Sample check completed.');
    } catch (e) {
      if (alive.current) setMessage(errorText(e));
    } finally {
      if (alive.current) setTesting(false);
    }
  };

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

  if (!expanded) {
    return (
      <Box data-testid="byoc-registration" sx={{ display: 'flex', alignItems: 'center', gap: 1, border: 1, borderColor: 'divider', borderRadius: 1, px: 1, py: 0.5 }}>
        <Chip size="small" label="Registration" />
        <Typography variant="body2" sx={{ fontFamily: 'monospace' }}>
          {draft.entrypoint || '(no entrypoint)'}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          {draft.dagNodeId ? `→ ${draft.dagNodeId}` : '(unattached)'}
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
  return (
    <Box data-testid="byoc-registration" sx={{ display: 'flex', flexDirection: 'column', gap: 1.25, border: 1, borderColor: 'divider', borderRadius: 1, p: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          BYOC script registration
        </Typography>
        <IconButton size="small" aria-label="Collapse registration" onClick={() => setExpanded(false)}>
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
