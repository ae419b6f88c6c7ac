import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText, invoke, invokeQuiet, isShell } from '../lib/bridge';
import { MISSING_COMMAND_TEXT } from '../home/homeData';
import { asObject, parsePinned, parseProfile, PINNED_PREFERENCE, PROFILE_OPTIONS, schemaQualifies, schemaText, type DataProfile } from './profileLogic';
import { useCommand } from '../lib/useCommand';

export interface ProfileState {
  loading: boolean;
  /** The profiler's failure, shown above the frame. */
  error: string | null;
  /** The profiler is not in this build: a calm note instead of an error. */
  profilerMissing: boolean;
  schemaText: string;
  schema: Record<string, unknown> | null;
  pinned: Set<string>;
  profile: DataProfile | null;
}

const INITIAL: ProfileState = { loading: true, error: null, profilerMissing: false, schemaText: '', schema: null, pinned: new Set(), profile: null };

/**
 * The profile view's data: the schema and the pinned set through quiet reads,
 * then the profile. Answers that arrive after the view was left are dropped.
 */
export function useProfileStore(toast: (text: string, severity?: 'success' | 'info' | 'warning' | 'error') => void) {
  const [state, setState] = useState<ProfileState>(INITIAL);
  // The load, the profile run and a pin's save each outlive one call: they share the view's life.
  const { alive } = useCommand();
  const running = useRef(false);
  const live = useRef(state);
  live.current = state;

  const runProfile = useCallback(async (text: string): Promise<DataProfile | null> => {
    if (!text) return live.current.profile;
    if (running.current) return live.current.profile;
    running.current = true;
    setState((s) => ({ ...s, loading: true, error: null }));
    try {
      const answer = await invoke<unknown>('profile_data_source', { schemaJson: text, options: PROFILE_OPTIONS });
      const profile = parseProfile(answer);
      if (alive.current) setState((s) => ({ ...s, profile, loading: false, profilerMissing: false }));
      return profile;
    } catch (e) {
      const msg = errorText(e);
      const missing = MISSING_COMMAND_TEXT.test(msg);
      if (alive.current) setState((s) => ({ ...s, loading: false, profilerMissing: missing, error: missing ? null : msg }));
      return null;
    } finally {
      running.current = false;
    }
  }, []);

  const load = useCallback(async () => {
    setState((s) => ({ ...s, loading: true, error: null }));
    if (!isShell()) {
      setState((s) => ({ ...s, loading: false }));
      return;
    }
    const [schemaAnswer, prefs] = await Promise.all([invokeQuiet<unknown>('get_schema_info'), invokeQuiet<unknown>('list_workspace_preferences')]);
    if (!alive.current) return;
    const text = schemaText(schemaAnswer);
    setState((s) => ({ ...s, schemaText: text, schema: asObject(schemaAnswer), pinned: parsePinned(prefs) }));
    if (schemaQualifies(text)) await runProfile(text);
    else if (alive.current) setState((s) => ({ ...s, loading: false }));
  }, [runProfile]);

  useEffect(() => {
    void load();
  }, [load]);

  const togglePin = useCallback(
    async (table: string) => {
      const before = live.current.pinned;
      const next = new Set(before);
      if (next.has(table)) next.delete(table);
      else next.add(table);
      setState((s) => ({ ...s, pinned: next }));
      try {
        await invoke('save_workspace_preference', { name: PINNED_PREFERENCE, payload: JSON.stringify([...next]) });
      } catch (e) {
        // A pin that was not saved is one the AI never sees: put the set back and say so.
        if (!alive.current) return;
        setState((s) => ({ ...s, pinned: before }));
        toast(errorText(e), 'warning');
      }
    },
    [toast],
  );

  return { state, refresh: () => runProfile(live.current.schemaText), reload: load, togglePin };
}
