// Rule suggestions derived from a stored profile: generate, accept, dismiss.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, TextField, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import { confidenceChip, generateArgs, GENERATE_NEEDS_BOTH, groupSuggestions, suggestionName, type RuleSuggestion } from './reportLogic';


function useSuggestions(open: boolean) {
  const [datasetId, setDatasetId] = useState('');
  const [tableName, setTableName] = useState('');
  const [list, setList] = useState<RuleSuggestion[]>([]);
  const [loading, setLoading] = useState(false);
  const [generating, setGenerating] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  const reload = useCallback(async () => {
    setLoading(true);
    try {
      const got = await invoke<RuleSuggestion[]>('dq_list_rule_suggestions', { datasetId: null, status: 'pending', limit: 200 });
      setList(Array.isArray(got) ? got : []);
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    if (open) void reload();
  }, [open, reload]);

  // Each action clears the last error, and a failed call leaves the list as it was.
  const act = async (fn: () => Promise<unknown>, after?: () => void) => {
    setProblem(null);
    try {
      await fn();
    } catch (e) {
      setProblem(errorText(e));
      return;
    }
    after?.();
    await reload();
  };

  const generate = async () => {
    setProblem(null);
    const args = generateArgs(datasetId, tableName);
    if (!args) return setProblem(GENERATE_NEEDS_BOTH);
    setGenerating(true);
    try {
      await act(() => invoke('dq_suggest_rules_from_profile', args));
    } finally {
      setGenerating(false);
    }
  };

  return { datasetId, setDatasetId, tableName, setTableName, list, loading, generating, problem, reload, act, generate };
}

type Suggestions = ReturnType<typeof useSuggestions>;

export function SuggestionsDialog(props: { open: boolean; onClose(): void; onAccepted(): void }) {
  const g = useSuggestions(props.open);
  const { list, loading, problem } = g;
  return (
    <Dialog open={props.open} onClose={props.onClose} maxWidth="md" fullWidth slotProps={{ paper: { sx: { height: '80vh' } } }} aria-labelledby="rule-suggestions-title">
      <DialogTitle id="rule-suggestions-title" sx={{ display: 'flex', alignItems: 'center' }}>
        <Box component="span" sx={{ flex: 1 }}>
          Rule suggestions
        </Box>
        <IconButton aria-label="Close suggestions" onClick={props.onClose}>
          <X size={18} />
        </IconButton>
      </DialogTitle>
      <DialogContent dividers>
        <GenerateBar g={g} />
        {problem && (
          <Alert severity="error" sx={{ mb: 2 }} data-testid="suggestions-error">
            {problem}
          </Alert>
        )}
        {list.length === 0 && !loading ? (
          <Typography sx={{ color: 'text.secondary' }}>
            No pending suggestions. Point at a dataset + table above and click "Generate from profile" to get draft rules based on observed stats.
          </Typography>
        ) : (
          groupSuggestions(list).map((group) => (
            <Box key={group.caption} sx={{ mb: 2 }}>
              <Typography variant="overline" sx={{ color: 'text.secondary' }}>
                {group.caption}
              </Typography>
              {group.items.map((s) => (
                <SuggestionCard key={s.id} s={s} g={g} onAccepted={props.onAccepted} />
              ))}
            </Box>
          ))
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

function GenerateBar({ g }: { g: Suggestions }) {
  return (
    <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', mb: 2 }}>
      <TextField size="small" label="Dataset ID" placeholder="ds_orders_bronze" value={g.datasetId} onChange={(e) => g.setDatasetId(e.target.value)} />
      <TextField size="small" label="Table name (in profile)" placeholder="orders" value={g.tableName} onChange={(e) => g.setTableName(e.target.value)} />
      <Button variant="contained" disabled={g.generating} onClick={() => void g.generate()}>
        {g.generating ? 'Generating…' : 'Generate from profile'}
      </Button>
      <Button disabled={g.loading} onClick={() => void g.reload()}>
        Refresh
      </Button>
    </Box>
  );
}

function SuggestionCard({ s, g, onAccepted }: { s: RuleSuggestion; g: Suggestions; onAccepted(): void }) {
  const conf = confidenceChip(s.confidence);
  return (
    <Box data-suggestion={s.id} sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1.5, border: 1, borderColor: 'divider', borderRadius: 2, mb: 1, flexWrap: 'wrap' }}>
      <Box sx={{ flex: '1 1 240px', minWidth: 0 }}>
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
          <Typography sx={{ fontWeight: 600, overflowWrap: 'anywhere' }}>{suggestionName(s)}</Typography>
          <Chip size="small" label={s.expectation} />
          <Chip size="small" data-testid="confidence" color={conf.strong ? 'success' : 'default'} label={conf.text} />
        </Box>
        {s.column_name && (
          <Typography variant="caption" sx={{ display: 'block', fontFamily: 'monospace' }}>
            {s.column_name}
          </Typography>
        )}
        {s.rationale && (
          <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary' }}>
            {s.rationale}
          </Typography>
        )}
      </Box>
      <Button size="small" onClick={() => void g.act(() => invoke('dq_dismiss_suggestion', { id: s.id }))}>
        Dismiss
      </Button>
      <Button
        size="small"
        variant="contained"
        onClick={() => void g.act(() => invoke('dq_accept_suggestion', { id: s.id, ruleIdOverride: null, severityOverride: null }), onAccepted)}
      >
        Accept
      </Button>
    </Box>
  );
}
