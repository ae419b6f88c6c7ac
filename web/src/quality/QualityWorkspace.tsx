// The Quality workspace: one of the rules board, the rule editor and the
// gate-report browser, the suggestions dialog over the board, and the
// ambient Ask bar whose text starts a new rule's draft.
import { useCallback, useState } from 'react';
import { Alert, Box } from '@mui/material';
import { AmbientAskBar, type AskChip } from '../components/AmbientAskBar';
import { GateReports } from './GateReports';
import { RuleEditor } from './RuleEditor';
import { RulesBoard } from './RulesBoard';
import { ruleCountChip } from './ruleLogic';
import { SuggestionsDialog } from './SuggestionsDialog';
import { useQualityWorkspace } from './useQualityWorkspace';

type Screen = { kind: 'board' } | { kind: 'editor'; ruleId: string | null; prompt?: string; nonce: number } | { kind: 'reports'; runId: string | null };

export function QualityWorkspace() {
  const ws = useQualityWorkspace();
  const [screen, setScreen] = useState<Screen>({ kind: 'board' });
  const [suggestions, setSuggestions] = useState(false);
  const [editedName, setEditedName] = useState('');
  const toBoard = useCallback(() => setScreen({ kind: 'board' }), []);
  const openEditor = (ruleId: string | null, prompt?: string) => setScreen({ kind: 'editor', ruleId, prompt, nonce: Date.now() });

  const chips: AskChip[] = [{ label: ruleCountChip(ws.rules.length), hint: 'catalog' }];
  if (screen.kind === 'editor') chips.push({ label: editedName.trim() || 'New rule', hint: 'editing' });
  const editing = screen.kind === 'editor' ? (ws.rules.find((r) => r.rule_id === screen.ruleId) ?? null) : null;

  return (
    <Box aria-label="Quality workspace" role="region" data-testid="quality-workspace" data-screen={screen.kind}>
      {ws.error && (
        <Alert
          severity="error"
          sx={{ mx: 3, mt: 2 }}
          data-testid="quality-error"
          onClose={() => {
            ws.setError(null);
            void ws.load();
          }}
        >
          {ws.error}
        </Alert>
      )}
      {screen.kind === 'board' && (
        <RulesBoard
          rules={ws.rules}
          stats={ws.stats}
          checkers={ws.checkers}
          loading={ws.loading}
          onRefresh={() => void ws.load()}
          onReports={() => setScreen({ kind: 'reports', runId: ws.runs[0]?.run_id ?? null })}
          onSuggestions={() => setSuggestions(true)}
          onNew={() => openEditor(null)}
          onOpen={(id) => openEditor(id)}
          onDelete={(rule) => {
            if (window.confirm(`Delete rule "${rule.name}"? This cannot be undone.`)) void ws.deleteRule(rule.rule_id);
          }}
        />
      )}
      {screen.kind === 'editor' && (
        <RuleEditor
          key={`${screen.ruleId ?? 'new'}:${screen.nonce}`}
          rule={editing}
          initialPrompt={screen.prompt}
          onBack={toBoard}
          onSaved={ws.reloadRules}
          onError={ws.setError}
          onNameChange={setEditedName}
        />
      )}
      {screen.kind === 'reports' && (
        <GateReports
          runs={ws.runs}
          reports={ws.reports}
          rules={ws.rules}
          selectedId={screen.runId}
          onSelect={(runId) => setScreen({ kind: 'reports', runId })}
          onLoadReports={ws.loadRunReports}
          onBack={toBoard}
          onRefresh={() => void ws.load()}
        />
      )}
      <SuggestionsDialog open={suggestions} onClose={() => setSuggestions(false)} onAccepted={() => void ws.load()} />
      <AmbientAskBar stage="quality" chips={chips} onSubmit={(text) => openEditor(null, text)} />
    </Box>
  );
}
