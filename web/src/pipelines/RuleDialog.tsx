// "Add data-quality rule": a check built from fields, or the raw rule JSON.
import { useRef, useState } from 'react';
import { Alert, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Stack, Switch, TextField, Typography } from '@mui/material';
import { invoke, invokeQuiet } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { typedRuleForCore } from '../quality/ruleStoreText';
import { DraftBox } from './DraftBox';
import { check, CHECKS, checkSql, columnless, formFromDraft, newRuleId, ruleJson, ruleNamePlaceholder, type CheckKind } from './rules';
import { draftOutcome } from './workspaceLogic';

const DQ_EXAMPLES = ["amount can't be null on orders", 'customer_id must be unique', 'gross_sales between 0 and 1,000,000'];
const DQ_CONTEXT = { table: null, columns: [], dialect_note: '' };

export function RuleDialog(props: { open: boolean; onClose(): void; onSaved(): void }) {
  const [name, setName] = useState('');
  const [column, setColumn] = useState('');
  const [kind, setKind] = useState<CheckKind>('not_null');
  const [value, setValue] = useState('');
  const [severity, setSeverity] = useState<Severity>('warn');
  const [scope, setScope] = useState('global');
  const [raw, setRaw] = useState(false);
  const [rawText, setRawText] = useState('');
  const saveCall = useCommand<void>();
  const saving = saveCall.pending;
  const error = saveCall.error;
  const pendingDraft = useRef<{ id: string; json: string } | null>(null);
  const built = ruleJson({ check: kind, column, value, scope });
  const placeholder = ruleNamePlaceholder(kind, column);

  const takeDraft = (json: string, id: string) => {
    const next = formFromDraft(json, { check: kind, column, value, scope, name, severity });
    setKind(next.check);
    setColumn(next.column);
    setValue(next.value);
    setScope(next.scope);
    setName(next.name);
    setSeverity(next.severity);
    setRawText(json);
    pendingDraft.current = { id, json };
  };

  const save = () =>
    saveCall.track(async () => {
      // The outcome compares what the person saved with the draft; the store's
      // form added to hand-typed text is not their edit.
      const saved = raw && rawText.trim() ? rawText : built;
      await invoke('upsert_dq_rule', { ruleId: newRuleId(), name: name.trim() || placeholder, ruleJson: raw && rawText.trim() ? typedRuleForCore(rawText) : built, severity });
      const pending = pendingDraft.current;
      if (pending) {
        pendingDraft.current = null;
        void invokeQuiet('record_nl_draft_outcome', { draftId: pending.id, outcome: draftOutcome(saved, pending.json) });
      }
      props.onSaved();
    });

  return (
    <Dialog open={props.open} onClose={() => !saving && props.onClose()} fullWidth maxWidth="sm">
      <DialogTitle>Add data-quality rule</DialogTitle>
      <DialogContent>
        <Stack spacing={1.5} sx={{ pt: 1 }}>
          <DraftBox
            kind="dq"
            placeholder="e.g. amount can't be null on orders, customer_id must be unique, gross_sales between 0 and 1,000,000"
            examples={DQ_EXAMPLES}
            context={DQ_CONTEXT}
            disabled={saving}
            onDraft={(json, _warnings, id) => takeDraft(json, id)}
            onPick={(json, id) => takeDraft(json, id)}
          />
          {error && (
            <Alert severity="error" sx={{ overflowWrap: 'anywhere' }}>
              {error}
            </Alert>
          )}
          <RuleFields
            form={{ name, column, kind, value, severity, scope }}
            set={{ setName, setColumn, setKind, setValue, setSeverity, setScope }}
            placeholder={placeholder}
          />
          <RawRule raw={raw} onRaw={setRaw} rawText={rawText} onRawText={setRawText} bytes={built.length} />
        </Stack>
      </DialogContent>
      <DialogActions>
        <Button disabled={saving} onClick={props.onClose}>
          Cancel
        </Button>
        <Button variant="contained" disabled={saving} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save rule'}
        </Button>
      </DialogActions>
    </Dialog>
  );
}

type Severity = 'warn' | 'block';

/** The wizard's fields and the SQL they make. */
function RuleFields(props: {
  form: { name: string; column: string; kind: CheckKind; value: string; severity: Severity; scope: string };
  set: {
    setName(v: string): void;
    setColumn(v: string): void;
    setKind(v: CheckKind): void;
    setValue(v: string): void;
    setSeverity(v: Severity): void;
    setScope(v: string): void;
  };
  placeholder: string;
}) {
  const { name, column, kind, value, severity, scope } = props.form;
  const { set, placeholder } = props;
  const c = check(kind);
  return (
    <>
      <TextField size="small" label="Rule name (optional)" placeholder={placeholder} helperText="If left blank, we'll name it after the check." value={name} onChange={(e) => set.setName(e.target.value)} />
      <TextField size="small" label="Column" placeholder="e.g. orders.amount" helperText="Column the check runs against." disabled={columnless(kind)} value={column} onChange={(e) => set.setColumn(e.target.value)} />
      <TextField select size="small" label="Check" helperText={c.hint} value={kind} onChange={(e) => set.setKind(e.target.value as CheckKind)}>
        {CHECKS.map((k) => (
          <MenuItem key={k.kind} value={k.kind}>
            {k.label}
          </MenuItem>
        ))}
      </TextField>
      {c.valueLabel && <TextField size="small" label={c.valueLabel} multiline={kind === 'sql'} rows={kind === 'sql' ? 3 : undefined} value={value} onChange={(e) => set.setValue(e.target.value)} />}
      <TextField
        select
        size="small"
        label="Severity"
        helperText={severity === 'block' ? 'Run stops if this fails.' : 'Run continues; failure is logged.'}
        value={severity}
        onChange={(e) => set.setSeverity(e.target.value as 'warn' | 'block')}
      >
        <MenuItem value="warn">Warn — surface in report</MenuItem>
        <MenuItem value="block">Block — fails the run</MenuItem>
      </TextField>
      <TextField size="small" label="Applies to" helperText="Pipeline id, dataset id, tag, or `global`." value={scope} onChange={(e) => set.setScope(e.target.value)} />
      <Typography variant="caption" color="text.secondary">
        SQL we'll run (placeholder {'{{data_sql}}'} is the upstream step's output)
      </Typography>
      <Typography variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
        {checkSql({ check: kind, column, value })}
      </Typography>
    </>
  );
}

function RawRule(props: { raw: boolean; onRaw(on: boolean): void; rawText: string; onRawText(text: string): void; bytes: number }) {
  return (
    <>
      <FormControlLabel control={<Switch checked={props.raw} onChange={(e) => props.onRaw(e.target.checked)} />} label="Edit raw rule JSON" />
      {props.raw ? (
        <TextField label="Rule JSON" multiline rows={6} helperText="Overrides the wizard inputs above." value={props.rawText} onChange={(e) => props.onRawText(e.target.value)} slotProps={{ htmlInput: { spellCheck: false, style: { fontFamily: 'monospace' } } }} />
      ) : (
        <Chip size="small" label={`Saving: ${props.bytes} bytes`} sx={{ alignSelf: 'flex-start' }} />
      )}
    </>
  );
}
