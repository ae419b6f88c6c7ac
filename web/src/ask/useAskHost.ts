// The shell's side of the Ask turn: the shared chat list, the chat input,
// the streaming text, the in-page engine's state, the current Ask result and
// the one turn runner of the page, wired to the bridge and the shell.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from 'react';
import { invoke, subscribe } from '../lib/bridge';
import type { ChatMessage } from '../lib/appTypes';
import type { MessageActions } from './ChatPanel';
import { readAnswer, readChat, writeAnswer, writeChat } from './askMemory';
import { askTurnStore } from './askTurnStore';
import { FORECAST_STUB_NAME, forecastPipelineSpec } from './askViewLogic';
import { clockPipelineId } from '../pipelines/specModel';
import { unavailableLocalRuntime } from './localRuntime';
import type { CatalogTarget } from './prompts';
import type { ToastSeverity } from '../lib/queryJob';
import { clearWidgetResultCache } from '../lib/widgetResultCache';
import { AskTurnRunner, type AgentGoal, type AskDestination, type AskResult, type AskTurnEnv, type TraceInput } from './turn';

export const INITIAL_CHAT: ChatMessage[] = [
  { role: 'system', text: 'Korvudb is ready.' },
  { role: 'ai', text: 'What would you like to know?' },
];

export const FORECAST_STUB_LOADED = 'Forecast pipeline stub loaded — review and save.';

export interface AskShellInputs {
  view: string;
  screenMode: string;
  mountedTables: string[];
  /** What the schema text was read from: the mounted folder or the active profile. */
  mountedPath: string | null;
  catalogTarget: CatalogTarget | null;
  analysisMode: string;
  engineKind: string | null;
  sessionEpoch: number | null;
  open(destination: AskDestination, goal?: AgentGoal): void;
  requestPipelineDryRun?(): void;
  /** Opens the pipeline workspace on this spec, not yet saved. */
  openPipelineSpec?(spec: { pipelineId: string; name: string; specJson: string }): void;
  /** Opens SQL Lab with this text in its editor. */
  openSqlLab(sql: string): void;
  /** Whose conversation this is: it is kept per workspace. */
  workspaceId: string | null;
  toast(text: string, severity: ToastSeverity): void;
  telemetry: { registerAskTurn(t: { turnId: string; label: string }): void; pushTrace(e: TraceInput): void; setReplayTurn(id: string | null): void };
  openInspector(): void;
}

export interface AskHost {
  chat: ChatMessage[];
  appendChat(role: ChatMessage['role'], text: string): void;
  input: string;
  setInput(text: string): void;
  showExamples: boolean;
  toggleExamples(): void;
  streamingText: string;
  engine: { loading: boolean; progress: string };
  askResult: AskResult;
  setAskResult(update: Partial<AskResult>): void;
  runner: AskTurnRunner;
  saveForecastStub(): void;
  messageActions: MessageActions;
}

const EMPTY_RESULT: AskResult = { result: null, chartType: 'bar', sql: '', forecast: null };

/**
 * The chat list, the input and the current Ask result, each with a ref the
 * turn reads and writes through: its steps run between renders and must see
 * what the previous step did at once. Another workspace brings its own.
 */
function useAskState(shell: AskShellInputs) {
  const [chat, setChat] = useState<ChatMessage[]>(() => readChat(shell.workspaceId) ?? INITIAL_CHAT);
  const [input, setInputState] = useState('');
  const [askResult, setAskResultState] = useState<AskResult>(() => readAnswer(shell.workspaceId) ?? EMPTY_RESULT);

  const chatRef = useRef(chat);
  const inputRef = useRef(input);
  const resultRef = useRef(askResult);
  const shellRef = useRef(shell);
  shellRef.current = shell;

  const setChatNow = useCallback((next: ChatMessage[]) => {
    chatRef.current = next;
    setChat(next);
    writeChat(shellRef.current.workspaceId, next);
  }, []);
  // Another workspace brings its own conversation.
  const workspaceSeen = useRef(shell.workspaceId);
  useEffect(() => {
    if (workspaceSeen.current === shell.workspaceId) return;
    workspaceSeen.current = shell.workspaceId;
    const next = readChat(shell.workspaceId) ?? INITIAL_CHAT;
    chatRef.current = next;
    setChat(next);
    resultRef.current = readAnswer(shell.workspaceId) ?? EMPTY_RESULT;
    setAskResultState(resultRef.current);
  }, [shell.workspaceId]);
  const setInput = useCallback((text: string) => {
    inputRef.current = text;
    setInputState(text);
  }, []);
  const setAskResult = useCallback((update: Partial<AskResult>) => {
    resultRef.current = { ...resultRef.current, ...update };
    setAskResultState(resultRef.current);
    writeAnswer(shellRef.current.workspaceId, resultRef.current);
  }, []);
  return { chat, input, askResult, chatRef, inputRef, resultRef, shellRef, setChatNow, setInput, setAskResult };
}

interface TurnEnvParts {
  chatRef: MutableRefObject<ChatMessage[]>;
  inputRef: MutableRefObject<string>;
  resultRef: MutableRefObject<AskResult>;
  shellRef: MutableRefObject<AskShellInputs>;
  setChatNow(next: ChatMessage[]): void;
  setInput(text: string): void;
  setAskResult(update: Partial<AskResult>): void;
  setStreamingText(text: string): void;
  setEngine(engine: { loading: boolean; progress: string }): void;
}

/** The turn's world: the bridge, the clock, the chat and the shell, read through the refs at call time. */
function turnEnv(p: TurnEnvParts): AskTurnEnv {
  const { chatRef, inputRef, resultRef, shellRef, setChatNow } = p;
  return {
    invoke: (...call) => invoke(...call),
    subscribe: (event, handler) => subscribe(event, handler as never),
    now: () => Date.now(),
    random: () => Math.random(),
    toast: (t, s) => shellRef.current.toast(t, s),
    chat: {
      list: () => chatRef.current,
      append: (m) => setChatNow([...chatRef.current, m]),
      replace: (update) => setChatNow(update([...chatRef.current])),
    },
    input: { get: () => inputRef.current, clear: () => p.setInput('') },
    askTurn: { getState: askTurnStore.getState, opsForTurn: (v) => askTurnStore.opsForTurn(v), requestCancel: askTurnStore.requestCancel },
    shell: {
      view: () => shellRef.current.view,
      screenMode: () => shellRef.current.screenMode,
      mountedTables: () => shellRef.current.mountedTables,
      mountedPath: () => shellRef.current.mountedPath,
      catalogTarget: () => shellRef.current.catalogTarget,
      analysisMode: () => shellRef.current.analysisMode,
      engineKind: () => shellRef.current.engineKind,
      sessionEpoch: () => shellRef.current.sessionEpoch,
      open: (d, goal) => shellRef.current.open(d, goal),
      requestPipelineDryRun: () => shellRef.current.requestPipelineDryRun?.(),
      openSqlLab: (sql) => shellRef.current.openSqlLab(sql),
      askResult: () => resultRef.current,
      setAskResult: p.setAskResult,
      // The Ask view draws the type the turn set; no automatic choice runs after it here.
      keepChartType: () => undefined,
      setStreamingText: p.setStreamingText,
      setLocalEngine: p.setEngine,
    },
    telemetry: {
      registerAskTurn: (t) => shellRef.current.telemetry.registerAskTurn(t),
      pushTrace: (e) => shellRef.current.telemetry.pushTrace(e),
      setReplayTurn: (id) => shellRef.current.telemetry.setReplayTurn(id),
      openInspector: () => shellRef.current.openInspector(),
    },
    localRuntime: unavailableLocalRuntime,
  };
}

export function useAskHost(shell: AskShellInputs): AskHost {
  const ask = useAskState(shell);
  const { chat, input, askResult, chatRef, inputRef, resultRef, shellRef, setChatNow, setInput, setAskResult } = ask;
  const [showExamples, setShowExamples] = useState(false);
  const [streamingText, setStreamingText] = useState('');
  const [engine, setEngine] = useState({ loading: false, progress: '' });

  const appendChat = useCallback((role: ChatMessage['role'], text: string) => setChatNow([...chatRef.current, { role, text }]), [setChatNow, chatRef]);

  const runner = useMemo(
    () => new AskTurnRunner(turnEnv({ chatRef, inputRef, resultRef, shellRef, setChatNow, setInput, setAskResult, setStreamingText, setEngine })),
    [chatRef, inputRef, resultRef, shellRef, setChatNow, setInput, setAskResult],
  );

  // A new mount or table list means a new schema.
  const schemaKey = `${shell.mountedPath ?? ''}::${shell.mountedTables.join('|')}`;
  const schemaSeen = useRef(schemaKey);
  useEffect(() => {
    runner.clearSchemaCache();
    // Widget results were read under the old schema; the first render changes nothing.
    if (schemaSeen.current !== schemaKey) clearWidgetResultCache();
    schemaSeen.current = schemaKey;
  }, [runner, schemaKey]);

  const saveForecastStub = useCallback(() => {
    const current = resultRef.current;
    const payload = forecastPipelineSpec(current.forecast, current.sql);
    // The stub opens in the workspace whether or not its stored copy could be written.
    void invoke('save_workspace_preference', { name: FORECAST_STUB_NAME, payload })
      .catch(() => {})
      .then(() => {
        shellRef.current.openPipelineSpec?.({ pipelineId: clockPipelineId(), name: 'Forecast pipeline', specJson: payload });
        shellRef.current.toast(FORECAST_STUB_LOADED, 'info');
      });
  }, [resultRef, shellRef]);

  const messageActions = useMemo<MessageActions>(
    () => ({ openOffer: (widgets) => void runner.openOffer(widgets), rerun: (id) => void runner.rerun(id) }),
    [runner],
  );

  return {
    messageActions,
    chat,
    appendChat,
    input,
    setInput,
    showExamples,
    toggleExamples: () => setShowExamples((s) => !s),
    streamingText,
    engine,
    askResult,
    setAskResult,
    runner,
    saveForecastStub,
  };
}
