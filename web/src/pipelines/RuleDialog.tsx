// "Add data-quality rule": a check built from fields, or the raw rule JSON.
import { useState } from 'react';
import { Alert, Button, Chip, Dialog, DialogActions, DialogContent, DialogTitle, FormControlLabel, MenuItem, Stack, Switch, TextField, Typography } from '@mui/material';
import { errorText, invoke } from '../bridge';
import { check, CHECKS, checkSql, columnless, newRuleId, ruleJson, ruleNamePlaceholder, type CheckKind } from './rules';

export function RuleDialog(props: { open: boolean; onClose(): void; onSaved(): void }) {
  const [name, setName] = useState('');
  const [column, setColumn] = useState('');
  const [kind, setKind] = useState<CheckKind>('not_null');
  const [value, setValue] = useState('');
  const [severity, setSeverity] = useState<'warn' | 'block'>('warn');
  const [scope, setScope] = useState('global');
  const [raw, setRaw] = useState(false);
  const [rawText, setRawText] = useState('');
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const built = ruleJson({ check: kind, column, value, scope });
  const placeholder = ruleNamePlaceholder(kind, column);
  const c = check(kind);

  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await invoke('upsert_dq_rule', { ruleId: newRuleId(), name: name.trim() || placeholder, ruleJson: raw && rawText.trim() ? rawText : built, severity });
      props.onSaved();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog open={props.open} onClose={() => !saving && props.onClose()} fullWidth maxWidth="sm">
      <DialogTitle>Add data-quality rule</DialogTitle>
      <DialogContent>
        <Stack spacing={1.5} sx={{ pt: 1 }}>
          {error && <Alert severity="error">{error}</Alert>}
          <TextField size="small" label="Rule name (optional)" placeholder={placeholder} helperText="If left blank, we'll name it after the check." value={name} onChange={(e) => setName(e.target.value)} />
          <TextField size="small" label="Column" placeholder="e.g. orders.amount" helperText="Column the check runs against." disabled={columnless(kind)} value={column} onChange={(e) => setColumn(e.target.value)} />
          <TextField select size="small" label="Check" helperText={c.hint} value={kind} onChange={(e) => setKind(e.target.value as CheckKind)}>
            {CHECKS.map((k) => (
              <MenuItem key={k.kind} value={k.kind}>
                {k.label}
              </MenuItem>
            ))}
          </TextField>
          {c.valueLabel && <TextField size="small" label={c.valueLabel} multiline={kind === 'sql'} rows={kind === 'sql' ? 3 : undefined} value={value} onChange={(e) => setValue(e.target.value)} />}
          <TextField
            select
            size="small"
            label="Severity"
            helperText={severity === 'block' ? 'Run stops if this fails.' : 'Run continues; failure is logged.'}
            value={severity}
            onChange={(e) => setSeverity(e.target.value as 'warn' | 'block')}
          >
            <MenuItem value="warn">Warn — surface in report</MenuItem>
            <MenuItem value="block">Block — fails the run</MenuItem>
          </TextField>
          <TextField size="small" label="Applies to" helperText="Pipeline id, dataset id, tag, or `global`." value={scope} onChange={(e) => setScope(e.target.value)} />
          <Typography variant="caption" color="text.secondary">
            SQL we'll run (placeholder {'{{data_sql}}'} is the upstream step's output)
          </Typography>
          <Typography variant="body2" sx={{ fontFamily: 'monospace', overflowWrap: 'anywhere' }}>
            {checkSql({ check: kind, column, value })}
          </Typography>
          <FormControlLabel control={<Switch checked={raw} onChange={(e) => setRaw(e.target.checked)} />} label="Edit raw rule JSON" />
          {raw ? (
            <TextField label="Rule JSON" multiline rows={6} helperText="Overrides the wizard inputs above." value={rawText} onChange={(e) => setRawText(e.target.value)} slotProps={{ htmlInput: { spellCheck: false, style: { fontFamily: 'monospace' } } }} />
          ) : (
            <Chip size="small" label={`Saving: ${built.length} bytes`} sx={{ alignSelf: 'flex-start' }} />
          )}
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
