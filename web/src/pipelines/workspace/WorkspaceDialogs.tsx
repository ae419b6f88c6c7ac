import { Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, TextField, Typography } from '@mui/material';
import { MappingStudio } from '../MappingStudio';
import { RuleDialog } from '../RuleDialog';
import type { PipelineWorkspaceState } from './usePipelineWorkspace';

type Props = { w: PipelineWorkspaceState };

/** The workspace's dialogs: drafting, the setup check, deleting, the mapping studio and a new rule. */
export function WorkspaceDialogs({ w }: Props) {
  const { toast } = w;
  return (
    <>
      <DraftDialog w={w} />
      <SetupCheckDialog w={w} />
      <Dialog open={w.deleteOpen} onClose={() => w.setDeleteOpen(false)}>
        <DialogTitle>Delete pipeline?</DialogTitle>
        <DialogContent>
          <Typography>This will permanently delete {w.ed.pipelineId} and all associated run history. This cannot be undone.</Typography>
        </DialogContent>
        <DialogActions>
          <Button onClick={() => w.setDeleteOpen(false)}>Cancel</Button>
          <Button color="error" onClick={() => (w.setDeleteOpen(false), void w.actions.remove())}>
            Delete
          </Button>
        </DialogActions>
      </Dialog>
      <MappingStudio
        open={w.mappingOpen}
        onClose={() => w.setMappingOpen(false)}
        onQueued={() => {
          w.setMappingOpen(false);
          toast('Mapping queued for review', 'success');
        }}
      />
      <RuleDialog
        open={w.ruleOpen}
        onClose={() => w.setRuleOpen(false)}
        onSaved={() => {
          w.setRuleOpen(false);
          void w.data.loadLists();
        }}
      />
    </>
  );
}

function DraftDialog({ w }: Props) {
  const { busy } = w.ed;
  const { draftOpen, setDraftOpen, goal, setGoal, draft } = w.drafting;
  return (
    <Dialog open={draftOpen} onClose={() => !busy && setDraftOpen(false)} fullWidth maxWidth="sm">
      <DialogTitle>Draft pipeline with AI</DialogTitle>
      <DialogContent>
        <Typography variant="body2" sx={{ mb: 1 }}>
          Describe what this pipeline should do
        </Typography>
        <TextField
          autoFocus
          fullWidth
          multiline
          rows={4}
          value={goal}
          onChange={(e) => setGoal(e.target.value)}
          placeholder="e.g. Promote landing.orders to curated, validate row count > 0, apply SCD2 on customer dimension"
          slotProps={{ htmlInput: { 'aria-label': 'Pipeline goal' } }}
        />
        <Typography variant="caption" color="text.secondary">
          We'll draft the pipeline spec right here. Review the DAG, then save it from the Settings tab.
        </Typography>
      </DialogContent>
      <DialogActions>
        <Button onClick={() => setDraftOpen(false)}>Cancel</Button>
        <Button variant="contained" disabled={busy || !goal.trim()} onClick={() => void draft()}>
          {busy ? 'Drafting…' : 'Draft pipeline'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

function SetupCheckDialog({ w }: Props) {
  const { dagReport, setDagReport } = w.actions;
  return (
    <Dialog open={!!dagReport} onClose={() => setDagReport(null)}>
      <DialogTitle>{dagReport?.valid ? 'DAG is valid' : 'DAG has issues'}</DialogTitle>
      <DialogContent>
        {dagReport?.valid ? (
          <Typography>All steps and edges are correctly connected.</Typography>
        ) : (
          <Box component="ul" sx={{ m: 0, pl: 2 }}>
            {dagReport?.errors.map((e, i) => (
              <li key={i}>{e}</li>
            ))}
          </Box>
        )}
      </DialogContent>
      <DialogActions>
        <Button onClick={() => setDagReport(null)}>Close</Button>
      </DialogActions>
    </Dialog>
  );
}
