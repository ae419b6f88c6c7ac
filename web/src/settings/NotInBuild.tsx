// What a screen that is not in this build says, instead of pretending.
import { Alert } from '@mui/material';

export const PANEL_NOT_IN_BUILD = 'This panel is not available in this build yet.';

const SCREENS: Record<string, string> = { pipelines: 'Pipelines', dashboards: 'Dashboards', agent: 'Agent' };

export function notInBuildText(view: string): string {
  return `${SCREENS[view] ?? view} is not available in this build yet.`;
}

export function NotInBuildNotice(props: { view: string }) {
  return (
    <Alert severity="info" data-testid="not-in-build" sx={{ mx: 3, mt: 2 }}>
      {notInBuildText(props.view)}
    </Alert>
  );
}
