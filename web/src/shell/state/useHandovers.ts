import { useCallback, useRef, useState } from 'react';
import type { OpenSpecRequest } from '../../pipelines/PipelineWorkspace';

/** What one view hands another through the shell: pipeline runs and specs, the table to profile. */
export function useHandovers() {
  const [dryRunCounter, setDryRunCounter] = useState(0);
  const requestDryRun = useCallback(() => setDryRunCounter((n) => n + 1), []);
  const [pipelineOpen, setPipelineOpen] = useState<OpenSpecRequest | null>(null);
  // The counter value the pipeline screen last answered, kept across its openings.
  const dryRunHandled = useRef(0);
  const onDryRunHandled = useCallback((n: number) => void (dryRunHandled.current = n), []);
  // The table Sources' "Profile" action asked the profile view to open on.
  const [profileTable, setProfileTable] = useState<string | null>(null);
  const [pickerError, setPickerError] = useState<string | null>(null);
  return { dryRunCounter, requestDryRun, pipelineOpen, setPipelineOpen, dryRunHandled, onDryRunHandled, profileTable, setProfileTable, pickerError, setPickerError };
}

export type Handovers = ReturnType<typeof useHandovers>;
