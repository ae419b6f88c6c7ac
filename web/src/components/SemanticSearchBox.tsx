// The semantic search box shared by the rules board and the Contracts workspace.
import { useEffect, useRef, useState } from 'react';
import { Box, Chip, CircularProgress, IconButton, InputBase, Typography } from '@mui/material';
import { Search, X } from 'lucide-react';
import { invoke, invokeQuiet } from '../lib/bridge';
import { createSemanticSearch, MIN_QUERY, statusLine, type EmbeddingStatus, type SearchState, type SemanticHit } from '../lib/semanticSearch';

export interface SemanticSearchBoxProps {
  command: 'semantic_search_rules' | 'semantic_search_contracts';
  placeholder?: string;
  k?: number;
  minLength?: number;
  /** Every change: the hits (empty while the query is too short), and the query as typed. */
  onResults(hits: SemanticHit[], query: string, loading: boolean): void;
}

export function SemanticSearchBox(props: SemanticSearchBoxProps) {
  const { command, k = 20, minLength = MIN_QUERY } = props;
  const [query, setQuery] = useState('');
  const [state, setState] = useState<SearchState>({ results: [], loading: false, error: null });
  const [status, setStatus] = useState<EmbeddingStatus | null>(null);
  const onResults = useRef(props.onResults);
  onResults.current = props.onResults;
  const queryRef = useRef('');
  const search = useRef<ReturnType<typeof createSemanticSearch> | null>(null);

  useEffect(() => {
    let live = true;
    void invokeQuiet<EmbeddingStatus>('get_embedding_status').then((s) => live && setStatus(s ?? null));
    const box = createSemanticSearch({
      search: (q) => invoke(command, { query: q, k }),
      minLength,
      onState: (s) => {
        if (!live) return;
        setState(s);
        onResults.current(s.results, queryRef.current, s.loading);
      },
    });
    search.current = box;
    return () => {
      live = false;
      box.dispose();
    };
  }, [command, k, minLength]);

  const change = (q: string) => {
    queryRef.current = q;
    setQuery(q);
    search.current?.change(q);
  };
  const note = statusLine(status, query);
  return (
    <Box sx={{ minWidth: 220, flex: '1 1 260px', maxWidth: 420 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, px: 1.5, py: 0.5, border: 1, borderColor: 'divider', borderRadius: 999, bgcolor: 'background.paper' }}>
        <Search size={16} strokeWidth={1.75} />
        <InputBase
          value={query}
          placeholder={props.placeholder ?? 'Search…'}
          inputProps={{ 'aria-label': 'Semantic search' }}
          onChange={(e) => change(e.target.value)}
          sx={{ flex: 1, fontSize: '0.875rem', minWidth: 0 }}
        />
        {state.loading && <CircularProgress size={14} aria-label="Searching" />}
        {query !== '' && !state.loading && !state.error && <Chip size="small" label={state.results.length} data-testid="semantic-count" />}
        {query !== '' && (
          <IconButton size="small" aria-label="Clear semantic search" onClick={() => change('')}>
            <X size={14} />
          </IconButton>
        )}
      </Box>
      {note && (
        <Typography variant="caption" data-testid="semantic-status" sx={{ display: 'block', mt: 0.5, color: 'text.secondary' }}>
          {note}
        </Typography>
      )}
      {state.error && (
        <Typography variant="caption" role="alert" sx={{ display: 'block', mt: 0.5, color: 'error.main' }}>
          {state.error}
        </Typography>
      )}
    </Box>
  );
}
