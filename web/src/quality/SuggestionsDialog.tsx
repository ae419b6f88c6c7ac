// Rule suggestions derived from a stored profile: generate, accept, dismiss.
import { useCallback, useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, TextField, Typography } from '@mui/material';
import { X } from 'lucide-react';
import { errorText, invoke } from '../lib/bridge';
import { confidenceChip, generateArgs, GENERATE_NEEDS_BOTH, groupSuggestions, suggestionName, type RuleSuggestion } from './reportLogic';

export function SuggestionsDialog(props: { open: boolean; onClose(): void; onAccepted(): void }) {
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
    if (props.open) void reload();
  }, [props.open, reload]);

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
        <Box sx={{ display: 'flex', gap: 1, flexWrap: 'wrap', mb: 2 }}>
          <TextField size="small" label="Dataset ID" placeholder="ds_orders_bronze" value={datasetId} onChange={(e) => setDatasetId(e.target.value)} />
          <TextField size="small" label="Table name (in profile)" placeholder="orders" value={tableName} onChange={(e) => setTableName(e.target.value)} />
          <Button variant="contained" disabled={generating} onClick={() => void generate()}>
            {generating ? 'Generating…' : 'Generate from profile'}
          </Button>
          <Button disabled={loading} onClick={() => void reload()}>
            Refresh
          </Button>
        </Box>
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
          groupSuggestions(list).map((g) => (
            <Box key={g.caption} sx={{ mb: 2 }}>
              <Typography variant="overline" sx={{ color: 'text.secondary' }}>
                {g.caption}
              </Typography>
              {g.items.map((s) => {
                const conf = confidenceChip(s.confidence);
                return (
                  <Box key={s.id} data-suggestion={s.id} sx={{ display: 'flex', alignItems: 'center', gap: 1, p: 1.5, border: 1, borderColor: 'divider', borderRadius: 2, mb: 1, flexWrap: 'wrap' }}>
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
                    <Button size="small" onClick={() => void act(() => invoke('dq_dismiss_suggestion', { id: s.id }))}>
                      Dismiss
                    </Button>
                    <Button
                      size="small"
                      variant="contained"
                      onClick={() => void act(() => invoke('dq_accept_suggestion', { id: s.id, ruleIdOverride: null, severityOverride: null }), props.onAccepted)}
                    >
                      Accept
                    </Button>
                  </Box>
                );
              })}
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
