import { useState } from 'react';
import {
  Box,
  Button,
  Card,
  CardActionArea,
  CardContent,
  Chip,
  CircularProgress,
  IconButton,
  InputAdornment,
  Menu,
  MenuItem,
  Stack,
  TextField,
  Typography,
} from '@mui/material';
import { MoreVertical } from 'lucide-react';
import { WarningList } from './WarningList';
import { ProviderMark } from './ProviderMark';
import type { SourcesState } from './useSources';
import {
  cardLocator,
  connectorFamily,
  FAMILIES,
  FILTER_CHIPS,
  galleryLastUsed,
  keyStatus,
  plural,
  type ChipId,
  type ConnectionProfileRow,
  type ConnectorDescriptor,
} from './sourcesLogic';

export function ConnectorSearch(props: {
  search: string;
  setSearch(text: string): void;
  chip: ChipId;
  setChip(chip: ChipId): void;
  matching: number;
}) {
  const { search, setSearch } = props;
  return (
    <>
      <TextField
        size="small"
        placeholder="Search connectors…"
        value={search}
        onChange={(e) => setSearch(e.target.value)}
        sx={{ mt: 2, minWidth: 320 }}
        slotProps={{
          input: {
            endAdornment: search ? (
              <InputAdornment position="end">
                <IconButton size="small" aria-label="Clear search" onClick={() => setSearch('')}>
                  ×
                </IconButton>
              </InputAdornment>
            ) : undefined,
          },
        }}
      />
      <Stack direction="row" spacing={1} sx={{ alignItems: 'center', mt: 2, flexWrap: 'wrap' }}>
        {FILTER_CHIPS.map((f) => (
          <Chip key={f.id} label={f.label} color={props.chip === f.id ? 'primary' : 'default'} onClick={() => props.setChip(f.id)} />
        ))}
        <Typography variant="body2" color="text.secondary">
          {plural(props.matching, 'connector')}
        </Typography>
      </Stack>
    </>
  );
}

/** The saved sources as cards, most recently used first, with their actions and a menu. */
export function SavedSources(props: {
  state: SourcesState;
  saved: ConnectionProfileRow[];
  activeProfileKey: string | null;
  onManage?(): void;
}) {
  const { state, saved } = props;
  const [menu, setMenu] = useState<{ anchor: HTMLElement; row: ConnectionProfileRow } | null>(null);
  const now = Date.now();
  return (
    <Box sx={{ mt: 3 }} data-testid="saved-sources">
      <Stack direction="row" spacing={2} sx={{ alignItems: 'center' }}>
        <Typography variant="h6">Saved sources</Typography>
        <Typography variant="body2" color="text.secondary">
          {saved.length} saved
        </Typography>
        {props.onManage && <Button onClick={props.onManage}>Manage</Button>}
      </Stack>
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(260px, 1fr))', gap: 2, mt: 1 }}>
        {saved.map((p) => (
          <SavedSourceCard
            key={p.profile_key}
            state={state}
            row={p}
            isActive={p.profile_key === props.activeProfileKey}
            now={now}
            onMenu={(anchor) => setMenu({ anchor, row: p })}
          />
        ))}
      </Box>
      <Menu open={menu !== null} anchorEl={menu?.anchor} onClose={() => setMenu(null)}>
        <MenuItem
          onClick={() => {
            if (menu) state.setMode({ kind: 'detail', key: menu.row.profile_key });
            setMenu(null);
          }}
        >
          View details
        </MenuItem>
        <MenuItem
          onClick={() => {
            if (menu) state.setRenaming({ key: menu.row.profile_key, text: menu.row.label });
            setMenu(null);
          }}
        >
          Rename
        </MenuItem>
        <MenuItem
          disabled={state.busy !== null}
          sx={{ color: 'error.main' }}
          onClick={() => {
            if (menu) void state.remove(menu.row);
            setMenu(null);
          }}
        >
          Remove
        </MenuItem>
      </Menu>
    </Box>
  );
}

function SavedSourceCard(props: {
  state: SourcesState;
  row: ConnectionProfileRow;
  isActive: boolean;
  now: number;
  onMenu(anchor: HTMLElement): void;
}) {
  const { state, row: p, isActive } = props;
  const { busy, renaming, cardError, activationWarnings } = state;
  return (
    <Card variant="outlined" data-profile-key={p.profile_key}>
      <CardActionArea onClick={() => state.setMode({ kind: 'detail', key: p.profile_key })}>
        <CardContent>
          <Stack direction="row" sx={{ justifyContent: 'space-between' }}>
            {renaming?.key === p.profile_key ? (
              <TextField
                size="small"
                autoFocus
                value={renaming.text}
                slotProps={{ htmlInput: { 'aria-label': 'New name' } }}
                onClick={(e) => e.stopPropagation()}
                onChange={(e) => state.setRenaming({ key: p.profile_key, text: e.target.value })}
                onKeyDown={(e) => {
                  e.stopPropagation();
                  if (e.key === 'Enter') void state.rename(p, renaming.text);
                  if (e.key === 'Escape') state.setRenaming(null);
                }}
              />
            ) : (
              <Typography sx={{ fontWeight: 600 }}>{p.label}</Typography>
            )}
            <Chip size="small" label={isActive ? 'ACTIVE' : 'SAVED'} color={isActive ? 'primary' : 'default'} />
          </Stack>
          <Typography variant="caption">{p.provider.toUpperCase()}</Typography>
          <Typography variant="body2" color="text.secondary" noWrap title={cardLocator(p)}>
            {cardLocator(p)}
          </Typography>
          <Typography variant="caption" color="text.secondary">
            {keyStatus(p)} · {galleryLastUsed(p.last_used_at, props.now)}
          </Typography>
          {cardError?.key === p.profile_key && (
            <Typography variant="body2" color="error" data-testid="card-error" sx={{ mt: 0.5, whiteSpace: 'pre-wrap' }}>
              {cardError.text}
            </Typography>
          )}
          {activationWarnings?.key === p.profile_key && <WarningList testId="activation-warnings" warnings={activationWarnings.warnings} />}
        </CardContent>
      </CardActionArea>
      <Stack direction="row" spacing={1} sx={{ px: 1, pb: 1 }}>
        {!isActive && (
          <Button size="small" disabled={busy !== null} onClick={() => state.activate(p, false)}>
            {busy === `activate:${p.profile_key}` ? <CircularProgress size={14} /> : 'Set as active connection'}
          </Button>
        )}
        <Button size="small" onClick={() => state.setRenaming({ key: p.profile_key, text: p.label })}>
          Rename
        </Button>
        <IconButton size="small" aria-label="More actions" aria-haspopup="menu" onClick={(e) => props.onMenu(e.currentTarget)}>
          <MoreVertical size={16} />
        </IconButton>
      </Stack>
    </Card>
  );
}

/** Every connector that matches the search and chip, each opening the wizard on itself. */
export function ConnectorGallery(props: {
  filtered: ConnectorDescriptor[];
  search: string;
  onClearSearch(): void;
  onPick(connectorId: string): void;
}) {
  if (props.filtered.length === 0) {
    return (
      <Box sx={{ mt: 4 }}>
        <Typography variant="h6">No sources match that search</Typography>
        <Typography color="text.secondary">Try another name or choose a different type.</Typography>
        {props.search && <Button onClick={props.onClearSearch}>Clear search</Button>}
      </Box>
    );
  }
  return (
    <Box
      id="connect-source-gallery"
      data-guide="connect-source-gallery"
      sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(220px, 1fr))', gap: 2, mt: 3 }}
    >
      {props.filtered.map((c) => {
        const family = connectorFamily(c);
        return (
          <Card key={c.id} variant="outlined" sx={{ borderTop: `3px solid ${FAMILIES[family].accent}` }} data-connector-id={c.id}>
            <CardActionArea onClick={() => props.onPick(c.id)}>
              <CardContent>
                <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
                  <ProviderMark provider={c.id} />
                  <Box>
                    <Typography sx={{ fontWeight: 600 }}>{c.label}</Typography>
                    <Typography variant="caption" color="text.secondary">
                      {family}
                    </Typography>
                  </Box>
                </Stack>
                <Typography variant="body2" sx={{ mt: 1 }}>
                  Connect
                </Typography>
              </CardContent>
            </CardActionArea>
          </Card>
        );
      })}
    </Box>
  );
}
