export { ResultChart } from './ResultChart';
export type { QueryResult, ResultChartProps } from './ResultChart';
