// The LLM form's state: a local copy of the config, the model list that
// follows the provider, budget and usage figures, and Save / Test Connection.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { invoke, isShell } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import {
  configFromAnswer,
  DEFAULT_LLM_CONFIG,
  modelAfterList,
  ModelFetcher,
  saveConfig,
  testConnection,
  type BudgetStatus,
  type FormMessage,
  type FormVariant,
  type LlmConfig,
  type UsageStats,
} from './llmSettingsLogic';

export interface LlmSettingsHandle {
  save(): Promise<boolean>;
  test(): Promise<void>;
  testing: boolean;
}

/** The edited config and the model list its provider offers. */
function useLlmConfig() {
  const [config, setConfig] = useState<LlmConfig>(DEFAULT_LLM_CONFIG);
  const [models, setModels] = useState<string[]>([]);
  const configRef = useRef(config);
  configRef.current = config;

  const fetcher = useMemo(
    () =>
      new ModelFetcher(
        (c) => invoke('fetch_available_models', { config: c }),
        (list) => {
          setModels(list);
          setConfig((c) => ({ ...c, model: modelAfterList(c.model, list) }));
        },
      ),
    [],
  );
  useEffect(() => () => fetcher.cancel(), [fetcher]);

  const loadConfig = useCallback(
    (fetchModels: boolean) =>
      invoke('get_llm_config', {}).then(
        (answer) => {
          const c = configFromAnswer(answer);
          setConfig(c);
          if (fetchModels) fetcher.request(c, 0);
        },
        (e) => console.warn('Failed to load config', e),
      ),
    [fetcher],
  );

  const edit = (fields: Partial<LlmConfig>) => {
    const next = { ...configRef.current, ...fields };
    configRef.current = next;
    setConfig(next);
    if ('provider' in fields || 'base_url' in fields || 'api_key' in fields) fetcher.request(next);
  };

  return { config, models, configRef, fetcher, loadConfig, edit };
}

export function useLlmSettings(variant: FormVariant, open: boolean, onHandle?: (handle: LlmSettingsHandle) => void) {
  const { config, models, configRef, fetcher, loadConfig, edit } = useLlmConfig();
  const [message, setMessage] = useState<FormMessage | null>(null);
  const [budget, setBudget] = useState<BudgetStatus | null>(null);
  const [usage, setUsage] = useState<UsageStats | null>(null);
  const [period, setPeriod] = useState('week');
  const testCall = useCommand<FormMessage>();
  const testing = testCall.pending;
  const trackTest = testCall.track;

  const loadBudget = useCallback(() => {
    invoke<BudgetStatus>('get_llm_budget_status', {}).then(setBudget, (e) => console.warn('Failed to load budget status', e));
  }, []);
  const loadUsage = useCallback((p: string) => {
    invoke<UsageStats>('get_token_usage_stats', { period: p }).then(setUsage, (e) => console.warn('Failed to load usage stats', e));
  }, []);

  useEffect(() => {
    if (!open || !isShell()) return;
    setMessage(null);
    setPeriod('week');
    void loadConfig(true);
    loadUsage('week');
    loadBudget();
    if (variant === 'dialog') return () => fetcher.cancel();
    return undefined;
  }, [open, variant, loadConfig, loadUsage, loadBudget, fetcher]);

  const save = useCallback(async (): Promise<boolean> => {
    const failed = await saveConfig((...call) => invoke(...call), configRef.current);
    if (failed) {
      setMessage(failed);
      return false;
    }
    loadBudget();
    if (variant === 'view') {
      setMessage({ kind: 'success', text: 'Configuration saved.' });
      // The typed key gives way to the core's mask.
      void loadConfig(false);
    }
    return true;
  }, [loadBudget, loadConfig, variant, configRef]);

  const test = useCallback(async () => {
    setMessage(null);
    const result = await trackTest(() => testConnection((...call) => invoke(...call), configRef.current));
    if (!result) return;
    setMessage(result);
    loadBudget();
    if (result.kind === 'success') void loadConfig(false);
  }, [loadBudget, loadConfig, trackTest, configRef]);

  useEffect(() => onHandle?.({ save, test, testing }), [onHandle, save, test, testing]);

  const choosePeriod = (p: string) => {
    setPeriod(p);
    loadUsage(p);
  };

  return { config, models, edit, message, budget, usage, period, choosePeriod, testing, save, test };
}
