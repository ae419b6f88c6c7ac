import { useState } from 'react';
import { Box, Button, Chip, Divider, IconButton, InputBase, ListItemIcon, ListItemText, Menu, MenuItem, Stack, Tooltip, Typography } from '@mui/material';
import { MoreHorizontal } from 'lucide-react';
import { runTargetKindIcon } from '../../runtargets/kinds';
import { StoredName } from '../../components/StoredName';
import { clockPipelineId, STARTER_SPEC } from '../specModel';
import { runBlockerLine, runBlockers } from '../workspaceLogic';
import type { Tab } from './types';
import type { PipelineWorkspaceState } from './usePipelineWorkspace';

type Props = { w: PipelineWorkspaceState };

/** The build's row: the builds menu, its name, save state, Save, the runner, Run and the rest. */
export function WorkspaceHeader({ w }: Props) {
  const { ed, data, actions } = w;
  const [buildsMenu, setBuildsMenu] = useState<HTMLElement | null>(null);
  const [moreMenu, setMoreMenu] = useState<HTMLElement | null>(null);
  const { specs } = data;
  const blockers = runBlockers(ed.specText);
  const blockedLine = runBlockerLine(blockers);
  return (
    <Stack direction="row" spacing={1} sx={{ alignItems: 'center', px: 2, py: 1, flexWrap: 'wrap', rowGap: 1 }}>
      <Button variant="outlined" size="small" onClick={(e) => setBuildsMenu(e.currentTarget)}>
        Builds ({specs.length})
      </Button>
      <Menu anchorEl={buildsMenu} open={!!buildsMenu} onClose={() => setBuildsMenu(null)} slotProps={{ paper: { sx: { maxWidth: 'min(480px, calc(100vw - 32px))' } } }}>
        <MenuItem onClick={() => (setBuildsMenu(null), ed.openFresh(clockPipelineId(), 'New pipeline', STARTER_SPEC))}>New build</MenuItem>
        <MenuItem onClick={() => (setBuildsMenu(null), w.drafting.setDraftOpen(true))}>Describe a build…</MenuItem>
        {specs.length > 0 && <Divider />}
        {specs.map((s) => (
          <MenuItem key={s.pipeline_id} selected={s.pipeline_id === ed.pipelineId} onClick={() => (setBuildsMenu(null), ed.pickBuild(s))}>
            <ListItemText sx={{ minWidth: 0 }} primary={<StoredName text={s.name} reveal testId="build-menu-name" />} secondary={<StoredName text={s.pipeline_id} />} />
          </MenuItem>
        ))}
      </Menu>
      <BuildName name={ed.name} setName={ed.setName} />
      <Chip size="small" data-testid="save-state" label={w.status} color={w.status === 'Saved' ? 'success' : w.status === 'Unsaved changes' ? 'warning' : 'default'} />
      <Box sx={{ flex: 1 }} />
      <Button variant="contained" size="small" disabled={ed.busy} onClick={() => void actions.save()}>
        Save
      </Button>
      {data.targets.length > 0 && <RunnerMenu w={w} />}
      {blockedLine && (
        <Tooltip title={blockers.map((b) => `${b.charAt(0).toUpperCase()}${b.slice(1)}.`).join(' ')}>
          <Typography variant="caption" color="warning.main" data-testid="run-blockers" sx={{ maxWidth: 420, minWidth: 0 }} noWrap>
            {blockedLine}
          </Typography>
        </Tooltip>
      )}
      <Button size="small" variant="contained" color="success" disabled={ed.busy || blockers.length > 0} onClick={() => void actions.run(false)}>
        Run
      </Button>
      <IconButton size="small" aria-label="More actions" onClick={(e) => setMoreMenu(e.currentTarget)}>
        <MoreHorizontal size={18} />
      </IconButton>
      <Menu anchorEl={moreMenu} open={!!moreMenu} onClose={() => setMoreMenu(null)}>
        <MenuItem onClick={() => (setMoreMenu(null), void actions.checkSetup())}>Check setup</MenuItem>
        <MenuItem disabled={!w.isSaved} onClick={() => (setMoreMenu(null), w.setDeleteOpen(true))}>
          Delete build…
        </MenuItem>
      </Menu>
      {w.props.headerActions}
    </Stack>
  );
}

function BuildName(props: { name: string; setName(name: string): void }) {
  const { name, setName } = props;
  const [editingName, setEditingName] = useState<string | null>(null);
  if (editingName === null)
    return (
      <Typography variant="h6" data-testid="build-name" onClick={() => setEditingName(name)} sx={{ cursor: 'text', fontSize: 18 }}>
        {name || 'Untitled build'}
      </Typography>
    );
  return (
    <InputBase
      autoFocus
      value={editingName}
      onChange={(e) => setEditingName(e.target.value)}
      onBlur={() => {
        const t = editingName.trim();
        if (t && t !== name) setName(t);
        setEditingName(null);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
        if (e.key === 'Escape') setEditingName(null);
      }}
      inputProps={{ 'aria-label': 'Build name' }}
    />
  );
}

function RunnerMenu({ w }: Props) {
  const [runnerMenu, setRunnerMenu] = useState<HTMLElement | null>(null);
  const { targetName } = w;
  return (
    <>
      <Tooltip title={targetName ? `Runs on ${targetName}` : 'Choose where this runs'}>
        <Button size="small" variant="outlined" onClick={(e) => setRunnerMenu(e.currentTarget)}>
          {targetName ?? 'Choose runner'}
        </Button>
      </Tooltip>
      <Menu anchorEl={runnerMenu} open={!!runnerMenu} onClose={() => setRunnerMenu(null)}>
        {w.data.targets.map((t) => (
          <MenuItem key={t.run_target_id} selected={t.run_target_id === w.ed.targetId} onClick={() => (setRunnerMenu(null), void w.actions.pickRunner(t.run_target_id))}>
            <ListItemIcon>
              <Chip size="small" label={runTargetKindIcon(t.kind)} />
            </ListItemIcon>
            <ListItemText primary={t.name} secondary={t.kind} />
          </MenuItem>
        ))}
      </Menu>
    </>
  );
}

/** The row under the header: clone the build, or start one from a catalog template. */
export function StartRow({ w }: Props) {
  const { ed } = w;
  const [templatesMenu, setTemplatesMenu] = useState<HTMLElement | null>(null);
  return (
    <Stack direction="row" spacing={1} sx={{ px: 2 }}>
      <Tooltip title="Clone the current pipeline as a new draft">
        <span>
          <Button size="small" disabled={!ed.specText.trim()} onClick={() => ed.openFresh(clockPipelineId(), `Copy of ${ed.name || 'pipeline'}`, ed.specText)}>
            Clone
          </Button>
        </span>
      </Tooltip>
      <Button size="small" onClick={(e) => setTemplatesMenu(e.currentTarget)}>
        Start from template…
      </Button>
      <Menu anchorEl={templatesMenu} open={!!templatesMenu} onClose={() => setTemplatesMenu(null)}>
        {w.templates.map((t) => (
          <MenuItem key={t.id} onClick={() => (setTemplatesMenu(null), ed.openFresh(clockPipelineId(), t.name, JSON.stringify(t.spec, null, 2)))}>
            <ListItemText primary={t.name} secondary={t.description} slotProps={{ secondary: { sx: { whiteSpace: 'normal', maxWidth: 420 } } }} />
          </MenuItem>
        ))}
      </Menu>
    </Stack>
  );
}

/** The tab strip. */
export function TabStrip({ w }: Props) {
  const { tab, setTab } = w.ed;
  const { runs } = w.runs;
  const tabs: Array<[Tab, string]> = [
    ['build', 'Build'],
    ['code', 'Code'],
    ['settings', 'Settings'],
    ['runs', runs.length ? `Runs · ${runs.length}` : 'Runs'],
    ['govern', `Govern · ${w.data.rules.length}`],
  ];
  return (
    <Stack direction="row" role="tablist" spacing={2} sx={{ px: 2, borderBottom: 1, borderColor: 'divider' }}>
      {tabs.map(([id, label]) => (
        <Box
          key={id}
          role="tab"
          tabIndex={0}
          aria-selected={tab === id}
          onClick={() => setTab(id)}
          onKeyDown={(e) => (e.key === 'Enter' || e.key === ' ') && (e.preventDefault(), setTab(id))}
          sx={{ py: 1, cursor: 'pointer', fontWeight: tab === id ? 700 : 400, borderBottom: tab === id ? '2px solid' : '2px solid transparent', borderColor: tab === id ? 'primary.main' : 'transparent' }}
        >
          {label}
        </Box>
      ))}
    </Stack>
  );
}
