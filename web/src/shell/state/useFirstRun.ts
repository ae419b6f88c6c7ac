import { useCallback, useEffect, useState } from 'react';
import { readStored, STORAGE_KEYS, writeStored } from '../../lib/storage';
import { ONBOARDING_DISMISSED_KEY } from '../../guide/OnboardingDialog';
import { firstStartDialog } from '../../guide/onboarding';

/** The first-run dialog, the onboarding steps, the Sources wizard onboarding opens, and the guides. */
export function useFirstRun(startupSettled: boolean, mountedTableCount: number) {
  const [firstRunOpen, setFirstRunOpen] = useState(() => readStored(STORAGE_KEYS.firstRun) !== 'false');
  const [onboardingOpen, setOnboardingOpen] = useState(false);
  // The onboarding steps aside while the user connects a source, and comes back once tables are mounted.
  const [onboardingAway, setOnboardingAway] = useState(false);
  // Onboarding's "Open connector": the Sources wizard on the local-folder path.
  const [wizardRequest, setWizardRequest] = useState<{ connectorId: string; nonce: number } | null>(null);
  // The guide running over the views, if any.
  const [activeGuide, setActiveGuide] = useState<string | null>(null);

  // Onboarding opens while it is not dismissed and no table is mounted, judged once start-up has settled
  // and again whenever the number of mounted tables changes; it never closes itself.
  useEffect(() => {
    if (!startupSettled) return;
    if (mountedTableCount > 0) setOnboardingAway(false);
    else if (readStored(ONBOARDING_DISMISSED_KEY) !== '1') setOnboardingOpen(true);
  }, [startupSettled, mountedTableCount]);
  const closeOnboarding = useCallback((forGood: boolean) => {
    if (forGood) writeStored(ONBOARDING_DISMISSED_KEY, '1');
    setOnboardingOpen(false);
    setOnboardingAway(false);
  }, []);
  const closeFirstRun = useCallback(() => {
    writeStored(STORAGE_KEYS.firstRun, 'false');
    setFirstRunOpen(false);
  }, []);

  return {
    firstRunOpen, closeFirstRun, onboardingOpen, onboardingAway, setOnboardingAway, closeOnboarding,
    /** Onboarding waits for the introduction to close, and steps aside for the Sources wizard. */
    onboardingShown: firstStartDialog({ introOpen: firstRunOpen, onboardingOpen, onboardingAway }) === 'onboarding',
    wizardRequest, setWizardRequest, activeGuide, setActiveGuide,
  };
}

export type FirstRun = ReturnType<typeof useFirstRun>;
