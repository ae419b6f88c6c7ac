// The in-page model runtime the local provider would use. No runtime or
// weights ship with this build (they are gigabytes, the page's CSP forbids
// loading them from elsewhere, and there is no GPU to run them on), so the
// only runtime refuses, and the turn says so instead of inventing an answer.

export interface LocalChatMessage {
  role: string;
  content: string;
}

export interface LocalChatOptions {
  maxTokens: number;
  topP?: number;
  temperature: number;
}

export interface LocalChatReply {
  choices?: Array<{ message?: { content?: unknown } }>;
}

export interface LocalLlmEngine {
  chat(messages: LocalChatMessage[], options: LocalChatOptions): Promise<LocalChatReply>;
}

export interface LocalLlmRuntime {
  create(model: string, onProgress: (text: string) => void): Promise<LocalLlmEngine>;
}

/** The runtime's record of the model the local provider asks for. */
export const LOCAL_MODEL_ID = 'Llama-3.1-8B-Instruct-q4f16_1-MLC';

export const LOCAL_RUNTIME_UNAVAILABLE =
  'Local WebGPU engine is not available in this build: no in-page model runtime or weights are bundled. Choose another provider in Settings → AI.';

export const unavailableLocalRuntime: LocalLlmRuntime = {
  create: () => Promise.reject(new Error(LOCAL_RUNTIME_UNAVAILABLE)),
};
