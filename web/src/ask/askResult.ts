// The current Ask answer as the Ask view, the dashboards and the kept memory
// read it: a type of its own so that the memory need not import the turn.
import type { QueryResult } from '../charts/profile';
import type { Repair } from './narrative';

export interface ForecastDiagnostics {
  model?: string;
  rmse?: number;
  mae?: number;
  mape?: number;
  confidence_level?: number;
  observations?: number;
  horizon?: number;
  notes?: string[];
  fallback_used?: boolean;
}

/** The current Ask result the Ask view and the dashboards read. */
export interface AskResult {
  result: QueryResult | null;
  chartType: string;
  sql: string;
  /** The core's lint note on the SQL, shown beside it and nowhere else. */
  lintNote?: string | null;
  forecast: ForecastDiagnostics | null;
  /** The question the SQL was written for: the sentence reads the rows in its light. */
  question?: string;
  /** Set when this SQL repaired one that failed to run. */
  repair?: Repair | null;
  /** The answer sentence, made from every row when they arrived (a kept copy may hold fewer). */
  sentence?: string | null;
}
