// The onboarding dialog: profile, workspace name, first connection and first
// question. The shell decides when it opens; the step lives here, so it
// survives the dialog stepping aside while the user connects a source.
import { useEffect, useRef, useState } from 'react';
import { Alert, Box, Button, Dialog, DialogActions, DialogContent, DialogTitle, Step, StepLabel, Stepper, TextField, Typography } from '@mui/material';
import { invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { useIdentity } from '../lib/identity/IdentityProvider';
import { TOP_BAR_HEIGHT } from '../lib/layout';

export const ONBOARDING_DISMISSED_KEY = 'korvu_onboarding_dismissed_v1';
const STEPS = ['Welcome', 'Your profile', 'Connect', 'Try a question', 'Done'];

type Identity = ReturnType<typeof useIdentity>;

/** The profile step's fields, filled once from the stored identity, and their save. */
function useOnboardingProfile(identity: Identity) {
  const [name, setName] = useState('');
  const [email, setEmail] = useState('');
  const [workspace, setWorkspace] = useState('');
  const save = useCommand<true>();
  const prefilled = useRef(false);

  useEffect(() => {
    if (!identity.ready || prefilled.current) return;
    prefilled.current = true;
    setName((v) => v || identity.identity?.display_name || '');
    setEmail((v) => v || identity.identity?.email || '');
    setWorkspace((v) => v || identity.activeWorkspace?.name || '');
  }, [identity.ready, identity.identity, identity.activeWorkspace]);

  /** True once the profile and workspace name are stored. */
  const saveProfile = () =>
    save.track(async () => {
      const n = name.trim();
      const e = email.trim();
      if (n || e) await identity.updateIdentity(n || null, e || null);
      const ws = identity.activeWorkspace;
      const wsName = workspace.trim();
      if (wsName && ws && wsName !== ws.name) {
        await invoke('rename_workspace', {
          workspaceId: ws.workspace_id,
          name: wsName,
          colorHex: ws.color_hex ?? null,
          environmentLabel: ws.environment_label ?? null,
        });
        await identity.refresh();
      }
      return true;
    });

  return { name, setName, email, setEmail, workspace, setWorkspace, saving: save.pending, error: save.error, saveProfile };
}

type Profile = ReturnType<typeof useOnboardingProfile>;

export function OnboardingDialog(props: {
  open: boolean;
  mountedTables: number;
  /** Closes it; `forGood` stores the dismissal. */
  onClose(forGood: boolean): void;
  onOpenConnector(): void;
  onTryQuestion(): void;
}) {
  const identity = useIdentity();
  const [step, setStep] = useState(0);
  const profile = useOnboardingProfile(identity);
  const { saving } = profile;

  // Tables appearing while the Connect step shows move on to the first question.
  useEffect(() => {
    if (step === 2 && props.mountedTables > 0) setStep(3);
  }, [step, props.mountedTables]);

  const saveProfile = async () => {
    if (await profile.saveProfile()) setStep(2);
  };

  const last = step === STEPS.length - 1;
  return (
    <Dialog open={props.open} onClose={() => props.onClose(false)} maxWidth="sm" fullWidth aria-labelledby="onboarding-title"
      data-testid="onboarding-dialog"
      // Below the top bar: an undecorated window's own controls stay usable while it shows.
      sx={{ top: TOP_BAR_HEIGHT }}
      slotProps={{ backdrop: { sx: { top: TOP_BAR_HEIGHT } } }}
    >
      <DialogTitle id="onboarding-title">Welcome to Korvudb</DialogTitle>
      <DialogContent>
        <Stepper activeStep={step} alternativeLabel sx={{ mb: 3 }}>
          {STEPS.map((s) => (
            <Step key={s}>
              <StepLabel>{s}</StepLabel>
            </Step>
          ))}
        </Stepper>
        <OnboardingStep step={step} tables={props.mountedTables} profile={profile} onOpenConnector={props.onOpenConnector} onTryQuestion={props.onTryQuestion} />
      </DialogContent>
      <DialogActions>
        <Button onClick={() => props.onClose(true)} sx={{ mr: 'auto' }}>
          Don't show again
        </Button>
        <Button onClick={() => setStep((s) => Math.max(0, s - 1))} disabled={step === 0 || saving}>
          Back
        </Button>
        {step === 1 ? (
          <Button variant="contained" onClick={() => void saveProfile()} disabled={saving}>
            {saving ? 'Saving…' : 'Save & continue'}
          </Button>
        ) : last ? (
          <Button variant="contained" onClick={() => props.onClose(true)}>
            Finish
          </Button>
        ) : (
          <Button variant="contained" onClick={() => setStep((s) => s + 1)}>
            Next
          </Button>
        )}
      </DialogActions>
    </Dialog>
  );
}

function OnboardingStep(props: { step: number; tables: number; profile: Profile; onOpenConnector(): void; onTryQuestion(): void }) {
  const { step, tables: n } = props;
  if (step === 0) {
    return (
      <>
        <Typography variant="h3" component="h3">
          A few quick steps and you'll be querying your data.
        </Typography>
        <Typography sx={{ mt: 1, color: 'text.secondary' }}>
          We'll set up a workspace to keep your connections organized, connect a data source, then run a question in plain English. Everything stays
          on your machine — credentials are stored in your OS keychain.
        </Typography>
      </>
    );
  }
  if (step === 1) return <ProfileStep profile={props.profile} />;
  if (step === 2) {
    return (
      <>
        <Typography variant="h3" component="h3">
          Connect a data source.
        </Typography>
        <Typography sx={{ mt: 1, color: 'text.secondary' }}>
          We'll open the connector dialog. Pick a database, paste credentials, click "Test connection", then "Connect". Come back here when you're done.
        </Typography>
        <Button variant="outlined" sx={{ mt: 2 }} onClick={props.onOpenConnector}>
          Open connector
        </Button>
      </>
    );
  }
  if (step === 3) {
    return (
      <>
        <Typography variant="h3" component="h3">
          Nice — {n} {n === 1 ? 'table is' : 'tables are'} ready.
        </Typography>
        <Typography sx={{ mt: 1, color: 'text.secondary' }}>
          Try a natural-language question against your data. We'll generate SQL, run it, and show you a "How I built this" panel so you can verify what
          the model did.
        </Typography>
        <Button variant="outlined" sx={{ mt: 2 }} onClick={props.onTryQuestion}>
          Try a sample question
        </Button>
      </>
    );
  }
  return (
    <>
      <Typography variant="h3" component="h3">
        You're set.
      </Typography>
      <Typography sx={{ mt: 1, color: 'text.secondary' }}>
        From here you can build pipelines, set up data-quality rules, save dashboards, and ask more questions. The key icon in the top bar opens{' '}
        <strong>Connections</strong> to manage saved credentials; the workspace name lets you switch or add workspaces.
      </Typography>
    </>
  );
}

function ProfileStep({ profile: p }: { profile: Profile }) {
  return (
    <>
      <Typography variant="h3" component="h3">
        Tell us a bit about you and name your workspace.
      </Typography>
      <Typography sx={{ mt: 1, color: 'text.secondary', fontSize: '0.875rem' }}>
        This is stored locally. Your display name attributes saved dashboards and audit entries. The workspace name groups your connections — you can
        add more workspaces later from the top-left menu.
      </Typography>
      <Box sx={{ display: 'grid', gap: 2, mt: 2 }}>
        <TextField size="small" label="Display name" placeholder="Ada Lovelace" value={p.name} onChange={(e) => p.setName(e.target.value)} />
        <TextField size="small" label="Email (optional)" placeholder="ada@example.com" value={p.email} onChange={(e) => p.setEmail(e.target.value)} />
        <TextField
          size="small"
          label="Workspace name"
          placeholder="e.g. Personal · Marketing analytics"
          helperText="Rename the default workspace, or leave as-is."
          value={p.workspace}
          onChange={(e) => p.setWorkspace(e.target.value)}
        />
      </Box>
      {p.error && (
        <Alert severity="error" sx={{ mt: 2 }}>
          {p.error}
        </Alert>
      )}
    </>
  );
}
