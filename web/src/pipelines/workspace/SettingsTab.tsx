import { Box, Button, Stack, TextField, Typography } from '@mui/material';
import { LineageSpine } from '../../dictionary/LineageSpine';
import { PublishTargetEditor } from '../PublishTargetEditor';
import type { PipelineWorkspaceState } from './usePipelineWorkspace';

/** The Settings tab: the pipeline's details and schedule, lineage and developer tools, and where it publishes. */
export function SettingsTab({ w }: { w: PipelineWorkspaceState }) {
  const { ed } = w;
  const { schedule, setSchedule, busy } = ed;
  const { lineage, loadLineage, logStubLineage, exportManifest } = w.lineageTools;
  const runs = w.runs.runs;
  const activeStage = !runs.length ? 'ingest' : ['dry_run_ok', 'running', 'queued'].includes(runs[0].status) ? 'transform' : 'publish';
  return (
    <Box sx={{ p: 2, maxWidth: 640, display: 'grid', gap: 1.5 }}>
      <Typography variant="subtitle1">Pipeline details</Typography>
      <TextField size="small" label="Pipeline ID" value={ed.pipelineId} onChange={(e) => ed.setPipelineId(e.target.value)} />
      <TextField size="small" label="Name" value={ed.name} onChange={(e) => ed.setName(e.target.value)} />
      <TextField size="small" label="Owner" value={ed.owner} onChange={(e) => ed.setOwner(e.target.value)} />
      <Typography variant="subtitle1">Schedule</Typography>
      <TextField size="small" label="Cron" value={schedule.cron} onChange={(e) => setSchedule({ ...schedule, cron: e.target.value })} />
      <TextField size="small" label="Timezone" value={schedule.timezone} onChange={(e) => setSchedule({ ...schedule, timezone: e.target.value })} />
      <TextField size="small" label="Upstream pipeline IDs (comma-separated)" value={schedule.upstream} onChange={(e) => setSchedule({ ...schedule, upstream: e.target.value })} />
      <Typography variant="subtitle1">Lineage &amp; developer tools</Typography>
      <Stack direction="row" spacing={1}>
        <Button size="small" variant="outlined" disabled={busy} onClick={() => void loadLineage()}>
          Refresh lineage
        </Button>
        <Button size="small" variant="outlined" disabled={busy} onClick={() => void logStubLineage()}>
          Log stub lineage
        </Button>
        <Button size="small" variant="outlined" disabled={busy} onClick={() => void exportManifest()}>
          Export manifest
        </Button>
      </Stack>
      <LineageSpine events={lineage ?? []} activeStage={activeStage} />
      {lineage && (
        <Box component="pre" sx={{ maxHeight: 180, overflow: 'auto', fontSize: 12, bgcolor: 'action.hover', p: 1, m: 0, borderRadius: 1 }}>
          {JSON.stringify(lineage, null, 2)}
        </Box>
      )}
      <PublishTargetEditor specText={ed.specText} onChange={ed.setSpecText} />
    </Box>
  );
}
