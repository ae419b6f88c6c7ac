// The Contracts workspace: the contract list with picking for a diff, the
// ODCS text editor and the version comparison.
import { useState } from 'react';
import { Alert, Box, Button, Chip, Divider, IconButton, Typography } from '@mui/material';
import { RefreshCw, Trash2 } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import { ClickTooltip } from '../components/ClickTooltip';
import { SemanticSearchBox } from '../components/SemanticSearchBox';
import { StoredName } from '../components/StoredName';
import { changeCount, contractSummary, diffLabel, editorStartText, type ContractDiff, type SemanticContract } from './contractLogic';
import { useContractsWorkspace, type ContractsState } from './useContractsWorkspace';

export function ContractsWorkspace() {
  const w = useContractsWorkspace();
  const { pane, setPane } = w;
  return (
    <Box sx={{ p: 3 }} data-testid="contracts-workspace">
      <ContractsHeader w={w} />
      <Box sx={{ display: 'flex', gap: 2, alignItems: 'flex-start' }}>
        <ContractList w={w} />
        <Box sx={{ flex: 1, minWidth: 0 }}>
          {pane.kind === 'list' && <ContractsIntro />}
          {(pane.kind === 'new' || pane.kind === 'edit') && (
            <ContractEditor
              key={pane.kind === 'edit' ? pane.id : 'new'}
              contract={pane.kind === 'edit' ? (w.contracts.find((c) => c.id === pane.id) ?? null) : null}
              editId={pane.kind === 'edit' ? pane.id : null}
              onCancel={() => setPane({ kind: 'list' })}
              onSaved={async () => {
                await w.load();
                setPane({ kind: 'list' });
              }}
            />
          )}
          {pane.kind === 'diff' && <DiffPane diff={pane.diff} onBack={() => setPane({ kind: 'list' })} />}
        </Box>
      </Box>
    </Box>
  );
}

function ContractsHeader({ w }: { w: ContractsState }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1.5, flexWrap: 'wrap', mb: 2 }}>
      <Typography variant="h2" component="h1" sx={{ mr: 1, pt: 0.5 }}>
        Contracts
      </Typography>
      <SemanticSearchBox
        command="semantic_search_contracts"
        placeholder="Semantic search contracts…"
        onResults={(hits, query, busy) => w.setSearch({ ids: hits.length ? hits.map((h) => h.id) : null, query, loading: busy })}
      />
      <Box sx={{ flex: 1 }} />
      <ClickTooltip title="Refresh">
        <IconButton aria-label="Refresh contracts" onClick={() => void w.load()}>
          <RefreshCw size={18} />
        </IconButton>
      </ClickTooltip>
      <Button variant="outlined" disabled={w.picked.length !== 2} onClick={() => void w.diff()}>
        {diffLabel(w.picked)}
      </Button>
      <Button variant="contained" onClick={() => w.setPane({ kind: 'new' })}>
        New contract
      </Button>
    </Box>
  );
}

function ContractList({ w }: { w: ContractsState }) {
  const { loading, contracts, search, shown } = w;
  return (
    <Box sx={{ width: 340, flexShrink: 0, display: 'flex', flexDirection: 'column', gap: 1 }} role="list" aria-label="Semantic contracts">
      {loading && contracts.length === 0 && <Typography sx={{ color: 'text.secondary' }}>Loading contracts…</Typography>}
      {w.loadError && <Alert severity="error">{w.loadError}</Alert>}
      {!loading && contracts.length === 0 && <Typography sx={{ color: 'text.secondary' }}>No semantic contracts yet. Click "New contract" to author one.</Typography>}
      {search.query !== '' && !search.loading && !loading && shown.length === 0 && contracts.length > 0 && (
        <Typography sx={{ color: 'text.secondary' }}>No semantic matches. Try a different query or clear the search to see all contracts.</Typography>
      )}
      {shown.map((c) => (
        <ContractCard key={c.id} c={c} w={w} />
      ))}
    </Box>
  );
}

function ContractCard({ c, w }: { c: SemanticContract; w: ContractsState }) {
  const isPicked = w.picked.includes(c.id);
  return (
    <Box
      role="listitem"
      data-contract={c.id}
      onClick={() => w.setPane({ kind: 'edit', id: c.id })}
      sx={{
        p: 1.5,
        border: 2,
        borderRadius: 2,
        cursor: 'pointer',
        bgcolor: 'background.paper',
        borderColor: w.editingId === c.id ? 'primary.main' : isPicked ? 'warning.main' : 'divider',
      }}
    >
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 0.75, flexWrap: 'wrap' }}>
        <Typography component="div" sx={{ fontWeight: 600, flex: '1 1 120px', minWidth: 0 }}>
          <StoredName text={c.name} lines={2} reveal testId="contract-name" />
        </Typography>
        <Chip size="small" label={`v${c.version}`} />
        <Chip size="small" label={c.status} color={c.status === 'active' ? 'success' : 'default'} />
      </Box>
      <Typography component="div" variant="caption" sx={{ color: 'text.secondary', my: 0.5 }}>
        <StoredName text={c.dataset_id} />
      </Typography>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Button
          size="small"
          variant={isPicked ? 'contained' : 'outlined'}
          color={isPicked ? 'warning' : 'primary'}
          onClick={(e) => {
            e.stopPropagation();
            w.togglePicked(c.id);
          }}
        >
          {isPicked ? 'Picked' : 'Pick for diff'}
        </Button>
        <Box sx={{ flex: 1 }} />
        <IconButton
          size="small"
          aria-label={`Delete contract ${c.id}`}
          onClick={(e) => {
            e.stopPropagation();
            void w.remove(c);
          }}
        >
          <Trash2 size={15} />
        </IconButton>
      </Box>
    </Box>
  );
}

function ContractsIntro() {
  return (
    <Box sx={{ p: 3, border: 1, borderColor: 'divider', borderRadius: 2 }}>
      <Typography sx={{ mb: 1.5 }}>
        Semantic contracts bind ODCS v3 definitions to Korvudb datasets. Pick a contract on the left to edit it, or "Pick for diff" on two contracts to
        compare versions.
      </Typography>
      <Divider />
      <Typography sx={{ mt: 1.5, color: 'text.secondary' }}>
        Extensions on each contract (consumption threshold, drift policy, visualization) drive agent-consumption gating and downstream workflows.
      </Typography>
    </Box>
  );
}

function ContractEditor(props: { contract: SemanticContract | null; editId: string | null; onCancel(): void; onSaved(): Promise<void> }) {
  const [text, setText] = useState(() => editorStartText(props.contract));
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const summary = contractSummary(text);
  const save = async () => {
    setProblem(null);
    try {
      JSON.parse(text);
    } catch (e) {
      return setProblem(errorText(e));
    }
    setSaving(true);
    try {
      await invoke('semantic_contract_upsert', { odcsJson: text, requireKorvudbExt: true });
    } catch (e) {
      setProblem(errorText(e));
      setSaving(false);
      return;
    }
    setSaving(false);
    await props.onSaved();
  };
  return (
    <Box data-testid="contract-editor">
      <Typography variant="h3">{props.editId ? `Edit ${props.editId}` : 'New contract'}</Typography>
      {summary === null ? (
        <Typography variant="body2" sx={{ color: 'warning.main', mb: 1 }}>
          JSON is not parseable
        </Typography>
      ) : (
        <Typography variant="body2" data-testid="contract-summary" sx={{ color: 'text.secondary', mb: 1, overflowWrap: 'anywhere' }}>
          {summary}
        </Typography>
      )}
      {problem && (
        <Alert severity="error" sx={{ mb: 1 }} data-testid="contract-error">
          {problem}
        </Alert>
      )}
      <Box
        component="textarea"
        aria-label="ODCS contract JSON"
        spellCheck={false}
        value={text}
        onChange={(e: React.ChangeEvent<HTMLTextAreaElement>) => setText(e.target.value)}
        sx={{
          width: '100%',
          boxSizing: 'border-box',
          minHeight: 280,
          height: 380,
          resize: 'vertical',
          fontFamily: 'monospace',
          fontSize: 13,
          p: 1.5,
          borderRadius: 1,
          border: 1,
          borderColor: 'divider',
          bgcolor: 'background.paper',
          color: 'text.primary',
        }}
      />
      <Box sx={{ display: 'flex', gap: 1, justifyContent: 'flex-end', mt: 1 }}>
        <Button disabled={saving} onClick={props.onCancel}>
          Cancel
        </Button>
        <Button variant="contained" disabled={saving} onClick={() => void save()}>
          {saving ? 'Saving…' : props.editId ? 'Save changes' : 'Create contract'}
        </Button>
      </Box>
    </Box>
  );
}

function DiffPane(props: { diff: ContractDiff; onBack(): void }) {
  const { diff } = props;
  const entries = Array.isArray(diff.entries) ? diff.entries : [];
  return (
    <Box data-testid="contract-diff" sx={{ border: 1, borderColor: 'divider', borderRadius: 2, p: 2 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap', mb: 1.5 }}>
        <Button size="small" onClick={props.onBack}>
          ← Back
        </Button>
        <Typography sx={{ fontWeight: 600 }}>
          v{diff.a_version} → v{diff.b_version}
        </Typography>
        <Chip size="small" color={diff.has_breaking ? 'error' : 'success'} label={diff.has_breaking ? 'Breaking' : 'Compatible'} />
        <Typography variant="body2" sx={{ color: 'text.secondary' }}>
          {changeCount(entries.length)}
        </Typography>
      </Box>
      {entries.length === 0 ? (
        <Typography sx={{ color: 'text.secondary' }}>No differences detected.</Typography>
      ) : (
        entries.map((e, i) => (
          <Box key={i} sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, py: 1, borderTop: 1, borderColor: 'divider' }} data-testid="diff-entry">
            <Chip size="small" label={e.severity.toUpperCase()} color={e.severity === 'breaking' ? 'error' : 'default'} />
            <Box sx={{ flex: 1, minWidth: 0 }}>
              <Typography variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
                {e.path}
              </Typography>
              {e.detail && (
                <Typography variant="caption" sx={{ color: 'text.secondary', overflowWrap: 'anywhere' }}>
                  {e.detail}
                </Typography>
              )}
            </Box>
            <Typography variant="caption" sx={{ color: 'text.secondary', flexShrink: 0 }}>
              {e.kind}
            </Typography>
          </Box>
        ))
      )}
    </Box>
  );
}
