// The LLM provider form, in the settings dialog's "AI" tab and in the
// settings view. It edits a local copy: nothing reaches the core before Save
// or Test Connection. A typed API key lives only in this form's state and
// goes only to the core; once stored, the core's mask stands in for it (and,
// sent back, means "keep the stored key").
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
import {
  budgetLine,
  CLOUD_PROVIDERS,
  hardLimitText,
  LOCAL_UNAVAILABLE_CAPTION,
  numberField,
  OLLAMA_DEFAULT_URL,
  providerOptions,
  usageLines,
  type BudgetStatus,
  type FormVariant,
  type LlmConfig,
  type UsageStats,
} from './llmSettingsLogic';
import { useLlmSettings, type LlmSettingsHandle } from './useLlmSettings';

export type { LlmSettingsHandle } from './useLlmSettings';

const PERIODS = [
  { value: 'today', label: 'Today' },
  { value: 'week', label: 'Last 7 days' },
  { value: 'month', label: 'Last 30 days' },
];

type Edit = (fields: Partial<LlmConfig>) => void;

export function LlmSettingsForm(props: {
  variant: FormVariant;
  /** The dialog reloads on every opening; the view loads once. */
  open?: boolean;
  /** The dialog's footer drives Save and Test through this. */
  onHandle?: (handle: LlmSettingsHandle) => void;
}) {
  const { variant } = props;
  const s = useLlmSettings(variant, props.open ?? true, props.onHandle);
  const dialog = variant === 'dialog';
  const { message } = s;

  return (
    <Box data-testid={`llm-settings-${variant}`} sx={{ display: 'flex', flexDirection: 'column', gap: 1.5, minWidth: 0 }}>
      {dialog && <Typography variant="body2">Configure your connection to a Large Language Model (local or cloud).</Typography>}
      <ProviderFields variant={variant} config={s.config} models={s.models} edit={s.edit} />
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
      <BudgetControls variant={variant} config={s.config} budget={s.budget} edit={s.edit} />
      <UsageSection variant={variant} usage={s.usage} period={s.period} onPeriod={s.choosePeriod} />
      {!dialog && (
        <Box sx={{ display: 'flex', gap: 1 }}>
          <Button variant="outlined" disabled={s.testing} onClick={() => void s.test()}>
            {s.testing ? 'Testing…' : 'Test Connection'}
          </Button>
          <Button variant="contained" onClick={() => void s.save()}>
            Save
          </Button>
        </Box>
      )}
    </Box>
  );
}

function ProviderFields({ variant, config, models, edit }: { variant: FormVariant; config: LlmConfig; models: string[]; edit: Edit }) {
  const dialog = variant === 'dialog';
  const isLocal = config.provider === 'local_embedded';
  return (
    <>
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
      <ConnectionFields variant={variant} config={config} edit={edit} />
    </>
  );
}

/** Where the provider lives and how to reach it: URL, model path or API key. */
function ConnectionFields({ variant, config, edit }: { variant: FormVariant; config: LlmConfig; edit: Edit }) {
  const dialog = variant === 'dialog';
  const isLocal = config.provider === 'local_embedded';
  return (
    <>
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
    </>
  );
}

function BudgetControls({ variant, config, budget, edit }: { variant: FormVariant; config: LlmConfig; budget: BudgetStatus | null; edit: Edit }) {
  const dialog = variant === 'dialog';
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
    <>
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
    </>
  );
}

function UsageSection({ variant, usage, period, onPeriod }: { variant: FormVariant; usage: UsageStats | null; period: string; onPeriod(p: string): void }) {
  const dialog = variant === 'dialog';
  return (
    <>
      <Box sx={{ display: 'flex', alignItems: 'center', gap: 1 }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          {dialog ? 'LLM Usage & Cost' : 'Usage & Cost'}
        </Typography>
        <FormControl size="small" sx={{ minWidth: 150 }}>
          <InputLabel id={`llm-period-${variant}`}>Period</InputLabel>
          <Select labelId={`llm-period-${variant}`} label="Period" value={period} onChange={(e) => onPeriod(String(e.target.value))}>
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
    </>
  );
}
