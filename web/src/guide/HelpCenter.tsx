// The help center: a right-hand drawer of searchable topics that knows which
// view is current. Its search and choice live in this component, which the
// shell keeps mounted, so they last as long as the page while the drawer's
// content comes and goes.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Box, Button, ButtonBase, Divider, Drawer, IconButton, InputBase, Typography } from '@mui/material';
import { Search, X } from 'lucide-react';
import { MarkdownView } from '../components/MarkdownView';
import type { ViewId } from '../lib/nav';
import { modKey } from '../lib/keys';
import { filterTopics, HELP_TOPICS, keepChoice, moveChoice, orderTopics, type HelpTopic } from './helpTopics';
import { withMod } from './shortcuts';

export function HelpCenter(props: { open: boolean; onClose(): void; view: ViewId; navigate(view: ViewId): void }) {
  const [search, setSearch] = useState('');
  const [chosen, setChosen] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const list = useMemo(() => filterTopics(orderTopics(props.view), search), [props.view, search]);
  const listKey = list.map((t) => t.id).join('|');

  useEffect(() => {
    if (props.open) setChosen((c) => keepChoice(list, c));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.open, listKey]);

  const topic = HELP_TOPICS.find((t) => t.id === chosen) ?? null;

  return (
    <Drawer
      anchor="right"
      open={props.open}
      onClose={props.onClose}
      slotProps={{
        paper: { sx: { width: 720, maxWidth: '100vw' }, role: 'dialog', 'aria-label': 'Help' } as object,
        transition: { onEntered: () => searchRef.current?.focus() },
      }}
    >
      <Box
        data-testid="help-center"
        sx={{ display: 'flex', flexDirection: 'column', height: '100%' }}
        onKeyDown={(e) => {
          // F1 closes it from its own search field too, where the shell leaves typed keys alone.
          if (e.key === 'F1') {
            e.preventDefault();
            props.onClose();
            return;
          }
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
            e.preventDefault();
            setChosen((c) => moveChoice(list, c, e.key === 'ArrowDown' ? 1 : -1));
          }
        }}
      >
        <Box sx={{ display: 'flex', alignItems: 'center', gap: 1.5, px: 2, py: 1.5, borderBottom: 1, borderColor: 'divider' }}>
          <Typography variant="h3" component="h2">
            Help
          </Typography>
          <Typography sx={{ flex: 1, fontSize: '0.75rem', color: 'text.secondary' }}>F1 to toggle · Esc to close</Typography>
          <IconButton aria-label="Close help" onClick={props.onClose} size="small">
            <X size={16} />
          </IconButton>
        </Box>
        <Box sx={{ display: 'flex', flex: 1, minHeight: 0 }}>
          <TopicList list={list} search={search} setSearch={setSearch} searchRef={searchRef} view={props.view} chosen={chosen} setChosen={setChosen} />
          <TopicPane topic={topic} navigate={props.navigate} onClose={props.onClose} />
        </Box>
      </Box>
    </Drawer>
  );
}

function TopicList(props: {
  list: HelpTopic[];
  search: string;
  setSearch(search: string): void;
  searchRef: React.RefObject<HTMLInputElement | null>;
  view: ViewId;
  chosen: string | null;
  setChosen(id: string): void;
}) {
  const { list, search, setSearch, searchRef, chosen, setChosen } = props;
  return (
    <Box sx={{ width: 280, flexShrink: 0, borderRight: 1, borderColor: 'divider', display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, m: 1.5, px: 1, py: 0.5, border: 1, borderColor: 'divider', borderRadius: 1.5 }}>
        <Search size={14} />
        <InputBase
          inputRef={searchRef}
          autoFocus
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search topics…"
          inputProps={{ 'aria-label': 'Search topics' }}
          sx={{ flex: 1, fontSize: '0.8125rem' }}
        />
      </Box>
      <Box role="listbox" aria-label="Help topics" sx={{ flex: 1, overflowY: 'auto', px: 1, pb: 1 }}>
        {list.length === 0 && (
          <Typography sx={{ p: 1, fontSize: '0.8125rem', color: 'text.secondary' }}>No topics match "{search}".</Typography>
        )}
        {list.map((t) => {
          const relevant = t.contexts.includes(props.view);
          const selected = t.id === chosen;
          return (
            <ButtonBase
              key={t.id}
              role="option"
              aria-selected={selected}
              data-topic={t.id}
              onClick={() => setChosen(t.id)}
              sx={(th) => ({
                width: '100%',
                display: 'flex',
                alignItems: 'flex-start',
                gap: 1,
                textAlign: 'left',
                p: 1,
                borderRadius: 1.5,
                bgcolor: selected ? (th.shell.accentSoft ?? th.shell.hover) : 'transparent',
                '&:hover': { bgcolor: th.shell.hover },
              })}
            >
              <Box sx={{ flex: 1, minWidth: 0 }}>
                <Typography sx={{ fontSize: '0.8125rem', fontWeight: 600 }}>{t.title}</Typography>
                <Typography sx={{ fontSize: '0.6875rem', color: 'text.secondary' }}>{t.summary}</Typography>
              </Box>
              {relevant && (
                <Box
                  role="img"
                  aria-label="relevant to current page"
                  title="relevant to current page"
                  sx={{ width: 8, height: 8, mt: 0.75, borderRadius: '50%', bgcolor: 'primary.main', flexShrink: 0 }}
                />
              )}
            </ButtonBase>
          );
        })}
      </Box>
    </Box>
  );
}

function TopicPane(props: { topic: HelpTopic | null; navigate(view: ViewId): void; onClose(): void }) {
  const { topic } = props;
  const mod = modKey();
  return (
    <Box data-testid="help-topic" sx={{ flex: 1, minWidth: 0, overflowY: 'auto', p: 2.5 }}>
      {!topic ? (
        <Typography sx={{ color: 'text.secondary' }}>Select a topic on the left.</Typography>
      ) : (
        <>
          <Typography variant="h2" component="h3">
            {topic.title}
          </Typography>
          <Typography sx={{ mt: 0.5, color: 'text.secondary' }}>{topic.summary}</Typography>
          <Divider sx={{ my: 2 }} />
          <Box sx={{ '& h2': { fontSize: '0.9375rem', mt: 2, mb: 0.5 }, '& code, & pre': { fontFamily: 'ui-monospace, monospace', fontSize: 12 } }}>
            <MarkdownView source={withMod(topic.body, mod)} />
          </Box>
          {topic.action && (
            <Button
              variant="contained"
              sx={{ mt: 2 }}
              onClick={() => {
                props.navigate(topic.action!.view);
                props.onClose();
              }}
            >
              {topic.action.label}
            </Button>
          )}
        </>
      )}
    </Box>
  );
}
