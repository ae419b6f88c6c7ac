// The rule editor's state: the document being edited, its bound contract, the
// AI draft, and saving the lot.
import { useEffect, useRef, useState } from 'react';
import { errorText, invoke, invokeQuiet } from '../lib/bridge';
import type { SemanticContract } from '../contracts/contractLogic';
import { applyDraft, bindingCalls, draftRequest, newRuleDocument, readRuleDocument, ruleIdFromName, type DqRule, type Expectation, type RuleDocument } from './ruleLogic';
import { ruleJsonForCore } from './ruleStoreText';

export interface RuleEditorProps {
  rule: DqRule | null;
  initialPrompt?: string;
  onBack(): void;
  onSaved(): Promise<void>;
  onError(text: string): void;
  onNameChange(name: string): void;
}

/** The semantic contracts to choose from and the one the rule is bound to (as loaded, and as picked). */
function useRuleBinding(rule: DqRule | null) {
  const [contracts, setContracts] = useState<SemanticContract[]>([]);
  const [bound, setBound] = useState('');
  const remembered = useRef('');
  useEffect(() => {
    let live = true;
    void invokeQuiet<SemanticContract[]>('semantic_contract_list', { datasetId: null, limit: 500 }).then((c) => live && setContracts(Array.isArray(c) ? c : []));
    if (rule)
      void invokeQuiet<{ contract_id?: string } | null>('semantic_contract_get_binding_for_rule', { ruleId: rule.rule_id }).then((b) => {
        if (!live) return;
        const id = b?.contract_id ?? '';
        remembered.current = id;
        setBound(id);
      });
    return () => {
      live = false;
    };
  }, [rule]);
  return { contracts, bound, setBound, remembered };
}

type Fields = ReturnType<typeof useRuleFields>;

function useRuleFields(rule: DqRule | null) {
  const [doc, setDoc] = useState<RuleDocument>(() => (rule ? readRuleDocument(rule.rule_json) : newRuleDocument()));
  const [name, setName] = useState(rule?.name ?? '');
  const [ruleId, setRuleId] = useState(rule?.rule_id ?? '');
  const [idTyped, setIdTyped] = useState(!!rule);
  const [severity, setSeverity] = useState(rule?.severity || 'warn');
  const shownId = idTyped ? ruleId : name.trim() ? ruleIdFromName(name) : '';
  const setExpectation = (i: number, e: Expectation) => setDoc((d) => ({ ...d, expectations: d.expectations.map((x, j) => (j === i ? e : x)) }));
  const typeId = (id: string) => {
    setIdTyped(true);
    setRuleId(id);
  };
  return { doc, setDoc, name, setName, ruleId, idTyped, typeId, shownId, severity, setSeverity, setExpectation };
}

/** The "Draft with AI" box: a sentence in, a rule document (and its warnings) out. */
function useRuleDraft(initialPrompt: string | undefined, f: Fields) {
  const [prompt, setPrompt] = useState(initialPrompt ?? '');
  const [drafting, setDrafting] = useState(false);
  const [warnings, setWarnings] = useState<string[]>([]);
  const draft = async () => {
    const intent = prompt.trim();
    if (!intent || drafting) return;
    setDrafting(true);
    try {
      const next = applyDraft(await invoke('draft_dq_rule_from_nl', draftRequest(intent, f.doc.scope)), { doc: f.doc, name: f.name, severity: f.severity });
      if (next) {
        f.setDoc(next.doc);
        f.setName(next.name);
        f.setSeverity(next.severity);
        setWarnings(next.warnings);
        setPrompt('');
      }
    } catch {
      // a failed draft leaves the editor as it was
    } finally {
      setDrafting(false);
    }
  };
  return { prompt, setPrompt, drafting, warnings, setWarnings, draft };
}

export function useRuleEditor(props: RuleEditorProps) {
  const { rule, onNameChange } = props;
  const f = useRuleFields(rule);
  const binding = useRuleBinding(rule);
  const ai = useRuleDraft(props.initialPrompt, f);
  const [raw, setRaw] = useState(false);
  const [saving, setSaving] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const { name, doc, severity } = f;

  useEffect(() => onNameChange(name), [name, onNameChange]);

  const save = async () => {
    setProblem(null);
    if (!name.trim()) return setProblem('Give the rule a name before saving.');
    if (doc.expectations.length === 0) return setProblem('Add at least one expectation.');
    setSaving(true);
    try {
      const id = (f.idTyped ? f.ruleId.trim() : '') || ruleIdFromName(name);
      try {
        await invoke('upsert_dq_rule', { ruleId: id, name: name.trim(), ruleJson: ruleJsonForCore(doc), severity });
      } catch (e) {
        console.error('[quality] upsert_dq_rule failed:', e);
        props.onError(errorText(e));
        setProblem('Save failed. Check the console for details.');
        return;
      }
      await props.onSaved();
      try {
        for (const call of bindingCalls(binding.remembered.current, binding.bound)) await invoke(call.command, { contractId: call.contractId, ruleId: id });
        binding.remembered.current = binding.bound;
      } catch (e) {
        setProblem(`Rule saved, but binding update failed: ${errorText(e)}`);
        return;
      }
      props.onBack();
    } catch (e) {
      setProblem(errorText(e));
    } finally {
      setSaving(false);
    }
  };

  return { ...f, ...binding, ...ai, raw, setRaw, saving, problem, save };
}

export type RuleEditorState = ReturnType<typeof useRuleEditor>;
