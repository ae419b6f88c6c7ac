// The cards under the Ask result's chart: the SQL that ran (with the query it
// repaired) and the forecast model's figures.
import { Box, Button, Chip, Typography } from '@mui/material';
import { forecastQuality } from './askViewLogic';
import type { AskResult, ForecastDiagnostics } from './askResult';

const fixed = (n: unknown, digits: number) => (typeof n === 'number' && Number.isFinite(n) ? n.toFixed(digits) : '—');

export function SqlCard(props: { sql: string; repair: AskResult['repair']; lintNote: AskResult['lintNote'] }) {
  const { sql, repair, lintNote } = props;
  return (
    <Box data-testid="ask-sql" sx={{ border: 1, borderColor: repair ? 'warning.main' : 'divider', borderRadius: 1.5, p: 1 }}>
      {repair && (
        <Box data-testid="ask-repair" sx={{ mb: 1 }}>
          <Typography variant="caption" sx={{ display: 'block', color: 'warning.main', fontWeight: 600 }}>
            Repaired query: the first one failed to run ({repair.error.length > 200 ? `${repair.error.slice(0, 200)}…` : repair.error})
          </Typography>
          <Box component="pre" sx={{ m: 0, mb: 0.5, fontSize: 12, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontFamily: 'monospace', color: 'text.secondary', textDecoration: 'line-through' }}>
            {repair.failedSql}
          </Box>
          <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary' }}>
            The repair that ran:
          </Typography>
        </Box>
      )}
      <Box component="pre" sx={{ m: 0, fontSize: 12, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontFamily: 'monospace' }}>
        {sql}
      </Box>
      {lintNote && (
        <Typography variant="caption" data-testid="ask-lint-note" sx={{ display: 'block', mt: 0.5, color: 'warning.main' }}>
          Note: {lintNote}
        </Typography>
      )}
    </Box>
  );
}

export function ForecastCard(props: { forecast: ForecastDiagnostics; onSaveForecast(): void }) {
  const { forecast } = props;
  const mape = forecast.mape;
  return (
    <Box data-testid="forecast-card" sx={{ border: 1, borderColor: 'divider', borderRadius: 1.5, p: 1.5 }}>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap', mb: 1 }}>
        <Typography variant="subtitle1" sx={{ fontWeight: 700 }}>
          Forecast model
        </Typography>
        {forecast.model && <Chip size="small" label={forecast.model} />}
        <Chip size="small" color="primary" label={forecastQuality(mape)} />
        {forecast.fallback_used && <Chip size="small" color="warning" label="Fallback model" />}
      </Box>
      <Box sx={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(110px, 1fr))', gap: 1 }}>
        {[
          ['RMSE', fixed(forecast.rmse, 2)],
          ['MAE', fixed(forecast.mae, 2)],
          // The core's MAPE is a percentage already (a 3 % error arrives as 3).
          ['MAPE', typeof mape === 'number' ? `${mape.toFixed(1)}%` : '—'],
          ['Confidence', typeof forecast.confidence_level === 'number' ? `${(forecast.confidence_level * 100).toFixed(0)}%` : '—'],
          ['Observations', String(forecast.observations ?? '—')],
          ['Horizon', `${forecast.horizon ?? '—'} periods`],
        ].map(([label, value]) => (
          <Box key={label} sx={{ border: 1, borderColor: 'divider', borderRadius: 1, p: 1 }}>
            <Typography variant="caption" sx={{ color: 'text.secondary' }}>
              {label}
            </Typography>
            <Typography variant="body2" sx={{ fontWeight: 600 }}>
              {value}
            </Typography>
          </Box>
        ))}
      </Box>
      {(forecast.notes ?? []).map((n, i) => (
        <Typography key={i} variant="body2" sx={{ mt: 0.5 }}>
          {n}
        </Typography>
      ))}
      <Button size="small" variant="outlined" sx={{ mt: 1 }} onClick={props.onSaveForecast}>
        Save as scheduled pipeline
      </Button>
    </Box>
  );
}
