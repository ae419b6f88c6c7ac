// The BYOC editor's inputs, apart from the workspace that shows them so its
// parts can take the form's type without importing the workspace.
import { useState } from 'react';
import { DEFAULT_CELL_CODE, readComputeTarget, writeComputeTarget, type ComputeTarget } from './byocLogic';
import type { CodeSource } from './useByocRun';

function safeStorage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

/** The editor's inputs: code kind and source, the texts, interpreter, one run's bearer and the compute target. */
export function useByocForm() {
  const [tab, setTab] = useState<'python' | 'custom'>('python');
  const [source, setSource] = useState<CodeSource>('inline');
  const [pythonText, setPythonText] = useState(DEFAULT_CELL_CODE);
  const [customText, setCustomText] = useState('# Custom code\n');
  const [remoteUri, setRemoteUri] = useState('');
  const [interpreter, setInterpreter] = useState<'system' | 'custom'>('system');
  const [interpreterPath, setInterpreterPath] = useState('');
  // Typed for one run; never stored.
  const [bearer, setBearer] = useState('');
  const [target, setTarget] = useState<ComputeTarget>(() => readComputeTarget(safeStorage()));
  const changeTarget = (t: ComputeTarget) => {
    setTarget(t);
    writeComputeTarget(safeStorage(), t);
  };

  return {
    tab, setTab, source, setSource,
    pythonText, setPythonText, customText, setCustomText,
    remoteUri, setRemoteUri,
    interpreter, setInterpreter, interpreterPath, setInterpreterPath,
    bearer, setBearer,
    target, changeTarget,
  };
}

export type ByocForm = ReturnType<typeof useByocForm>;
