export { ResultChart } from './ResultChart';
export type { ResultChartProps } from './ResultChart';
export type { QueryResult, ResultProfile, ColumnProfile, ColumnRole } from './profile';
export { profileResult, resultSignature } from './profile';
export { CHART_TYPES, CHART_GROUPS, TYPE_ORDER, canonicalType, isKnownType, chartTypeInfo, type ChartGroup, type ChartTypeInfo } from './registry';
export { allowedTypes, settleType, suggestChart, typeNamedInQuestion, checkShape, type AllowedTypes, type ChartSuggestion, type RankedType } from './rules';
export { autoAxis, planChart, type AxisChoice, type ChartPlan, type ChartSettings, type MapSettings } from './build';
export { PALETTES, resolvePalette, themeColors, type StyleOverrides, type ThemeMode } from './palettes';
export { ChartAssist, ChartChooser, chartTypePrompt, parseChartTag, ASSIST_NOT_CONFIGURED, type AssistDeps, type AssistOutcome } from './assist';
