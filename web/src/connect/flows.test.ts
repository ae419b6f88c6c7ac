// The save sequences of the wizard and the connection dialog against a
// recorded fake of the core: what is called, in which order, and what a
// failure leaves behind.
import { describe, expect, it } from 'vitest';
import { connectAndSave, DEFAULT_FORM, runConfigure, type ConnectDeps, type DbForm } from './connectionDialogLogic';
import { registerSource, saveWizard, type RegistrationRequest, type WizardValues } from './wizardLogic';

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

function fakeCore(answers: Record<string, Answer>) {
  const calls: Array<[string, Record<string, unknown>]> = [];
  const call = async <T,>(name: string, args: Record<string, unknown>): Promise<T> => {
    calls.push([name, args]);
    if (!(name in answers)) throw `Command ${name} not found`;
    const a = answers[name];
    const v = typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
    if (v instanceof Error) throw v.message;
    return v as T;
  };
  return { calls, call, names: () => calls.map((c) => c[0]) };
}

const fail = (text: string) => () => {
  throw text;
};

describe('registerSource', () => {
  const request: RegistrationRequest = {
    profileKey: 'pg',
    label: 'PG',
    provider: 'postgres',
    publicConfigJson: '{"host":"h"}',
    hasSecret: true,
    secretPayload: '{"password":"pw"}',
  };

  it('stores the secret before it registers the profile as having one', async () => {
    const core = fakeCore({ save_connection_credentials: null, register_connection_profile: { profile_key: 'pg' } });
    expect(await registerSource(request, core.call)).toEqual({ profile_key: 'pg' });
    expect(core.calls).toEqual([
      ['save_connection_credentials', { profileKey: 'pg', secretPayload: '{"password":"pw"}', provider: 'postgres', publicConfigJson: '{"host":"h"}' }],
      ['register_connection_profile', { profileKey: 'pg', label: 'PG', provider: 'postgres', publicConfigJson: '{"host":"h"}', hasSecret: true }],
    ]);
  });

  it('registers nothing when the secret cannot be stored', async () => {
    const core = fakeCore({ save_connection_credentials: fail('Secret Service is locked'), register_connection_profile: {} });
    await expect(registerSource(request, core.call)).rejects.toBe('Failed to save credentials to keychain: Secret Service is locked');
    expect(core.names()).toEqual(['save_connection_credentials']);
  });

  it('without a payload registers at once', async () => {
    const core = fakeCore({ register_connection_profile: {} });
    await registerSource({ ...request, secretPayload: undefined, hasSecret: false }, core.call);
    expect(core.calls).toEqual([['register_connection_profile', expect.objectContaining({ hasSecret: false })]]);
  });
});

describe('saveWizard', () => {
  const s3: WizardValues = { connectorId: 'lakehouse_aws', values: { bucket: 'b', region: 'r' }, displayName: 'Lake', profileKey: '', useDetected: true };

  it('stores detected credentials first and registers a secret only when some were stored', async () => {
    const seen: RegistrationRequest[] = [];
    const applied: Array<[string, string]> = [];
    const cb = (answer: boolean) => ({
      applyDetected: async (k: string, c: string) => (applied.push([k, c]), answer),
      register: async (r: RegistrationRequest) => (seen.push(r), true),
    });
    expect(await saveWizard(s3, cb(true), 0)).toBeNull();
    expect(await saveWizard(s3, cb(false), 0)).toBeNull();
    expect(applied).toEqual([
      ['lake', 'lakehouse_aws'],
      ['lake', 'lakehouse_aws'],
    ]);
    expect(seen.map((r) => [r.profileKey, r.hasSecret, r.secretPayload])).toEqual([
      ['lake', true, undefined],
      ['lake', false, undefined],
    ]);
  });

  it('reports failures in the words of the wizard', async () => {
    const register = async () => true;
    expect(await saveWizard(s3, { applyDetected: async () => Promise.reject('denied'), register }, 0)).toBe(
      'Failed to save credentials to keychain: denied',
    );
    const manual = { ...s3, useDetected: false };
    expect(await saveWizard(manual, { applyDetected: async () => true, register: async () => false }, 0)).toBe(
      'Register failed. Check the console for details.',
    );
    expect(await saveWizard(manual, { applyDetected: async () => true, register: async () => Promise.reject(new Error('workspace not found')) }, 0)).toBe(
      'workspace not found',
    );
  });
});

describe('connectAndSave', () => {
  const deps = (core: ReturnType<typeof fakeCore>, workspace: string | null = 'ws1') => {
    const remembered: string[] = [];
    const logged: string[] = [];
    const d: ConnectDeps = {
      call: core.call,
      activeWorkspaceId: async () => workspace,
      remember: (t) => remembered.push(t),
      log: (m) => logged.push(m),
    };
    return { d, remembered, logged };
  };
  const pg: DbForm = { ...DEFAULT_FORM, database: 'sales', username: 'ana', password: 'pw-canary' };

  it('configures, remembers without secrets, stores the secret, then registers and touches the profile', async () => {
    const core = fakeCore({
      configure_postgres_engine: ['a', 'b'],
      save_connection_credentials: null,
      register_connection_profile: {},
      touch_connection_profile: null,
    });
    const { d, remembered } = deps(core);
    const out = await connectAndSave(pg, 'PG · sales@localhost', d);
    expect(out).toEqual({ tables: ['a', 'b'], note: '', profileKey: 'postgres:localhost:5432:sales:ana', label: 'PG · sales@localhost', hasSecret: true });
    expect(core.names()).toEqual(['configure_postgres_engine', 'save_connection_credentials', 'register_connection_profile', 'touch_connection_profile']);
    // The secret is saved for the settings that are registered with it.
    expect(core.calls[1][1]).toEqual({
      profileKey: 'postgres:localhost:5432:sales:ana',
      secretPayload: '{"password":"pw-canary"}',
      provider: 'postgres',
      publicConfigJson: core.calls[2][1].publicConfigJson,
    });
    expect(core.calls[2][1]).toMatchObject({ hasSecret: true, workspaceId: 'ws1', provider: 'postgres' });
    expect(remembered).toHaveLength(1);
    expect(remembered[0]).not.toMatch(/pw-canary/);
  });

  it('saves an edited profile under its own key', async () => {
    const core = fakeCore({ configure_postgres_engine: [], save_connection_credentials: null, register_connection_profile: {}, touch_connection_profile: null });
    await connectAndSave(pg, 'L', deps(core).d, 'sales_db');
    expect(core.calls.slice(1).map((c) => c[1].profileKey)).toEqual(['sales_db', 'sales_db', 'sales_db']);
  });

  it('with remember off deletes any stored secret and registers without one', async () => {
    const core = fakeCore({ configure_postgres_engine: [], delete_connection_credentials: null, register_connection_profile: {}, touch_connection_profile: null });
    const out = await connectAndSave({ ...pg, rememberCredentials: false }, 'L', deps(core).d);
    expect(core.names()).toEqual(['configure_postgres_engine', 'delete_connection_credentials', 'register_connection_profile', 'touch_connection_profile']);
    expect(core.calls[2][1]).toMatchObject({ hasSecret: false });
    expect(out.hasSecret).toBe(false);
  });

  it('a keychain failure only adds a note, and the profile then has no secret', async () => {
    const core = fakeCore({ configure_postgres_engine: ['t'], save_connection_credentials: fail('locked'), register_connection_profile: {}, touch_connection_profile: null });
    const out = await connectAndSave(pg, 'L', deps(core).d);
    expect(out.note).toBe(' Connected, but keychain storage was unavailable.');
    expect(core.calls[2][1]).toMatchObject({ hasSecret: false });
  });

  it('a registration failure is logged, not raised; without a workspace nothing is registered', async () => {
    const core = fakeCore({ configure_postgres_engine: ['t'], save_connection_credentials: null, register_connection_profile: fail('boom') });
    const { d, logged } = deps(core);
    expect((await connectAndSave(pg, 'L', d)).tables).toEqual(['t']);
    expect(logged).toEqual(['[connections] failed to register profile']);
    const core2 = fakeCore({ configure_postgres_engine: ['t'], save_connection_credentials: null });
    await connectAndSave(pg, 'L', deps(core2, null).d);
    expect(core2.names()).toEqual(['configure_postgres_engine', 'save_connection_credentials']);
  });

  it("a failed configuration remembers, stores and registers nothing and passes the core's text on", async () => {
    const core = fakeCore({});
    const { d, remembered } = deps(core);
    await expect(connectAndSave(pg, 'L', d)).rejects.toBe('Command configure_postgres_engine not found');
    expect(core.names()).toEqual(['configure_postgres_engine']);
    expect(remembered).toEqual([]);
  });

  it('a bad bucket URI fails before any command', async () => {
    const core = fakeCore({});
    await expect(runConfigure({ ...DEFAULT_FORM, provider: 'lakehouse_aws', bucketUri: 'gcs://x' }, core.call)).rejects.toBe(
      'Bucket URI must start with s3:// (e.g. s3://my-bucket/prefix)',
    );
    expect(core.calls).toEqual([]);
  });

  it('a reconnect with the loaded masks names its profile and saves the masks back for the core to keep', async () => {
    const core = fakeCore({ configure_rest_json_engine: ['api_dataset'], save_connection_credentials: null, register_connection_profile: {}, touch_connection_profile: null });
    const rest = { ...DEFAULT_FORM, provider: 'rest_json', restUrl: 'http://127.0.0.1:1/x', restBearer: '********' };
    await connectAndSave(rest, 'API', deps(core).d, 'api');
    expect(core.calls[0]).toEqual(['configure_rest_json_engine', expect.objectContaining({ bearerToken: '********', profileKey: 'api' })]);
    expect(core.calls[1]).toEqual([
      'save_connection_credentials',
      { profileKey: 'api', secretPayload: '{"bearerToken":"********"}', provider: 'rest_json', publicConfigJson: core.calls[2][1].publicConfigJson },
    ]);
  });

  it('testing twice configures twice', async () => {
    const core = fakeCore({ configure_rest_json_engine: ['api_dataset'] });
    const rest = { ...DEFAULT_FORM, provider: 'rest_json', restUrl: 'http://127.0.0.1:1/x' };
    expect(await runConfigure(rest, core.call)).toEqual(['api_dataset']);
    expect(await runConfigure(rest, core.call)).toEqual(['api_dataset']);
    expect(core.names()).toEqual(['configure_rest_json_engine', 'configure_rest_json_engine']);
  });
});
