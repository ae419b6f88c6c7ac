import type { ReactNode } from 'react';
import { Accordion, AccordionDetails, AccordionSummary, Box, Typography } from '@mui/material';
import ExpandMoreIcon from '@mui/icons-material/ExpandMore';
import type { PushToast } from '../lib/toast';
import { TeamSyncPanel } from '../sync/TeamSyncPanel';
import type { SyncState } from '../sync/useSyncState';
import { AccessPanel, AuditFilePanel, DataRulesPanel, MaskingPanel, PrivateDataPanel } from './GovernPanels';
import { NOT_APPLIED, SECTIONS, sectionsFor, type GovernVariant, type SectionId } from './governLogic';

export function GovernWorkspace(props: { variant: GovernVariant; toast: PushToast; sync: SyncState; children?: ReactNode }) {
  const panel = (id: SectionId): ReactNode => {
    switch (id) {
      case 'rules':
        return <DataRulesPanel />;
      case 'masking':
        return <MaskingPanel />;
      case 'access':
        return <AccessPanel />;
      case 'audit':
        return <AuditFilePanel />;
      case 'pii':
        return <PrivateDataPanel toast={props.toast} />;
      case 'sync':
        return <TeamSyncPanel sync={props.sync} />;
    }
  };
  return (
    <Box data-testid="govern-workspace" data-variant={props.variant} sx={{ px: 3, py: 2 }}>
      <Typography variant="h1" component="h1">
        Govern your data
      </Typography>
      <Typography variant="body2" color="text.secondary">
        Keep access, private data, and audit files in one place.
      </Typography>
      <Typography variant="body2" color="text.secondary" sx={{ mb: 2 }}>
        Advanced controls are grouped below.
      </Typography>
      {sectionsFor(props.variant).map((id) => (
        // Mounted while closed, so every panel loads when the workspace is shown.
        <Accordion key={id} disableGutters data-testid={`govern-section-${id}`}>
          <AccordionSummary expandIcon={<ExpandMoreIcon />}>
            <Box sx={{ minWidth: 0 }}>
              <Typography variant="subtitle1" sx={{ fontWeight: 600 }}>
                {SECTIONS[id].title}
              </Typography>
              <Typography variant="body2" color="text.secondary">
                {SECTIONS[id].subtitle}
              </Typography>
              {NOT_APPLIED[id] && (
                <Typography variant="caption" color="warning.main" data-testid={`govern-not-applied-${id}`} sx={{ display: 'block' }}>
                  {NOT_APPLIED[id]}
                </Typography>
              )}
            </Box>
          </AccordionSummary>
          <AccordionDetails>{panel(id)}</AccordionDetails>
        </Accordion>
      ))}
      {props.children}
    </Box>
  );
}
