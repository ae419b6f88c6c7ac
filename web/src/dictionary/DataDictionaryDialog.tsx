// The business data dictionary: terms and their SQL definitions, which the
// core adds to every SQL-generation prompt. Failures go to the console only.
import { useCallback, useEffect, useState } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, IconButton, TextField, Typography } from '@mui/material';
import { Trash2 } from 'lucide-react';
import { invoke } from '../lib/bridge';
import { addArgs, canSaveDefinition, parseGlossary, type GlossaryEntry } from './dictionaryLogic';
import { useCommand } from '../lib/useCommand';

export function DataDictionaryDialog(props: { open: boolean; onClose(): void }) {
  const { open } = props;
  const dict = useDictionary(open);
  return (
    <Dialog
      open={open}
      onClose={props.onClose}
      maxWidth="md"
      fullWidth
      aria-labelledby="dictionary-title"
      slotProps={{ paper: { sx: { minHeight: '60vh' } } }}
    >
      <DialogTitle id="dictionary-title">Business Data Dictionary</DialogTitle>
      <DialogContent dividers>
        <Typography variant="body2" sx={{ color: 'text.secondary', mb: 2 }}>
          Teach KorvuDB your organization&apos;s logic. Definitions saved here are automatically injected into the AI&apos;s prompt context so it always
          writes correct SQL for custom metrics.
        </Typography>
        <Typography variant="subtitle2" component="h3" sx={{ mb: 1 }}>
          Add New Definition
        </Typography>
        <DefinitionForm dict={dict} />
        <Typography variant="subtitle2" component="h3" sx={{ mb: 1 }}>
          Saved Definitions
        </Typography>
        <DefinitionList entries={dict.entries} onRemove={dict.remove} />
      </DialogContent>
      <DialogActions>
        <Button onClick={props.onClose}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}

// The typed term outlives the dialog's closing (its content unmounts), so the
// state lives with the dialog, not with the form.
function useDictionary(open: boolean) {
  const [entries, setEntries] = useState<GlossaryEntry[]>([]);
  const [term, setTerm] = useState('');
  const [definition, setDefinition] = useState('');
  const { track } = useCommand<void>();
  const saver = useCommand<void>();

  const reload = useCallback(() => {
    void track(async (live) => {
      try {
        const answer = await invoke<unknown>('get_knowledge');
        if (live()) setEntries(parseGlossary(answer));
      } catch (e) {
        console.warn('Failed to fetch knowledge base', e);
      }
    });
  }, [track]);
  useEffect(() => {
    if (open) reload();
  }, [open, reload]);

  const save = () =>
    saver.track(async (live) => {
      try {
        await invoke('add_knowledge', addArgs(term, definition));
        if (!live()) return;
        setTerm('');
        setDefinition('');
        reload();
      } catch (e) {
        console.warn('Failed to add knowledge', e);
      }
    });

  const remove = (t: string) =>
    invoke('delete_knowledge', { term: t }).then(reload, (e) => console.warn('Failed to delete knowledge', e));
  return { entries, term, setTerm, definition, setDefinition, saving: saver.pending, save, remove };
}

function DefinitionForm(props: { dict: ReturnType<typeof useDictionary> }) {
  const { term, setTerm, definition, setDefinition, saving, save } = props.dict;
  return (
    <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'flex-start', flexWrap: 'wrap', mb: 3 }}>
      <TextField
        size="small"
        label="Term / Metric Name"
        placeholder="e.g., Active Users"
        value={term}
        onChange={(e) => setTerm(e.target.value)}
        sx={{ flex: '1 1 200px' }}
      />
      <TextField
        size="small"
        label="SQL Definition / Business Logic"
        placeholder="e.g., users who logged in within 30 days (login_date >= current_date - 30)"
        value={definition}
        onChange={(e) => setDefinition(e.target.value)}
        multiline
        maxRows={3}
        sx={{ flex: '3 1 320px' }}
      />
      <Button variant="contained" disabled={!canSaveDefinition(term, definition, saving)} onClick={() => void save()}>
        Save
      </Button>
    </Box>
  );
}

function DefinitionList(props: { entries: GlossaryEntry[]; onRemove(term: string): Promise<unknown> }) {
  const { entries } = props;
  if (entries.length === 0) {
    return (
      <Typography variant="body2" sx={{ color: 'text.secondary' }}>
        No definitions saved yet.
      </Typography>
    );
  }
  return (
    <Box component="ul" aria-label="Saved definitions" sx={{ listStyle: 'none', p: 0, m: 0 }}>
      {entries.map((e) => (
        <Box
          component="li"
          key={`${e.id}:${e.term}`}
          data-testid="dictionary-entry"
          sx={{ display: 'flex', alignItems: 'flex-start', gap: 1, py: 1, borderBottom: 1, borderColor: 'divider' }}
        >
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <Typography variant="body2" sx={{ fontWeight: 600, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
              {e.term}
            </Typography>
            <Typography variant="body2" sx={{ color: 'text.secondary', fontFamily: 'monospace', whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
              {e.definition}
            </Typography>
          </Box>
          <IconButton size="small" aria-label="delete" onClick={() => void props.onRemove(e.term)}>
            <Trash2 size={16} strokeWidth={1.75} />
          </IconButton>
        </Box>
      ))}
    </Box>
  );
}
