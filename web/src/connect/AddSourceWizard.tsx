import { useId } from 'react';
import { Box, Button, Dialog, DialogActions, DialogContent, IconButton, Stack, Typography } from '@mui/material';
import { needsNoSecret, type ConnectorDescriptor } from './sourcesLogic';
import { fieldsFor, stepsFor, stepValid, type DetectionResult, type StepDescriptor, type WizardValues } from './wizardLogic';
import { useDerivedKey, useDetection, useEngineChecks, useWizardForm, wizardSave, type AddSourceWizardProps } from './useAddSourceWizard';
import { ConnectorBanner, CredentialsStep, FolderTestStep, KindStep, NameStep, ProbeTestStep, StepPills } from './WizardSteps';

export type { AddSourceWizardProps } from './useAddSourceWizard';

/**
 * The Add-source wizard. What was entered lives only in its own state while
 * it is open; secrets leave it only through the register callback, which
 * hands them to the core's credential store.
 */
export function AddSourceWizard(props: AddSourceWizardProps) {
  const { open, connectors, preselectedId } = props;
  const steps = stepsFor(preselectedId);
  const form = useWizardForm(open, connectors, preselectedId);
  const { stepIndex, setStepIndex, connectorId, saving, error } = form;
  const { detection, useDetected, setUseDetected } = useDetection(open, preselectedId, connectorId, props.detect, form.setValues);
  useDerivedKey(open, form);
  const isFolder = needsNoSecret(connectorId);
  const folderPath = (form.values.path ?? '').trim();
  const checks = useEngineChecks(open, preselectedId, folderPath, { connectorId, values: form.values, useDetected }, props.probe, props.checkFolder);
  const nameId = useId();

  const connector = connectors.find((c) => c.id === connectorId);
  const preselected = preselectedId ? connectors.find((c) => c.id === preselectedId) : undefined;
  const step = steps[Math.min(stepIndex, steps.length - 1)];
  const last = stepIndex === steps.length - 1;
  const state: WizardValues = { connectorId, values: form.values, displayName: form.displayName, profileKey: form.profileKey, useDetected };
  const valid = stepValid(step.id, state);

  const save = wizardSave(form, checks, isFolder ? folderPath : null, { ...state, connectorLabel: connector?.label }, props);
  const next = () => {
    if (!valid || saving) return;
    if (last) void save();
    else setStepIndex((i) => i + 1);
  };

  return (
    <Dialog
      open={open}
      onClose={saving ? undefined : props.onClose}
      fullWidth
      maxWidth="md"
      aria-labelledby={nameId}
      data-testid="add-source-wizard"
      data-step={step.id}
    >
      {/* The dialog is named for what it does; the header names the current step. */}
      <Box component="span" id={nameId} sx={{ position: 'absolute', width: 1, height: 1, overflow: 'hidden', clip: 'rect(0 0 0 0)' }}>
        Add connection
      </Box>
      <WizardHeader step={step} steps={steps} stepIndex={stepIndex} saving={saving} onClose={props.onClose} />
      <StepContent
        stepId={step.id}
        connectors={connectors}
        connector={connector}
        preselected={preselected}
        form={form}
        detection={detection}
        useDetected={useDetected}
        setUseDetected={setUseDetected}
        isFolder={isFolder}
        folderPath={folderPath}
        checks={checks}
      />
      <WizardActions
        error={error}
        probeOk={step.id === 'test' && checks.probe?.status === 'succeeded'}
        stepIndex={stepIndex}
        saving={saving}
        valid={valid}
        last={last}
        onBack={() => setStepIndex((i) => Math.max(0, i - 1))}
        onNext={next}
      />
    </Dialog>
  );
}

function WizardActions(props: {
  error: string | null;
  probeOk: boolean;
  stepIndex: number;
  saving: boolean;
  valid: boolean;
  last: boolean;
  onBack(): void;
  onNext(): void;
}) {
  const { error, stepIndex, saving, valid, last } = props;
  return (
    <DialogActions sx={{ justifyContent: 'space-between', px: 3 }}>
      <Box sx={{ flex: 1, minWidth: 0 }}>
        {error && (
          <Typography color="error" variant="body2" role="alert" data-testid="wizard-error">
            {error}
          </Typography>
        )}
        {!error && props.probeOk && (
          <Typography color="success.main" variant="body2" data-testid="wizard-probe-ok">
            Probe succeeded
          </Typography>
        )}
      </Box>
      <Stack direction="row" spacing={1}>
        <Button disabled={stepIndex === 0 || saving} onClick={props.onBack} data-testid="wizard-back">
          Back
        </Button>
        <Button variant="contained" disabled={!valid || saving} onClick={props.onNext} data-testid="wizard-next">
          {last ? (saving ? 'Saving…' : 'Save connection') : 'Next'}
        </Button>
      </Stack>
    </DialogActions>
  );
}

function WizardHeader(props: { step: StepDescriptor; steps: readonly StepDescriptor[]; stepIndex: number; saving: boolean; onClose(): void }) {
  const { step } = props;
  return (
    <Box sx={{ px: 3, pt: 2, pb: 1 }}>
      <Stack direction="row" sx={{ justifyContent: 'space-between', alignItems: 'flex-start' }}>
        <Box>
          <Typography variant="h6" component="h2">
            {step.title}
          </Typography>
          <Typography variant="body2" color="text.secondary">
            {step.blurb}
          </Typography>
        </Box>
        <IconButton aria-label="Close wizard" disabled={props.saving} onClick={props.onClose}>
          ×
        </IconButton>
      </Stack>
      <StepPills steps={props.steps} stepIndex={props.stepIndex} />
    </Box>
  );
}

/** The current step's body, under the banner of a connector chosen from outside. */
function StepContent(props: {
  stepId: string;
  connectors: ConnectorDescriptor[];
  connector: ConnectorDescriptor | undefined;
  preselected: ConnectorDescriptor | undefined;
  form: ReturnType<typeof useWizardForm>;
  detection: DetectionResult | null;
  useDetected: boolean;
  setUseDetected(on: boolean): void;
  isFolder: boolean;
  folderPath: string;
  checks: ReturnType<typeof useEngineChecks>;
}) {
  const { stepId, connectors, connector, preselected, form, detection, useDetected, setUseDetected, isFolder, folderPath, checks } = props;
  const { connectorId } = form;
  const fields = fieldsFor(connectorId);
  return (
    <DialogContent dividers>
      {preselected && <ConnectorBanner preselected={preselected} />}
      {stepId === 'kind' && (
        <KindStep
          connectors={connectors}
          connectorId={connectorId}
          choose={(id) => id !== connectorId && form.setConnectorId(id)}
          search={form.search}
          setSearch={form.setSearch}
        />
      )}
      {stepId === 'credentials' && (
        <CredentialsStep
          fields={fields}
          shownFields={fields.filter((f) => !(f.secret && useDetected))}
          values={form.values}
          setValues={form.setValues}
          detection={detection}
          useDetected={useDetected}
          setUseDetected={setUseDetected}
          setError={form.setError}
        />
      )}
      {stepId === 'test' && isFolder && (
        <FolderTestStep folderPath={folderPath} probing={checks.probing} folderCheck={checks.folderCheck} checkFolder={checks.checkFolder} />
      )}
      {stepId === 'test' && !isFolder && (
        <ProbeTestStep connector={connector} probing={checks.probing} probe={checks.probe} runEngineProbe={checks.runEngineProbe} />
      )}
      {stepId === 'name' && (
        <NameStep
          displayName={form.displayName}
          setDisplayName={form.setDisplayName}
          profileKey={form.profileKey}
          setProfileKey={form.setProfileKey}
          setKeyEdited={form.setKeyEdited}
        />
      )}
    </DialogContent>
  );
}
