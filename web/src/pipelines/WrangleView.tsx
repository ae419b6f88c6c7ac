// The wrangle view: the pipeline workspace with a draft and a dry-run action
// in its header. The header's dry run goes out as a page event, so any other
// part of the page can ask for one the same way.
import { useEffect, useState } from 'react';
import { Button } from '@mui/material';
import { PipelineWorkspace, type PipelineWorkspaceProps } from './PipelineWorkspace';

export const DRY_RUN_EVENT = 'korvu:pipeline-dry-run';

export function WrangleView(props: Pick<PipelineWorkspaceProps, 'toast' | 'dryRunCounter' | 'dryRunHandled' | 'onDryRunHandled'>) {
  const [draftCounter, setDraftCounter] = useState(0);
  const [ownDryRuns, setOwnDryRuns] = useState(0);
  useEffect(() => {
    const on = () => setOwnDryRuns((n) => n + 1);
    window.addEventListener(DRY_RUN_EVENT, on);
    return () => window.removeEventListener(DRY_RUN_EVENT, on);
  }, []);
  return (
    <PipelineWorkspace
      {...props}
      localDryRuns={ownDryRuns}
      draftCounter={draftCounter}
      draftGoal=""
      headerActions={
        <>
          <Button size="small" onClick={() => setDraftCounter((n) => n + 1)}>
            Draft from NL
          </Button>
          <Button size="small" onClick={() => window.dispatchEvent(new CustomEvent(DRY_RUN_EVENT, { detail: { source: 'header' } }))}>
            Dry-run
          </Button>
        </>
      }
    />
  );
}
