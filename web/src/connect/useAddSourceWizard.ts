import { useEffect, useRef, useState } from 'react';
import { errorText, invoke } from '../lib/bridge';
import { useCommand } from '../lib/useCommand';
import { answerTables, answerWarnings, type ConnectorDescriptor } from './sourcesLogic';
import {
  deriveProfileKey, detectionApplies, mergeDetected, probeRequest, runProbe, saveWizard,
  type DetectionResult, type ProbeOutcome, type ProbeRequest, type RegistrationRequest, type WizardValues,
} from './wizardLogic';
import type { FolderCheck } from './WizardSteps';

export interface AddSourceWizardProps {
  open: boolean;
  onClose(): void;
  connectors: ConnectorDescriptor[];
  /** Empty for "any": the wizard then starts by choosing the kind. */
  preselectedId: string;
  detect(connectorId: string): Promise<DetectionResult | null | undefined>;
  applyDetected(profileKey: string, connectorId: string): Promise<boolean>;
  /** Resolves true once the profile is registered. */
  register(request: RegistrationRequest): Promise<boolean>;
  /** Connects once with the settings entered; without one the wizard asks the core itself. */
  probe?(request: ProbeRequest): Promise<unknown>;
  /** Opens a local folder in the engine; its answer lists the tables (and files it could not read). */
  checkFolder?(path: string): Promise<unknown>;
}

const openFolder = (path: string) => invoke<unknown>('configure_local_engine', { path });

const probeSettings = (request: ProbeRequest) => invoke<unknown>('probe_connection_settings', { ...request });

/** What the user enters across the steps. Every opening starts from nothing. */
export function useWizardForm(open: boolean, connectors: ConnectorDescriptor[], preselectedId: string) {
  const [stepIndex, setStepIndex] = useState(0);
  const [connectorId, setConnectorId] = useState('');
  const [values, setValues] = useState<Record<string, string>>({});
  const [displayName, setDisplayName] = useState('');
  const [profileKey, setProfileKey] = useState('');
  const [keyEdited, setKeyEdited] = useState(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState('');

  useEffect(() => {
    if (!open) return;
    setStepIndex(0);
    setConnectorId(preselectedId || connectors[0]?.id || '');
    setValues({});
    setDisplayName('');
    setProfileKey('');
    setKeyEdited(false);
    setSaving(false);
    setError(null);
    setSearch('');
    // The reset belongs to the opening; a connector list that arrives later must not undo the user's work.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, preselectedId]);

  // A wizard opened before the connector list arrived takes the first connector once it does.
  useEffect(() => {
    if (open && !connectorId && connectors.length > 0) setConnectorId(preselectedId || connectors[0].id);
  }, [open, connectorId, connectors, preselectedId]);

  return {
    stepIndex, setStepIndex,
    connectorId, setConnectorId,
    values, setValues,
    displayName, setDisplayName,
    profileKey, setProfileKey,
    keyEdited, setKeyEdited,
    saving, setSaving,
    error, setError,
    search, setSearch,
  };
}

/**
 * Machine credentials of the selected connector; an answer for an earlier
 * selection is dropped. Detected values fill the form's empty fields.
 */
export function useDetection(
  open: boolean,
  preselectedId: string,
  connectorId: string,
  detect: (connectorId: string) => Promise<DetectionResult | null | undefined>,
  setValues: (update: (old: Record<string, string>) => Record<string, string>) => void,
) {
  const [detection, setDetection] = useState<DetectionResult | null>(null);
  const [useDetected, setUseDetected] = useState(false);
  useEffect(() => {
    if (!open) return;
    setDetection(null);
    setUseDetected(false);
  }, [open, preselectedId]);

  const detectRef = useRef(detect);
  detectRef.current = detect;
  // A detection still on its way for the connector chosen before is dropped.
  const { track, cancel } = useCommand<void>();
  useEffect(() => {
    if (!open || !connectorId) return;
    setDetection(null);
    setUseDetected(false);
    void track(async (live) => {
      const d = await detectRef.current(connectorId);
      if (!live() || !detectionApplies(d)) return;
      setDetection(d);
      setUseDetected(true);
      setValues((v) => mergeDetected(v, d));
    });
    return cancel;
  }, [open, connectorId, track, cancel]);
  return { detection, useDetected, setUseDetected };
}

/** Until the user edits it, the key follows the display name. */
export function useDerivedKey(open: boolean, form: ReturnType<typeof useWizardForm>) {
  const { displayName, keyEdited, connectorId, setProfileKey } = form;
  useEffect(() => {
    if (open && !keyEdited) setProfileKey(deriveProfileKey(displayName, connectorId, Date.now()));
    // Each opening resets the key, so it is derived again then too.
  }, [open, displayName, keyEdited, connectorId]);
}

/**
 * The test step's checks. A local folder is checked by opening it: the
 * engine's own error says what is wrong (a relative path, a folder that does
 * not exist or cannot be read). The probe connects with the settings being
 * entered; its outcome stands only for the settings it tried, so a field
 * edited since hides it.
 */
export function useEngineChecks(
  open: boolean,
  preselectedId: string,
  folderPath: string,
  settings: Pick<WizardValues, 'connectorId' | 'values' | 'useDetected'>,
  probeFn: ((request: ProbeRequest) => Promise<unknown>) | undefined,
  checkFolderFn: ((path: string) => Promise<unknown>) | undefined,
) {
  const [probing, setProbing] = useState(false);
  const [probed, setProbed] = useState<{ request: string; outcome: ProbeOutcome } | null>(null);
  const [folderCheck, setFolderCheck] = useState<FolderCheck | null>(null);
  useEffect(() => {
    if (!open) return;
    setProbing(false);
    setProbed(null);
    setFolderCheck(null);
  }, [open, preselectedId]);

  const checkFolder = async (): Promise<FolderCheck> => {
    setProbing(true);
    let check: FolderCheck;
    try {
      const answer = await (checkFolderFn ?? openFolder)(folderPath);
      check = { path: folderPath, ok: true, message: null, tables: answerTables(answer).length, warnings: answerWarnings(answer) };
    } catch (e) {
      check = { path: folderPath, ok: false, message: errorText(e), tables: 0, warnings: [] };
    }
    setProbing(false);
    setFolderCheck(check);
    return check;
  };

  const openedAt = useRef(0);
  useEffect(() => {
    if (open) openedAt.current += 1;
  }, [open]);
  const current = probeRequest(settings);
  const currentText = JSON.stringify(current);
  const runEngineProbe = async () => {
    const opening = openedAt.current;
    setProbing(true);
    const outcome = await runProbe(() => (probeFn ?? probeSettings)(current));
    if (opening !== openedAt.current) return;
    setProbing(false);
    setProbed({ request: currentText, outcome });
  };
  const probe = probed && probed.request === currentText ? probed.outcome : null;
  return { probing, probe, folderCheck, checkFolder, runEngineProbe };
}

/**
 * Saves what was entered; the dialog closes only on success. A folder (its
 * path given) the engine cannot open is not saved.
 */
export function wizardSave(
  form: ReturnType<typeof useWizardForm>,
  checks: ReturnType<typeof useEngineChecks>,
  folderPath: string | null,
  values: WizardValues & { connectorLabel?: string },
  props: Pick<AddSourceWizardProps, 'applyDetected' | 'register' | 'onClose'>,
) {
  const { setSaving, setError } = form;
  return async () => {
    setSaving(true);
    setError(null);
    if (folderPath !== null) {
      // A folder the engine cannot open is not saved.
      const check = checks.folderCheck && checks.folderCheck.path === folderPath ? checks.folderCheck : await checks.checkFolder();
      if (!check.ok) {
        setSaving(false);
        setError(`The folder cannot be used: ${check.message ?? 'unknown error'}`);
        return;
      }
    }
    const failure = await saveWizard(values, { applyDetected: props.applyDetected, register: props.register }, Date.now());
    setSaving(false);
    if (failure) setError(failure);
    else props.onClose();
  };
}
