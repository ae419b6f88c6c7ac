// The Ask view's Plan section: the editable outcome, the plan's steps and
// the turn's result line with its recovery actions.
import { useEffect, useState } from 'react';
import { Alert, Box, Button, Chip, LinearProgress, TextField, Typography } from '@mui/material';
import { phaseLabel, type AskTurnState } from './askTurn';
import { draftDiffers, splitList } from './askViewLogic';
import { laneLabel, OUTCOME_KIND_LABEL, TARGET_SURFACE_LABEL, type OutcomeSpec, type PlanStepStatus } from './outcomeSpec';

const STEP_COLORS: Record<PlanStepStatus, 'success' | 'primary' | 'error' | 'warning' | 'default'> = {
  done: 'success',
  running: 'primary',
  error: 'error',
  cancelled: 'warning',
  pending: 'default',
};

const ACTION_LABELS: Record<string, string> = {
  open_connect: 'Open Connect',
  reconnect: 'Reconnect data',
  retry: 'Retry',
  open_sql_lab: 'Open in SQL Lab',
  open_llm_settings: 'Open LLM settings',
};

/**
 * A comma-separated list field. It keeps the text as typed (a trailing comma
 * included) and hands the parsed list on; a list changed elsewhere replaces
 * the text.
 */
function ListField(props: { label: string; value: string[]; disabled: boolean; helperText?: string; onChange(list: string[]): void }) {
  const [text, setText] = useState(props.value.join(', '));
  const key = JSON.stringify(props.value);
  useEffect(() => {
    setText((t) => (JSON.stringify(splitList(t)) === key ? t : props.value.join(', ')));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return (
    <TextField
      label={props.label}
      size="small"
      fullWidth
      disabled={props.disabled}
      value={text}
      helperText={props.helperText}
      onChange={(e) => {
        setText(e.target.value);
        props.onChange(splitList(e.target.value));
      }}
      sx={{ mb: 1 }}
    />
  );
}

/** The section shows once a turn has given it something to show. */
export function planSectionVisible(s: AskTurnState): boolean {
  return (s.outcomeSpec !== null && s.draftSpec !== null) || s.planSteps.length > 0 || (s.phase !== 'idle' && (s.resultSummary !== null || s.error !== null));
}

function OutcomeEditor(props: { state: AskTurnState; draft: OutcomeSpec; disabled: boolean; onUpdateDraft(fields: Partial<OutcomeSpec>): void; onApplyDraft(): void }) {
  const { state: s, draft, disabled: editorDisabled } = props;
  return (
    <Box data-testid="outcome-editor">
      <Typography variant="overline">OUTCOME (EDITABLE)</Typography>
      <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mb: 1 }}>
        <Chip size="small" label={OUTCOME_KIND_LABEL[draft.kind] ?? draft.kind} data-testid="outcome-kind" />
        {draft.plannerLane && <Chip size="small" label={`Lane: ${laneLabel(draft.plannerLane)}`} />}
        {draft.targetSurface && <Chip size="small" label={TARGET_SURFACE_LABEL[draft.targetSurface] ?? draft.targetSurface} data-testid="outcome-surface" />}
      </Box>
      <TextField
        label="Intent summary"
        size="small"
        fullWidth
        multiline
        minRows={2}
        disabled={editorDisabled}
        value={draft.intentSummary}
        onChange={(e) => props.onUpdateDraft({ intentSummary: e.target.value })}
        sx={{ mb: 1 }}
      />
      <ListField
        label="Dimensions (comma-separated)"
        value={draft.dimensions}
        disabled={editorDisabled}
        helperText="Parsed from your ask; adjust before running the plan."
        onChange={(dimensions) => props.onUpdateDraft({ dimensions })}
      />
      <ListField label="Measures (comma-separated)" value={draft.measures} disabled={editorDisabled} onChange={(measures) => props.onUpdateDraft({ measures })} />
      <Button size="small" variant="outlined" disabled={editorDisabled} onClick={props.onApplyDraft}>
        Apply spec to this turn
      </Button>
      {draftDiffers(s.outcomeSpec, s.draftSpec) && (
        <Alert severity="warning" sx={{ mt: 1 }}>
          Draft differs from last applied spec — click Apply to lock for downstream steps.
        </Alert>
      )}
    </Box>
  );
}

function PlanSteps(props: { state: AskTurnState; running: boolean; cancellable: boolean; onCancel(): void }) {
  const { state: s, running, cancellable } = props;
  return (
    <Box data-testid="plan-steps">
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography variant="overline" sx={{ flex: 1 }}>
          PLAN
        </Typography>
        <Button size="small" color="warning" disabled={!cancellable} onClick={props.onCancel}>
          Cancel
        </Button>
      </Box>
      <Typography variant="caption" sx={{ color: 'text.secondary' }} data-testid="plan-phase">
        {phaseLabel(s.phase)}
      </Typography>
      {running && <LinearProgress aria-label="Plan in progress" sx={{ my: 0.5 }} />}
      {s.planSteps.map((step, i) => (
        <Box key={step.id} sx={{ display: 'flex', alignItems: 'center', gap: 1, py: 0.25, minWidth: 0 }}>
          <Typography variant="body2" sx={{ width: 20, flexShrink: 0 }}>
            {i + 1}.
          </Typography>
          <Box sx={{ flex: 1, minWidth: 0 }}>
            <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
              {step.title}
            </Typography>
            {step.costHint && (
              <Typography variant="caption" sx={{ color: 'text.secondary', overflowWrap: 'anywhere' }}>
                {step.costHint}
              </Typography>
            )}
          </Box>
          <Chip
            size="small"
            data-testid={`plan-step-${step.id}`}
            label={step.status}
            color={STEP_COLORS[step.status]}
            variant={step.status === 'pending' ? 'outlined' : 'filled'}
          />
        </Box>
      ))}
    </Box>
  );
}

/** The turn's end: its failure with the recovery actions, or its summary. */
function PlanOutcome(props: { state: AskTurnState; onRecover(action: string): void; onViewDetails(): void }) {
  const { state: s } = props;
  const cancelled = s.error && (s.error.code === 'cancelled' || s.error.code === 'query_cancelled');
  return (
    <>
      {s.error && (
        // The actions sit under the message: beside it they would squeeze a narrow chat column.
        <Alert severity={cancelled ? 'warning' : 'error'} data-testid="plan-error" sx={{ mt: 1, overflowWrap: 'anywhere', '& .MuiAlert-message': { minWidth: 0 } }}>
          <Box component="span" sx={{ display: 'block' }}>
            {s.error.message}
          </Box>
          {s.error.recoverActions.length > 0 && (
            <Box sx={{ display: 'flex', gap: 0.5, flexWrap: 'wrap', mt: 0.5 }}>
              {s.error.recoverActions.map((a) => (
                <Button key={a} size="small" color="inherit" variant="outlined" onClick={() => props.onRecover(a)}>
                  {ACTION_LABELS[a] ?? a}
                </Button>
              ))}
            </Box>
          )}
        </Alert>
      )}
      {!s.error && s.phase === 'done' && s.resultSummary && (
        <Alert severity="success" variant="outlined" sx={{ mt: 1, overflowWrap: 'anywhere', '& .MuiAlert-message': { minWidth: 0 } }} data-testid="plan-result">
          <Box component="span" sx={{ display: 'block' }}>
            {s.resultSummary}
          </Box>
          <Box sx={{ mt: 0.5 }}>
            <Button size="small" color="inherit" variant="outlined" onClick={props.onViewDetails}>
              View run details
            </Button>
          </Box>
        </Alert>
      )}
    </>
  );
}

export function PlanSection(props: {
  state: AskTurnState;
  onUpdateDraft(fields: Partial<OutcomeSpec>): void;
  onApplyDraft(): void;
  onCancel(): void;
  onRecover(action: string): void;
  onViewDetails(): void;
  /** Told whenever the plan opens or closes (the chat column keeps room while it is open). */
  onExpandedChange?(open: boolean): void;
}) {
  const { state: s, onExpandedChange } = props;
  const [expanded, setExpanded] = useState(false);
  const shown = planSectionVisible(s);
  useEffect(() => onExpandedChange?.(shown && expanded), [shown, expanded, onExpandedChange]);
  if (!shown) return null;
  const editorDisabled = s.phase === 'generating_sql' || s.phase === 'executing';
  const running = s.planSteps.some((p) => p.status === 'running');
  const cancellable = running && !['idle', 'done', 'error', 'parsing'].includes(s.phase);
  const draft = s.draftSpec;
  return (
    <Box data-testid="plan-section" sx={{ borderBottom: 1, borderColor: 'divider', px: 1.5, py: 1 }}>
      <Box sx={{ display: 'flex', alignItems: 'center' }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          Plan
        </Typography>
        <Button size="small" onClick={() => setExpanded((e) => !e)}>
          {expanded ? 'Hide plan' : 'Show plan'}
        </Button>
      </Box>
      {expanded && (
        <Box sx={{ maxHeight: 'min(40vh, 420px)', overflowY: 'auto', display: 'flex', flexDirection: 'column', gap: 1, pt: 0.5 }}>
          {draft && <OutcomeEditor state={s} draft={draft} disabled={editorDisabled} onUpdateDraft={props.onUpdateDraft} onApplyDraft={props.onApplyDraft} />}
          {s.planSteps.length > 0 && <PlanSteps state={s} running={running} cancellable={cancellable} onCancel={props.onCancel} />}
        </Box>
      )}
      <PlanOutcome state={s} onRecover={props.onRecover} onViewDetails={props.onViewDetails} />
    </Box>
  );
}
