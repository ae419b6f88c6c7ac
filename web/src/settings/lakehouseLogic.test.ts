import { describe, expect, it } from 'vitest';
import {
  canSaveCatalog,
  configJson,
  configSummary,
  editorForRow,
  newEditor,
  STORED_SECRET_BULLETS,
  typedSecret,
  upsertArgs,
  withKind,
  type CatalogConfigRow,
  type LakehouseKind,
} from './lakehouseLogic';

const row = (over: Partial<CatalogConfigRow>): CatalogConfigRow => ({
  config_id: 'c1',
  workspace_id: 'ws_team',
  name: 'lake',
  kind: 'unity',
  config_json: '{"workspace_url":"https://x.example"}',
  secret_ref: 'korvu/lakehouse/ws_team/lake',
  created_at_ms: 1,
  updated_at_ms: 2,
  ...over,
});

describe('catalog configuration text', () => {
  it.each<[LakehouseKind, Record<string, string>, string | null]>([
    ['glue', { region: ' us-east-1 ', catalog_id: '  ' }, '{"region":"us-east-1"}'],
    ['glue', { region: 'eu-west-1', catalog_id: '123' }, '{"region":"eu-west-1","catalog_id":"123"}'],
    ['glue', { region: ' ' }, null],
    ['unity', { workspace_url: 'https://dbc.example ', stray: 'x' }, '{"workspace_url":"https://dbc.example"}'],
    ['biglake', { project_id: 'p', location: '', catalog_id: 'c' }, null],
    ['biglake', { project_id: 'p', location: 'us', catalog_id: 'c' }, '{"project_id":"p","location":"us","catalog_id":"c"}'],
  ])('%s %j sends %s', (kind, values, want) => expect(configJson(kind, values)).toBe(want));

  it.each<[Partial<CatalogConfigRow>, string]>([
    [{ kind: 'glue', config_json: '{"region":"us-east-1"}' }, 'region: us-east-1'],
    [{ kind: 'glue', config_json: '{"region":"us-east-1","catalog_id":"42"}' }, 'region: us-east-1 · catalog_id: 42'],
    [{ kind: 'unity', config_json: '{}' }, '—'],
    [{ kind: 'biglake', config_json: '{"project_id":"p","catalog_id":"c"}' }, 'p / — / c'],
    [{ kind: 'iceberg_rest', config_json: '{"uri":"x"}' }, '{"uri":"x"}'],
    [{ kind: 'glue', config_json: 'not json' }, 'not json'],
  ])('summarises %j as %s', (r, want) => expect(configSummary(row(r))).toBe(want));
});

describe('catalog editor', () => {
  it('changing the kind puts that kind\'s defaults in', () => {
    expect(withKind(newEditor(), 'biglake').values).toEqual({ project_id: '', location: 'us-central1', catalog_id: '' });
  });

  it('opens a row with its values over the kind defaults and bullets for a stored secret', () => {
    const e = editorForRow(row({ kind: 'biglake', config_json: '{"project_id":"p","n":3}' }));
    expect(e.values).toEqual({ project_id: 'p', location: 'us-central1', catalog_id: '' });
    expect(e.secret).toBe(STORED_SECRET_BULLETS);
    expect(editorForRow(row({ kind: 'other' })).kind).toBe('glue');
  });

  it.each<[string, (e: ReturnType<typeof editorForRow>) => ReturnType<typeof editorForRow>, string | null]>([
    ['untouched keeps the stored secret', (e) => e, null],
    ['a first keystroke replaces the bullets', (e) => typedSecret(e, `${STORED_SECRET_BULLETS}d`), 'd'],
    ['a first deletion clears it', (e) => typedSecret(e, STORED_SECRET_BULLETS.slice(1)), ''],
    ['later keystrokes are kept as typed', (e) => typedSecret(typedSecret(e, `${STORED_SECRET_BULLETS}d`), 'd•x'), 'd•x'],
  ])('editing a Unity entry: %s', (_n, act, secret) => {
    const args = upsertArgs(act(editorForRow(row({}))), 'ws_active').args;
    expect(args.secret_payload).toBe(secret);
    // Edits stay in the row's own workspace.
    expect(args.workspace_id).toBe('ws_team');
  });

  it('creates in the given workspace with the name trimmed and no secret for Glue', () => {
    const e = { ...newEditor(), name: ' glue_prod ' };
    expect(upsertArgs(e, 'ws_active')).toEqual({
      args: { workspace_id: 'ws_active', name: 'glue_prod', kind: 'glue', config_json: '{"region":"us-east-1"}', secret_payload: null },
    });
    expect(upsertArgs({ ...withKind(e, 'unity'), secret: '' }, 'ws_active').args.secret_payload).toBe('');
  });

  it.each<[string, ReturnType<typeof newEditor>, boolean, boolean]>([
    ['a named Glue entry', { ...newEditor(), name: 'g' }, false, true],
    ['a blank name', { ...newEditor(), name: '  ' }, false, false],
    ['BigLake without location', { ...withKind(newEditor(), 'biglake'), name: 'b', values: { project_id: 'p', location: ' ', catalog_id: 'c' } }, false, false],
    ['while saving', { ...newEditor(), name: 'g' }, true, false],
  ])('%s can be saved: %s', (_n, e, busy, want) => expect(canSaveCatalog(e, busy)).toBe(want));
});
