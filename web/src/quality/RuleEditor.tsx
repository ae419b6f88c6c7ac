// The rule editor: name, id, severity, bound contract, scope, expectations,
// the AI draft and the raw document.
import { useState } from 'react';
import { Alert, Box, Button, IconButton, MenuItem, TextField, Typography } from '@mui/material';
import { ArrowLeft, X } from 'lucide-react';
import { changeKind, EXPECTATION_KINDS, fieldText, kindInfo, newExpectationId, setField, SEVERITIES, type Expectation, type ExpectationField, type RuleDocument } from './ruleLogic';
import { useRuleEditor, type RuleEditorProps, type RuleEditorState } from './useRuleEditor';

const FIELD_INPUT: Record<ExpectationField, { label: string; placeholder: string; number?: boolean; wide?: boolean; rows?: number }> = {
  column: { label: 'Column', placeholder: 'column_name' },
  min: { label: 'Min', placeholder: '0', number: true },
  max: { label: 'Max', placeholder: '100', number: true },
  pattern: { label: 'Pattern', placeholder: '^.+@.+\\..+$', wide: true },
  values: { label: 'Accepted values (comma-separated)', placeholder: 'new, active, cancelled', wide: true },
  max_age_hours: { label: 'Max age (hours)', placeholder: '24', number: true },
  sql: { label: 'SQL (fails if rows returned)', placeholder: 'SELECT 1 FROM orders WHERE total IS NULL', wide: true, rows: 3 },
};

export function RuleEditor(props: RuleEditorProps) {
  const { rule } = props;
  const s = useRuleEditor(props);
  return (
    <Box sx={{ p: 3, maxWidth: 1100 }} data-testid="rule-editor">
      <EditorHeader isEdit={!!rule} s={s} onBack={props.onBack} />

      {s.problem && (
        <Alert severity="error" sx={{ mb: 2 }} data-testid="editor-error">
          {s.problem}
        </Alert>
      )}

      {!rule && <DraftBox s={s} />}

      {s.warnings.length > 0 && (
        <Alert severity="warning" sx={{ mb: 2 }} onClose={() => s.setWarnings([])} data-testid="draft-warnings">
          {s.warnings.map((w, i) => (
            <div key={i}>{w}</div>
          ))}
        </Alert>
      )}

      <RuleFields s={s} />
      <ExpectationsList s={s} />
      {s.raw && <RawJson doc={s.doc} onClose={() => s.setRaw(false)} />}
    </Box>
  );
}

function EditorHeader({ isEdit, s, onBack }: { isEdit: boolean; s: RuleEditorState; onBack(): void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1.5, flexWrap: 'wrap', mb: 2 }}>
      <IconButton aria-label="Back to rules" onClick={onBack}>
        <ArrowLeft size={18} />
      </IconButton>
      <Box sx={{ flex: '1 1 320px', minWidth: 0 }}>
        <Typography variant="h2" component="h1">
          {isEdit ? 'Edit rule' : 'Draft a new rule'}
        </Typography>
        <Typography sx={{ color: 'text.secondary' }}>Start with AI, or author the expectations directly. Save attaches the rule to its scope.</Typography>
      </Box>
      <Button variant="text" onClick={() => s.setRaw((r) => !r)}>
        {s.raw ? 'Hide raw JSON' : 'Show raw JSON'}
      </Button>
      <Button variant="contained" disabled={s.saving} onClick={() => void s.save()}>
        {s.saving ? 'Saving…' : 'Save rule'}
      </Button>
    </Box>
  );
}

function DraftBox({ s }: { s: RuleEditorState }) {
  return (
    <Box sx={{ mb: 2, p: 2, border: 1, borderColor: 'divider', borderRadius: 2 }}>
      <Typography variant="caption" sx={{ fontWeight: 600, display: 'block', mb: 1 }}>
        Draft with AI
      </Typography>
      <Box sx={{ display: 'flex', gap: 1 }}>
        <TextField
          size="small"
          fullWidth
          value={s.prompt}
          placeholder="e.g. orders.total must be between 0 and 1,000,000"
          slotProps={{ htmlInput: { 'aria-label': 'Draft with AI' } }}
          onChange={(e) => s.setPrompt(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void s.draft();
            }
          }}
        />
        <Button variant="outlined" disabled={s.drafting || !s.prompt.trim()} onClick={() => void s.draft()} sx={{ flexShrink: 0 }}>
          {s.drafting ? 'Drafting…' : 'Draft'}
        </Button>
      </Box>
    </Box>
  );
}

function RuleFields({ s }: { s: RuleEditorState }) {
  return (
    <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: { xs: '1fr', md: 'repeat(3, 1fr)' }, mb: 2 }}>
      <TextField size="small" label="Name" value={s.name} placeholder="Orders must have non-null totals" onChange={(e) => s.setName(e.target.value)} />
      <TextField size="small" label="Rule id" value={s.shownId} placeholder="orders_totals_not_null" onChange={(e) => s.typeId(e.target.value)} />
      <TextField select size="small" label="Severity" value={s.severity} onChange={(e) => s.setSeverity(e.target.value)}>
        {SEVERITIES.map((v) => (
          <MenuItem key={v.value} value={v.value}>
            {v.label} — {v.blurb}
          </MenuItem>
        ))}
      </TextField>
      <TextField
        select
        size="small"
        label="Bound semantic contract"
        value={s.bound}
        onChange={(e) => s.setBound(e.target.value)}
        helperText={s.contracts.length === 0 ? 'No semantic contracts yet — create one in the Contracts workspace.' : undefined}
        slotProps={{ select: { displayEmpty: true }, inputLabel: { shrink: true } }}
      >
        <MenuItem value="">— None —</MenuItem>
        {s.contracts.map((c) => (
          <MenuItem key={c.id} value={c.id}>
            {c.name} · v{c.version} · {c.dataset_id}
          </MenuItem>
        ))}
      </TextField>
      <TextField
        size="small"
        label="Scope (pipeline id, dataset, tag, or 'global')"
        value={s.doc.scope}
        placeholder="global"
        onChange={(e) => s.setDoc((d) => ({ ...d, scope: e.target.value || 'global' }))}
        sx={{ gridColumn: { md: 'span 2' } }}
      />
    </Box>
  );
}

function ExpectationsList({ s }: { s: RuleEditorState }) {
  const { doc, setDoc } = s;
  return (
    <>
      <Box sx={{ display: 'flex', alignItems: 'center', mb: 1 }}>
        <Typography variant="h3" sx={{ flex: 1 }}>
          Expectations
        </Typography>
        <Button onClick={() => setDoc((d) => ({ ...d, expectations: [...d.expectations, { id: newExpectationId(), expectation: 'not_null' }] }))}>Add expectation</Button>
      </Box>
      {doc.expectations.length === 0 ? (
        <Box sx={{ p: 3, border: 1, borderStyle: 'dashed', borderColor: 'divider', borderRadius: 2, textAlign: 'center' }}>
          <Typography sx={{ fontWeight: 600 }}>No expectations yet</Typography>
          <Typography sx={{ color: 'text.secondary' }}>Draft one with AI at the top, or add manually.</Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'flex', flexDirection: 'column', gap: 1.5 }}>
          {doc.expectations.map((e, i) => (
            <ExpectationCard
              key={e.id}
              expectation={e}
              onChange={(x) => s.setExpectation(i, x)}
              onRemove={() => setDoc((d) => ({ ...d, expectations: d.expectations.filter((_, j) => j !== i) }))}
            />
          ))}
        </Box>
      )}
    </>
  );
}

function RawJson({ doc, onClose }: { doc: RuleDocument; onClose(): void }) {
  return (
    <Box sx={{ mt: 2, border: 1, borderColor: 'divider', borderRadius: 2, p: 1.5 }} data-testid="raw-json">
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, mb: 1 }}>
        <Typography variant="caption" sx={{ fontFamily: 'monospace', flex: 1 }}>
          dq_rule_v1
        </Typography>
        <Button size="small" onClick={() => void navigator.clipboard?.writeText(JSON.stringify(doc, null, 2)).catch(() => {})}>
          Copy
        </Button>
        <IconButton size="small" aria-label="Close raw JSON" onClick={onClose}>
          <X size={14} />
        </IconButton>
      </Box>
      <Box component="pre" sx={{ m: 0, fontSize: 12, overflow: 'auto', maxHeight: 360 }}>
        {JSON.stringify(doc, null, 2)}
      </Box>
    </Box>
  );
}

function ExpectationCard(props: { expectation: Expectation; onChange(e: Expectation): void; onRemove(): void }) {
  const e = props.expectation;
  const info = kindInfo(e.expectation);
  return (
    <Box sx={{ p: 2, border: 1, borderColor: 'divider', borderRadius: 2 }} data-testid="expectation" data-kind={e.expectation}>
      <Box sx={{ display: 'flex', gap: 1.5, alignItems: 'center', flexWrap: 'wrap', mb: 1 }}>
        <TextField select size="small" label="Kind" value={info ? e.expectation : ''} onChange={(ev) => props.onChange(changeKind(e, ev.target.value))} sx={{ minWidth: 200 }}>
          {EXPECTATION_KINDS.map((k) => (
            <MenuItem key={k.kind} value={k.kind}>
              {k.label}
            </MenuItem>
          ))}
        </TextField>
        <Typography variant="body2" sx={{ color: 'text.secondary', flex: 1, minWidth: 160 }}>
          {info?.blurb ?? e.expectation}
        </Typography>
        <Button size="small" color="error" onClick={props.onRemove}>
          Remove expectation
        </Button>
      </Box>
      <Box sx={{ display: 'grid', gap: 1.5, gridTemplateColumns: { xs: '1fr', sm: 'repeat(3, 1fr)' } }}>
        {(info?.fields ?? []).map((f) => (
          <FieldInput key={f} field={f} expectation={e} onChange={props.onChange} />
        ))}
      </Box>
    </Box>
  );
}

// Number and list fields keep what is typed while focused, so "1." or "a, " is
// not rewritten under the cursor; the document holds the parsed value.
function FieldInput(props: { field: ExpectationField; expectation: Expectation; onChange(e: Expectation): void }) {
  const { field, expectation } = props;
  const cfg = FIELD_INPUT[field];
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <TextField
      size="small"
      label={cfg.label}
      placeholder={cfg.placeholder}
      value={typed ?? fieldText(expectation, field)}
      multiline={!!cfg.rows}
      minRows={cfg.rows}
      slotProps={{ htmlInput: cfg.number ? { inputMode: 'decimal' } : {} }}
      onChange={(ev) => {
        setTyped(ev.target.value);
        props.onChange(setField(expectation, field, ev.target.value));
      }}
      onBlur={() => setTyped(null)}
      sx={cfg.wide ? { gridColumn: '1 / -1' } : undefined}
    />
  );
}
