// The inspector's record of what the page did: bounded lists so it stays
// cheap to draw however long the page runs.

export type TraceLevel = 'info' | 'warn' | 'error';

export interface TraceEntry {
  id: string;
  at: number;
  level: TraceLevel;
  message: string;
  detail?: string;
  turnId?: string;
  spanKind?: string;
  groundedness?: number;
  toolName?: string;
  toolInputPreview?: string;
  toolOutputPreview?: string;
}

export interface CommandEntry {
  id: string;
  at: number;
  command: string;
  summary: string;
  ok?: boolean;
  turnId?: string;
}

export interface AskTurn {
  turnId: string;
  label: string;
  at: number;
}

export interface TelemetryState {
  trace: TraceEntry[];
  commands: CommandEntry[];
  turns: AskTurn[];
  replayTurnId: string | null;
}

export const TRACE_LIMIT = 120;
export const COMMAND_LIMIT = 80;
export const TURN_LIMIT = 40;

export const emptyTelemetry: TelemetryState = { trace: [], commands: [], turns: [], replayTurnId: null };

/** "<prefix>_<ms>_<seven base-36 characters>". */
export function telemetryId(prefix: string, now: number = Date.now(), random: () => number = Math.random): string {
  return `${prefix}_${now}_${random().toString(36).slice(2, 9).padEnd(7, '0')}`;
}

function keepNewest<T>(list: T[], limit: number): T[] {
  return list.length > limit ? list.slice(list.length - limit) : list;
}

export type TelemetryAction =
  | { type: 'trace'; entry: TraceEntry }
  | { type: 'command'; entry: CommandEntry }
  | { type: 'turn'; turn: AskTurn }
  | { type: 'replay'; turnId: string | null }
  | { type: 'clear' };

export function telemetryReducer(state: TelemetryState, action: TelemetryAction): TelemetryState {
  switch (action.type) {
    case 'trace':
      return { ...state, trace: keepNewest([...state.trace, action.entry], TRACE_LIMIT) };
    case 'command':
      return { ...state, commands: keepNewest([...state.commands, action.entry], COMMAND_LIMIT) };
    case 'turn': {
      const others = state.turns.filter((t) => t.turnId !== action.turn.turnId);
      return { ...state, turns: keepNewest([...others, action.turn], TURN_LIMIT) };
    }
    case 'replay':
      return { ...state, replayTurnId: action.turnId };
    case 'clear':
      return emptyTelemetry;
  }
}

export function filteredTrace(s: TelemetryState): TraceEntry[] {
  return s.replayTurnId === null ? s.trace : s.trace.filter((e) => e.turnId === s.replayTurnId);
}

export function filteredCommands(s: TelemetryState): CommandEntry[] {
  return s.replayTurnId === null ? s.commands : s.commands.filter((e) => e.turnId === s.replayTurnId);
}

/** The newest groundedness as the inspector shows it: one decimal and "%". */
export function groundednessText(trace: readonly TraceEntry[]): string | null {
  for (let i = trace.length - 1; i >= 0; i--) {
    const g = trace[i].groundedness;
    if (typeof g === 'number' && Number.isFinite(g)) return `${Math.round(g * 1000) / 10}%`;
  }
  return null;
}

/** Local "HH:MM:SS", or "—" when the time cannot be formatted. */
export function clockText(ms: unknown): string {
  if (typeof ms !== 'number' || !Number.isFinite(ms)) return '—';
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return '—';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

/** A replay chip's label: 28 characters, then "…". */
export function turnChipLabel(label: string): string {
  return label.length > 28 ? `${label.slice(0, 28)}…` : label;
}
