import { Box } from '@mui/material';
import type { Shell } from '../state/useShell';
import { DATA_VIEWS, NO_PANEL_VIEWS, OnboardingPanel } from './EmptyState';
import { SCREENS } from './screens';

/** The view on screen: its own screen, or the onboarding panel in its place or below it while there is no data. */
export function MainArea({ s }: { s: Shell }) {
  const { view, navigate } = s.nav;
  const hideForNoData = s.noData && DATA_VIEWS.has(view);
  const Screen = hideForNoData ? undefined : SCREENS[view];
  const panel = s.noData && !NO_PANEL_VIEWS.has(view);
  return (
    <Box data-testid={`view-${view}`}>
      {Screen && <Screen s={s} />}
      {panel && <OnboardingPanel view={view} onConnect={() => navigate('connect')} onDbSettings={() => s.overlays.open('dbDialog')} />}
    </Box>
  );
}
