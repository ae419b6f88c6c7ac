import { Box, Button, Chip, Paper, Stack, Typography } from '@mui/material';
import { DataTable, type DataColumn } from '../../components/DataTable';
import { DryRunPolicyPanel, SchemaChangeApprovals } from '../GovernPanels';
import { severityLabel } from '../rules';
import { localTime } from '../runs';
import type { DqRuleRow } from './types';
import type { PipelineWorkspaceState } from './usePipelineWorkspace';

const RULE_COLUMNS: DataColumn<DqRuleRow>[] = [
  { key: 'rule', header: 'Rule', cell: (r) => r.name },
  { key: 'severity', header: 'Severity', cell: (r) => severityLabel(r.severity) },
  { key: 'updated', header: 'Updated', cell: (r) => localTime(r.updated_at) },
];

/** The Govern tab: the data quality rules, schema change approvals and the dry-run policy. */
export function GovernTab({ w }: { w: PipelineWorkspaceState }) {
  const { rules } = w.data;
  const { pipelineId, selectedNode } = w.ed;
  return (
    <Box sx={{ p: 2 }}>
      <Paper variant="outlined" sx={{ p: 2 }}>
        <Stack direction="row" spacing={1} sx={{ alignItems: 'center' }}>
          <Box sx={{ flex: 1 }}>
            <Typography variant="subtitle1">Data quality rules</Typography>
            <Typography variant="caption" color="text.secondary">
              Rules listed here are evaluated after each run. Use the Add rule button to draft a new check.
            </Typography>
          </Box>
          <Chip size="small" label={`${rules.length} Rules`} />
          <Button variant="contained" size="small" onClick={() => w.setRuleOpen(true)}>
            Add rule
          </Button>
          <Button variant="outlined" size="small" onClick={() => w.setMappingOpen(true)}>
            Source → target mapping…
          </Button>
        </Stack>
        {rules.length ? (
          <Box sx={{ maxHeight: 320, overflow: 'auto', mt: 1 }}>
            <DataTable columns={RULE_COLUMNS} rows={rules} rowKey={(r) => r.rule_id} />
          </Box>
        ) : (
          <Typography variant="body2" color="text.secondary" sx={{ mt: 1 }}>
            No DQ rules yet. Add a rule to start enforcing data-quality expectations.
          </Typography>
        )}
      </Paper>
      <SchemaChangeApprovals pipelineId={pipelineId} stepId={selectedNode} toast={w.toast} />
      <DryRunPolicyPanel pipelineId={pipelineId} toast={w.toast} />
    </Box>
  );
}
