import { createContext, useCallback, useContext, useMemo, useReducer, type ReactNode } from 'react';
import {
  emptyTelemetry,
  filteredCommands,
  filteredTrace,
  telemetryId,
  telemetryReducer,
  type AskTurn,
  type CommandEntry,
  type TelemetryState,
  type TraceEntry,
} from './telemetry';

export type TraceInput = Omit<TraceEntry, 'id' | 'at'>;
export type CommandInput = Omit<CommandEntry, 'id' | 'at'>;

export interface InspectorTelemetry extends TelemetryState {
  filteredTrace: TraceEntry[];
  filteredCommands: CommandEntry[];
  pushTrace(entry: TraceInput): void;
  pushCommand(entry: CommandInput): void;
  registerAskTurn(turn: Omit<AskTurn, 'at'>): void;
  setReplayTurn(turnId: string | null): void;
  clear(): void;
}

const TelemetryContext = createContext<InspectorTelemetry | null>(null);

export function useInspectorTelemetry(): InspectorTelemetry {
  const v = useContext(TelemetryContext);
  if (!v) throw new Error('useInspectorTelemetry must be used within InspectorTelemetryProvider');
  return v;
}

export function InspectorTelemetryProvider(props: { children: ReactNode }) {
  const [state, dispatch] = useReducer(telemetryReducer, emptyTelemetry);
  const pushTrace = useCallback(
    (entry: TraceInput) => dispatch({ type: 'trace', entry: { ...entry, id: telemetryId('tr'), at: Date.now() } }),
    [],
  );
  const pushCommand = useCallback(
    (entry: CommandInput) => dispatch({ type: 'command', entry: { ...entry, id: telemetryId('cmd'), at: Date.now() } }),
    [],
  );
  const registerAskTurn = useCallback(
    (turn: Omit<AskTurn, 'at'>) => dispatch({ type: 'turn', turn: { ...turn, at: Date.now() } }),
    [],
  );
  const setReplayTurn = useCallback((turnId: string | null) => dispatch({ type: 'replay', turnId }), []);
  const clear = useCallback(() => dispatch({ type: 'clear' }), []);
  const value = useMemo<InspectorTelemetry>(
    () => ({
      ...state,
      filteredTrace: filteredTrace(state),
      filteredCommands: filteredCommands(state),
      pushTrace,
      pushCommand,
      registerAskTurn,
      setReplayTurn,
      clear,
    }),
    [state, pushTrace, pushCommand, registerAskTurn, setReplayTurn, clear],
  );
  return <TelemetryContext.Provider value={value}>{props.children}</TelemetryContext.Provider>;
}
