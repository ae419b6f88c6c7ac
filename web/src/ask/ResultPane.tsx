// The Ask view's right side: the current Ask result's chart, the panel that
// tunes it, and the forecast card.
import { useMemo, useState } from 'react';
import { Box, Typography } from '@mui/material';
import { ResultChart } from '../charts/ResultChart';
import { cellText, profileResult } from '../charts/profile';
import { allowedTypes, suggestChart } from '../charts/rules';
import { readPaletteOverride, writePaletteOverride } from './askViewLogic';
import { ChartTuner } from './ChartTuner';
import { narrateAnswer, ROWS_SHOWN } from './narrative';
import { ForecastCard, SqlCard } from './ResultCards';
import type { AskResult } from './turn';
import { useChartAxis } from './useChartAxis';

/** The first rows of the result, every column, with the count and why it was cut. */
function RowsTable(props: { result: NonNullable<AskResult['result']> }) {
  const { result } = props;
  const cut = result as { truncated?: boolean; truncation_reason?: string | null };
  const shown = result.rows.slice(0, ROWS_SHOWN);
  const total = typeof result.row_count === 'number' ? result.row_count : result.rows.length;
  return (
    <Box data-testid="ask-rows" sx={{ border: 1, borderColor: 'divider', borderRadius: 1.5, overflow: 'hidden' }}>
      <Box sx={{ overflowX: 'auto', maxHeight: 320 }}>
        <Box component="table" sx={{ borderCollapse: 'collapse', width: '100%', fontSize: 13, '& th, & td': { px: 1, py: 0.5, borderBottom: 1, borderColor: 'divider', whiteSpace: 'nowrap' } }}>
          <thead>
            <tr>
              {result.columns.map((c) => (
                <Box component="th" key={c} align="left" sx={{ fontWeight: 600, position: 'sticky', top: 0, bgcolor: 'background.paper' }}>
                  {c}
                </Box>
              ))}
            </tr>
          </thead>
          <tbody>
            {shown.map((row, i) => (
              <tr key={i}>
                {result.columns.map((c, j) => (
                  <Box component="td" key={c} align={typeof row[j] === 'number' ? 'right' : 'left'} sx={{ fontVariantNumeric: 'tabular-nums' }}>
                    {row[j] === null || row[j] === undefined ? '' : cellText(row[j])}
                  </Box>
                ))}
              </tr>
            ))}
          </tbody>
        </Box>
      </Box>
      <Typography variant="caption" data-testid="ask-rows-count" sx={{ display: 'block', px: 1, py: 0.5, color: 'text.secondary' }}>
        {shown.length < total ? `First ${shown.length} of ${total} row(s)` : `${total} row(s)`}
        {cut.truncated ? ` · cut by the core: ${cut.truncation_reason || 'row or byte cap'}` : ''}
      </Typography>
    </Box>
  );
}

function localStore(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function ResultPane(props: {
  ask: AskResult;
  themeMode: 'light' | 'dark';
  dashboardPalette: string;
  onChartType(type: string): void;
  onSaveForecast(): void;
}) {
  const { result, chartType, forecast, sql, lintNote, question, repair } = props.ask;
  // The turn's sentence was made from every row; a kept answer may hold fewer.
  const kept = props.ask.sentence;
  const sentence = useMemo(() => kept ?? narrateAnswer({ result, question, sql, repair }), [kept, result, question, sql, repair]);
  const [tuneOpen, setTuneOpen] = useState(false);
  const [override, setOverride] = useState<string | null>(() => readPaletteOverride(localStore()));
  const profile = useMemo(() => profileResult(result), [result]);
  const allowed = useMemo(() => allowedTypes(result, profile, forecast !== null), [result, profile, forecast]);
  const shownType = allowed.allowed.includes(chartType) ? chartType : allowed.defaultType;
  const suggestion = useMemo(() => suggestChart(profile, chartType), [profile, chartType]);
  const { axis, setAxis, auto } = useChartAxis(result, profile, shownType);

  if (!result || !Array.isArray(result.rows) || result.rows.length === 0) {
    return (
      <Box data-testid="ask-result-empty" sx={{ p: 4, textAlign: 'center', color: 'text.secondary' }}>
        <Typography variant="h3" sx={{ mb: 1 }}>
          Ask a question to see a chart
        </Typography>
        <Typography variant="body2">Type a question on the left. When Korvudb finds rows, the answer appears here.</Typography>
      </Box>
    );
  }

  const setPalette = (value: string) => {
    const next = value === 'track' ? null : value;
    setOverride(next);
    writePaletteOverride(localStore(), next);
  };

  return (
    <Box data-testid="ask-result" sx={{ p: 1.5, display: 'flex', flexDirection: 'column', gap: 1, minWidth: 0 }}>
      <ChartTuner
        suggestion={suggestion}
        allowed={allowed}
        shownType={shownType}
        onChartType={props.onChartType}
        override={override}
        dashboardPalette={props.dashboardPalette}
        onPalette={setPalette}
        tuneOpen={tuneOpen}
        onToggle={() => setTuneOpen((o) => !o)}
        columns={result.columns}
        axis={axis}
        setAxis={setAxis}
      />
      <Box sx={{ minHeight: 340 }}>
        <ResultChart
          result={result}
          chartType={shownType}
          height={340}
          themeMode={props.themeMode}
          palette={override ?? props.dashboardPalette}
          profile={profile}
          axis={auto ?? (axis.x || axis.y.length > 0 ? { x: axis.x, y: axis.y.length > 0 ? axis.y : null } : null)}
        />
      </Box>
      {auto?.note && (
        <Typography variant="caption" data-testid="chart-axis-note" sx={{ color: 'text.secondary' }}>
          {auto.note}
        </Typography>
      )}
      {sentence && (
        <Typography variant="body1" data-testid="ask-narrative" sx={{ fontWeight: 500 }}>
          {sentence}
        </Typography>
      )}
      <RowsTable result={result} />
      {sql && <SqlCard sql={sql} repair={repair} lintNote={lintNote} />}
      {forecast && <ForecastCard forecast={forecast} onSaveForecast={props.onSaveForecast} />}
    </Box>
  );
}
