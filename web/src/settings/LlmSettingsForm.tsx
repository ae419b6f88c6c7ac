// The LLM provider form, in the settings dialog's "AI" tab and in the
// settings view. It edits a local copy: nothing reaches the core before Save
// or Test Connection. A typed API key lives only in this form's state and
// goes only to the core; once stored, the core's mask stands in for it (and,
// sent back, means "keep the stored key").
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import {
  Alert,
  Box,
  Button,
  FormControl,
  FormControlLabel,
  InputLabel,
  MenuItem,
  Select,
  Switch,
  TextField,
  Typography,
} from '@mui/material';
import { invoke, isShell } from '../lib/bridge';
import {
  budgetLine,
  CLOUD_PROVIDERS,
  configFromAnswer,
  DEFAULT_LLM_CONFIG,
  hardLimitText,
  LOCAL_UNAVAILABLE_CAPTION,
  modelAfterList,
  ModelFetcher,
  numberField,
  OLLAMA_DEFAULT_URL,
  providerOptions,
  saveConfig,
  testConnection,
  usageLines,
  type BudgetStatus,
  type FormMessage,
  type FormVariant,
  type LlmConfig,
  type UsageStats,
} from './llmSettingsLogic';

type Message = FormMessage | null;

const PERIODS = [
  { value: 'today', label: 'Today' },
  { value: 'week', label: 'Last 7 days' },
  { value: 'month', label: 'Last 30 days' },
];

export interface LlmSettingsHandle {
  save(): Promise<boolean>;
  test(): Promise<void>;
  testing: boolean;
}

export function LlmSettingsForm(props: {
  variant: FormVariant;
  /** The dialog reloads on every opening; the view loads once. */
  open?: boolean;
  /** The dialog's footer drives Save and Test through this. */
  onHandle?: (handle: LlmSettingsHandle) => void;
}) {
  const { variant } = props;
  const open = props.open ?? true;
  const [config, setConfig] = useState<LlmConfig>(DEFAULT_LLM_CONFIG);
  const [models, setModels] = useState<string[]>([]);
  const [message, setMessage] = useState<Message>(null);
  const [budget, setBudget] = useState<BudgetStatus | null>(null);
  const [usage, setUsage] = useState<UsageStats | null>(null);
  const [period, setPeriod] = useState('week');
  const [testing, setTesting] = useState(false);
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

  const loadBudget = useCallback(() => {
    invoke<BudgetStatus>('get_llm_budget_status', {}).then(setBudget, (e) => console.warn('Failed to load budget status', e));
  }, []);
  const loadUsage = useCallback((p: string) => {
    invoke<UsageStats>('get_token_usage_stats', { period: p }).then(setUsage, (e) => console.warn('Failed to load usage stats', e));
  }, []);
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

  const edit = (fields: Partial<LlmConfig>) => {
    const next = { ...configRef.current, ...fields };
    configRef.current = next;
    setConfig(next);
    if ('provider' in fields || 'base_url' in fields || 'api_key' in fields) fetcher.request(next);
  };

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
  }, [loadBudget, loadConfig, variant]);

  const test = useCallback(async () => {
    setMessage(null);
    setTesting(true);
    const result = await testConnection((...call) => invoke(...call), configRef.current);
    setMessage(result);
    setTesting(false);
    loadBudget();
    if (result.kind === 'success') void loadConfig(false);
  }, [loadBudget, loadConfig]);

  const onHandle = props.onHandle;
  useEffect(() => onHandle?.({ save, test, testing }), [onHandle, save, test, testing]);

  const dialog = variant === 'dialog';
  const isLocal = config.provider === 'local_embedded';
  const numberInput = (label: string, field: keyof LlmConfig & string, step?: number) => (
    <TextField
      label={label}
      type="number"
      size="small"
      value={String(config[field] ?? '')}
      slotProps={{ htmlInput: { step } }}
      onChange={(e) => edit({ [field]: numberField(e.target.value, field === 'budget_alert_threshold' ? 'budget_alert_threshold' : 'other') })}
    />
  );

  return (
    <Box data-testid={`llm-settings-${variant}`} sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, minWidth: 0 }}>
      {dialog && <Typography variant="body2">Configure your connection to a Large Language Model (local or cloud).</Typography>}
      <FormControl size="small" fullWidth>
        <InputLabel id={`llm-provider-${variant}`}>Provider</InputLabel>
        <Select labelId={`llm-provider-${variant}`} label="Provider" value={config.provider} onChange={(e) => edit({ provider: String(e.target.value) })}>
          {providerOptions(variant).map((p) => (
            <MenuItem key={p.value} value={p.value}>
              {p.label}
            </MenuItem>
          ))}
        </Select>
      </FormControl>
      {isLocal && (
        <Typography variant="caption" sx={{ color: 'warning.main' }} data-testid="local-unavailable">
          {LOCAL_UNAVAILABLE_CAPTION}
        </Typography>
      )}
      <FormControl size="small" fullWidth>
        <InputLabel id={`llm-model-${variant}`}>{dialog ? 'Model Name' : 'Model'}</InputLabel>
        <Select
          labelId={`llm-model-${variant}`}
          label={dialog ? 'Model Name' : 'Model'}
          value={models.includes(config.model) ? config.model : ''}
          onChange={(e) => edit({ model: String(e.target.value) })}
        >
          {models.map((m) => (
            <MenuItem key={m} value={m}>
              {m}
            </MenuItem>
          ))}
        </Select>
      </FormControl>
      {config.provider === 'ollama' && (
        <TextField label="Base URL" size="small" placeholder={OLLAMA_DEFAULT_URL} value={config.base_url} onChange={(e) => edit({ base_url: e.target.value })} />
      )}
      {isLocal && (
        <TextField
          label={dialog ? 'Model Directory / URL' : 'Model Path / URL'}
          size="small"
          placeholder="/Users/me/models/llama3.gguf"
          value={config.base_url}
          onChange={(e) => edit({ base_url: e.target.value })}
        />
      )}
      {CLOUD_PROVIDERS.has(config.provider) && (
        <TextField
          label="API Key"
          type="password"
          size="small"
          autoComplete="off"
          placeholder="Enter your API key"
          value={config.api_key}
          onChange={(e) => edit({ api_key: e.target.value })}
          slotProps={{ htmlInput: { 'data-testid': 'llm-api-key', spellCheck: false } }}
        />
      )}
      {CLOUD_PROVIDERS.has(config.provider) && (
        <FormControlLabel
          control={<Switch checked={config.enable_model_routing === true} onChange={(e) => edit({ enable_model_routing: e.target.checked })} />}
          label="Let Korvudb pick a model for each call (otherwise the model above answers every call)"
        />
      )}
      {dialog && isLocal && (
        <Box>
          <Button variant="outlined" size="small" disabled>
            Download Quantized Model
          </Button>
          <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary' }}>
            {LOCAL_UNAVAILABLE_CAPTION}
          </Typography>
        </Box>
      )}
      {dialog && (
        <Alert severity="info">
          Advanced ARIMA/ML forecasting lane is feature-gated. Enable with environment variable `KORVUDB_ADVANCED_ML=1` before launching the app.
        </Alert>
      )}
      {message && (
        <Alert severity={message.kind} data-testid="llm-settings-message" sx={{ overflowWrap: 'anywhere' }}>
          {message.text}
        </Alert>
      )}
      <Typography variant="subtitle2">Budget Controls</Typography>
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 1.5 }}>
        {numberInput('Daily Budget (USD)', 'daily_budget_usd', 0.5)}
        {numberInput(dialog ? 'Alert Threshold (0.1-1.0)' : 'Alert Threshold (0–1)', 'budget_alert_threshold', 0.05)}
        {numberInput('Per-query Max Tokens', 'per_query_max_tokens', 100)}
        {numberInput('Per-session Max Calls', 'per_session_max_calls', 1)}
      </Box>
      <FormControlLabel
        control={<Switch checked={config.enforce_budget_hard_limit === true} onChange={(e) => edit({ enforce_budget_hard_limit: e.target.checked })} />}
        label={dialog ? 'Enable hard budget caps' : 'Hard budget cap'}
      />
      {budget && (
        <Typography variant="body2" data-testid="llm-budget-line">
          {budgetLine(budget, variant)}
        </Typography>
      )}
      {budget?.hard_limit_reached && <Alert severity="warning">{hardLimitText(variant)}</Alert>}
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          {dialog ? 'LLM Usage & Cost' : 'Usage & Cost'}
        </Typography>
        <FormControl size="small" sx={{ minWidth: 150 }}>
          <InputLabel id={`llm-period-${variant}`}>Period</InputLabel>
          <Select
            labelId={`llm-period-${variant}`}
            label="Period"
            value={period}
            onChange={(e) => {
              setPeriod(String(e.target.value));
              loadUsage(String(e.target.value));
            }}
          >
            {PERIODS.map((p) => (
              <MenuItem key={p.value} value={p.value}>
                {p.label}
              </MenuItem>
            ))}
          </Select>
        </FormControl>
      </Box>
      {usage && (
        <Box data-testid="llm-usage-lines">
          {usageLines(usage, variant).map((l, i) => (
            <Typography key={i} variant="body2" sx={{ overflowWrap: 'anywhere' }}>
              {l}
            </Typography>
          ))}
        </Box>
      )}
      {!dialog && (
        <Box sx={{ display: 'flex', gap: 1 }}>
          <Button variant="outlined" disabled={testing} onClick={() => void test()}>
            {testing ? 'Testing…' : 'Test Connection'}
          </Button>
          <Button variant="contained" onClick={() => void save()}>
            Save
          </Button>
        </Box>
      )}
    </Box>
  );
}
