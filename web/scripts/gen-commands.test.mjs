import { describe, expect, it } from 'vitest';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { blankComments, generate, render, scanPluginGrants, scanSources, tsType } from './gen-commands.mjs';

// A registration file in the core's own style: named bodies, lambdas, helpers
// that take the arguments, factories, and text that only looks like code.
const HANDLERS = String.raw`
namespace korvu {
namespace {

Result<std::string> read_scope(const Args& a) {
    auto ws = KORVU_TRY(a.required<std::string>("workspaceId"));
    auto layer = KORVU_TRY(a.optional<std::string>("layer"));
    return ws + layer.value_or("");
}

Result<Json> list_things(Context& ctx, const Args& args) {
    auto scope = KORVU_TRY(read_scope(args));
    auto limit = KORVU_TRY(args.optional<std::int64_t>("limit"));
    if (limit && *limit > 10) {
        auto why = KORVU_TRY(args.required<std::string>("reason"));  // only for big pages
    }
    return Json::array();
}

Result<Json> raw_reader(Context&, const Args& args) {
    if (args.payload().is_object()) return Json(1);
    return Json(KORVU_TRY(args.required<std::string>("schema")));
}

CommandBody deleting(std::string key) {
    return [key](Context&, const Args& args) -> Result<Json> { return Json(KORVU_TRY(args.required<std::string>(key))); };
}

}  // namespace

void register_thing_commands(CommandTable& table) {
    table.add_async("list_things", list_things);
    table.add_async("save_thing", [](Context& ctx, const Args& args) -> Result<Json> {
        auto spec = KORVU_TRY(args.required<ThingSpec>("spec"));
        auto tags = KORVU_TRY(args.optional<std::vector<std::string>>("tags"));
        auto note = std::string(R"(args.required<std::string>("notAKey"))");
        auto label = "args";
        return Json(nullptr);
    });
    // table.add_async("commented_out", list_things);
    /* table.add_async("also_commented", list_things); */
    table.add_sync("ping", [](Context&, const Args&) -> Result<Json> { return Json("pong"); });
    table.add_async("read_raw", raw_reader);
    table.add_async("delete_thing", deleting("thingId"));
    table.add_async("uses_elsewhere", helper_in_another_library);
    table.add_async_text("export_things",
                         [](Context& ctx, const Args& args) -> Result<std::string> { return outside_helper(ctx, args); });
}

}  // namespace korvu
`;

const byName = (commands) => Object.fromEntries(commands.map((c) => [c.name, c]));
const keys = (c) =>
  Object.fromEntries([...c.keys.entries()].map(([k, v]) => [k, { types: [...v.types], required: v.required }]));

describe('scanning the registrations', () => {
  const found = byName(scanSources([{ path: 'app/commands/handlers_things.cpp', text: HANDLERS }]));

  it('finds every registration form and nothing inside comments', () => {
    expect(Object.keys(found).sort()).toEqual(
      ['delete_thing', 'export_things', 'list_things', 'ping', 'read_raw', 'save_thing', 'uses_elsewhere'].sort(),
    );
  });

  it('reads a named body through the helper it hands its arguments to', () => {
    expect(keys(found.list_things)).toEqual({
      workspaceId: { types: ['string'], required: true },
      layer: { types: ['string'], required: false },
      limit: { types: ['number'], required: false },
      // read only on one branch, so a call without it is still a good call
      reason: { types: ['string'], required: false },
    });
    expect(found.list_things.open).toBe(false);
  });

  it('reads a lambda body, ignoring look-alikes in strings', () => {
    expect(keys(found.save_thing)).toEqual({
      spec: { types: ['unknown'], required: true },
      tags: { types: ['readonly string[]'], required: false },
    });
    expect(found.save_thing.open).toBe(false);
    expect(found.ping).toMatchObject({ open: false, keys: new Map() });
  });

  it.each([
    ['read_raw', 'reads the raw payload', ['schema']],
    ['delete_thing', 'is made by a factory', []],
    ['uses_elsewhere', 'is defined outside the scanned files', []],
    ['export_things', 'hands its arguments to a helper it cannot see', []],
  ])('leaves %s open to extra keys: it %s', (name, _why, seen) => {
    expect(found[name].open).toBe(true);
    expect([...found[name].keys.keys()]).toEqual(seen);
  });

  it('refuses a name registered twice', () => {
    const twice = 'void r(CommandTable& t) { t.add_async("x", a); t.add_sync("x", b); }';
    expect(() => scanSources([{ path: 'a.cpp', text: twice }])).toThrow(/x is registered twice/);
  });
});

describe('the catalogue text', () => {
  it.each([
    ['std::string', 'string'],
    ['bool', 'boolean'],
    ['std::uint16_t', 'number'],
    ['double', 'number'],
    ['records::Usize', 'number'],
    ['std::vector<std::int64_t>', 'readonly number[]'],
    ['std::optional<std::string>', 'string | null'],
    ['std::vector<std::optional<bool>>', 'readonly (boolean | null)[]'],
    ['std::map<std::string, double>', 'Record<string, number>'],
    ['Json', 'unknown'],
    ['ThingSpec', 'unknown'],
  ])('maps %s to %s', (cpp, ts) => expect(tsType(cpp)).toBe(ts));

  it('writes required, optional, open and empty argument shapes', () => {
    const text = render(scanSources([{ path: 'h.cpp', text: HANDLERS }]), scanPluginGrants('{"plugin:window|close", "x"}'));
    expect(text).toContain('  list_things: { workspaceId: string; layer?: string | null; limit?: number | null; reason?: string | null };');
    expect(text).toContain('  ping: Record<string, never>;');
    expect(text).toContain('  read_raw: { schema: string } & OpenArgs;');
    expect(text).toContain('  delete_thing: OpenArgs;');
    expect(text).toContain('  "plugin:window|close": OpenArgs;');
    expect(text).not.toContain('"x"');
    expect(text).toMatch(/export type CommandsNeedingArgs =\n {2}\| "list_things"\n {2}\| "read_raw"\n {2}\| "save_thing";/);
  });

  it('blanks comments but keeps offsets and strings', () => {
    const src = 'a("// not a comment"); // gone\n/* gone\n too */ b';
    const out = blankComments(src);
    expect(out.length).toBe(src.length);
    expect(out).toContain('a("// not a comment");');
    expect(out).not.toContain('gone');
    expect(out.trimEnd().endsWith('b')).toBe(true);
  });
});

describe('writing the catalogue', () => {
  it('writes it once and leaves an unchanged catalogue untouched', () => {
    const root = mkdtempSync(join(tmpdir(), 'korvu-gen-'));
    try {
      mkdirSync(join(root, 'app/commands'), { recursive: true });
      writeFileSync(join(root, 'app/commands/handlers_things.cpp'), HANDLERS);
      const out = join(root, 'commands.gen.ts');
      expect(generate({ root, out }).changed).toBe(true);
      const text = readFileSync(out, 'utf8');
      writeFileSync(out, text); // same text, but a fresh mtime to compare against
      const rewritten = statSync(out).mtimeMs;
      expect(generate({ root, out }).changed).toBe(false);
      expect(statSync(out).mtimeMs).toBe(rewritten);
      expect(readFileSync(out, 'utf8')).toContain('save_thing');
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });

  it('fails when no registration is found rather than writing an empty catalogue', () => {
    const root = mkdtempSync(join(tmpdir(), 'korvu-gen-'));
    try {
      expect(() => generate({ root, out: join(root, 'x.ts') })).toThrow(/no command registrations/);
    } finally {
      rmSync(root, { recursive: true, force: true });
    }
  });
});
