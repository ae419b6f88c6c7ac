#!/usr/bin/env node
// Writes the page's catalogue of core commands (names and the argument keys
// their bodies read) from the C++ registration files, so a command renamed or
// an argument made required in the core fails the page's type check.
//
//   node scripts/gen-commands.mjs [--root <repo>] [--out <file>] [--stamp <file>]
//
// `--stamp` names a file touched only when the catalogue's text changed (or
// the stamp is missing): the build's record that the catalogue is current.
//
// The scan is textual: it finds `table.add_async("name", body)` (and the sync
// and text forms), follows the body (a lambda, or a function in the scanned
// files) and the helpers it hands its `const Args&` to, and collects
// `args.required<T>("key")` / `args.optional<T>("key")`. Whenever it cannot see
// every read (a factory body, a helper it cannot find, a computed key, the raw
// payload) the command's arguments stay open to extra keys, so the catalogue
// never forbids an argument the core really reads.
import { readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const DEFAULT_ROOT = resolve(here, '../..');
/** Where the registration files live, relative to the repository root. */
export const SOURCE_DIRS = ['app/commands'];
/** The shell's own (plugin) commands the main window may call, by their grant list. */
export const PLUGIN_GRANTS = 'app/shell/plugin_acl.cpp';
/** The catalogue, relative to web/. Moving the bridge moves only this line. */
export const OUTPUT = 'src/lib/bridge/commands.gen.ts';

// ---------------------------------------------------------------- C++ text

/** The text with comments blanked (offsets kept); strings stay as they are. */
export function blankComments(src) {
  const out = src.split('');
  let i = 0;
  const n = src.length;
  while (i < n) {
    const c = src[i];
    const d = src[i + 1];
    if (c === '/' && d === '/') {
      while (i < n && src[i] !== '\n') out[i++] = ' ';
    } else if (c === '/' && d === '*') {
      const end = src.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      for (; i < stop; i++) if (src[i] !== '\n') out[i] = ' ';
    } else if (c === 'R' && d === '"' && !/[\w]/.test(src[i - 1] ?? '')) {
      const open = src.indexOf('(', i + 2);
      const delim = src.slice(i + 2, open);
      const end = src.indexOf(`)${delim}"`, open);
      i = end < 0 ? n : end + delim.length + 2;
    } else if (c === '"' || c === "'") {
      i = skipQuoted(src, i);
    } else {
      i++;
    }
  }
  return out.join('');
}

function skipQuoted(src, i) {
  const q = src[i];
  i++;
  while (i < src.length && src[i] !== q) {
    if (src[i] === '\\') i++;
    if (src[i] === '\n') break;
    i++;
  }
  return i + 1;
}

/** Index just past the bracket that closes the one at `open` (strings skipped). */
export function closing(src, open) {
  const pairs = { '(': ')', '{': '}', '[': ']' };
  const stack = [pairs[src[open]]];
  let i = open + 1;
  while (i < src.length && stack.length) {
    const c = src[i];
    if (c === '"' || c === "'") {
      if (c === '"' && src[i - 1] === 'R') {
        const paren = src.indexOf('(', i);
        const delim = src.slice(i + 1, paren);
        const end = src.indexOf(`)${delim}"`, paren);
        i = end < 0 ? src.length : end + delim.length + 2;
        continue;
      }
      if (c === "'" && /[0-9a-fA-F]/.test(src[i - 1] ?? '') && /[0-9a-fA-F]/.test(src[i + 1] ?? '')) {
        i++; // a digit separator
        continue;
      }
      i = skipQuoted(src, i);
      continue;
    }
    if (pairs[c]) stack.push(pairs[c]);
    else if (c === stack[stack.length - 1]) stack.pop();
    i++;
  }
  return i;
}

/** The template argument text starting at `<` (index of `<`), and the index past `>`. */
function templateArg(src, lt) {
  let depth = 0;
  for (let i = lt; i < src.length; i++) {
    if (src[i] === '<') depth++;
    else if (src[i] === '>' && --depth === 0) return [src.slice(lt + 1, i).trim(), i + 1];
  }
  return [null, src.length];
}

/** The text with the insides of string literals blanked (offsets kept). */
function blankStrings(src) {
  let out = '';
  let i = 0;
  while (i < src.length) {
    if (src[i] === '"') {
      let end = skipQuoted(src, i);
      if (src[i - 1] === 'R') {
        const paren = src.indexOf('(', i);
        const close = src.indexOf(`)${src.slice(i + 1, paren)}"`, paren);
        end = close < 0 ? src.length : close + (paren - i) + 1;
      }
      out += '"' + ' '.repeat(Math.max(0, end - i - 2)) + '"';
      i = end;
    } else {
      out += src[i++];
    }
  }
  return out.slice(0, src.length);
}

/** Brace depth of each offset of a body text (the body's own braces excluded). */
function braceDepthAt(body, at) {
  let depth = 0;
  for (let i = 0; i < at; i++) {
    const c = body[i];
    if (c === '"') {
      i = skipQuoted(body, i) - 1;
    } else if (c === '{') depth++;
    else if (c === '}') depth--;
  }
  return depth;
}

// ---------------------------------------------------------------- types

const NUMBER = new Set([
  'int', 'long', 'short', 'unsigned', 'double', 'float', 'std::size_t', 'size_t', 'records::Usize', 'Usize',
  ...['8', '16', '32', '64'].flatMap((b) => [`std::int${b}_t`, `std::uint${b}_t`, `int${b}_t`, `uint${b}_t`]),
]);

/** The TypeScript type of a value decoded as C++ type `t`. */
export function tsType(t) {
  t = t.replace(/\s+/g, ' ').trim();
  if (t === 'std::string' || t === 'std::string_view') return 'string';
  if (t === 'bool') return 'boolean';
  if (NUMBER.has(t)) return 'number';
  const inner = /^(std::vector|std::optional|std::map|std::unordered_map)\s*<(.*)>$/.exec(t);
  if (inner) {
    const [, kind, rest] = inner;
    if (kind === 'std::vector') return `readonly ${paren(tsType(rest))}[]`;
    if (kind === 'std::optional') return `${tsType(rest)} | null`;
    const comma = topLevelComma(rest);
    if (comma > 0 && /^std::string$/.test(rest.slice(0, comma).trim())) {
      return `Record<string, ${tsType(rest.slice(comma + 1))}>`;
    }
  }
  return 'unknown';
}

function paren(t) {
  return /[|&]/.test(t) ? `(${t})` : t;
}

function topLevelComma(s) {
  let depth = 0;
  for (let i = 0; i < s.length; i++) {
    if (s[i] === '<') depth++;
    else if (s[i] === '>') depth--;
    else if (s[i] === ',' && depth === 0) return i;
  }
  return -1;
}

// ---------------------------------------------------------------- scanning

const REGISTRATION = /\b(add_async_text|add_async|add_sync)\s*\(\s*"([^"]+)"\s*,|\badd\s*\(\s*"([^"]+)"\s*,\s*CommandKind::\w+\s*,/g;

/** The name of the `const Args&` parameter in a parameter list ('' when unnamed, null when none). */
function argsParam(params) {
  const m = /\bArgs\s*&\s*(\w*)/.exec(params);
  return m ? m[1] : null;
}

/** Finds the definition of function `name` taking a `const Args&`, across the files. */
function findFunction(files, name, preferred) {
  const bare = name.replace(/^.*::/, '');
  const re = new RegExp(`\\b${bare}\\s*\\(`, 'g');
  for (const file of [preferred, ...files.filter((f) => f !== preferred)]) {
    re.lastIndex = 0;
    let m;
    while ((m = re.exec(file.text))) {
      const open = m.index + m[0].length - 1;
      const close = closing(file.text, open);
      const params = file.text.slice(open + 1, close - 1);
      const param = argsParam(params);
      if (param === null) continue;
      const after = /^\s*(?:const\s*)?(?:noexcept\s*)?(?:->[^{;]*)?\{/.exec(file.text.slice(close));
      if (!after) continue;
      const brace = close + after[0].length - 1;
      return { file, param, body: file.text.slice(brace + 1, closing(file.text, brace) - 1) };
    }
  }
  return null;
}

/**
 * Collects the argument reads of a body whose Args parameter is `param`.
 * `top` says whether the body itself runs unconditionally, so that its
 * top-level required reads are required of every call.
 */
function scanBody(files, file, body, param, top, seen, into) {
  if (!param) return;
  const useRe = new RegExp(`\\b${param}\\b`, 'g');
  const code = blankStrings(body);
  let m;
  while ((m = useRe.exec(code))) {
    const at = m.index;
    if (body[at - 1] === '.' || body.slice(at - 2, at) === '->') continue;
    const rest = body.slice(at + param.length);
    const read = /^\s*\.\s*(required|optional)\s*</.exec(rest);
    if (read) {
      const lt = at + param.length + read[0].length - 1;
      const [type, past] = templateArg(body, lt);
      const key = /^\s*\(\s*"([^"]*)"\s*\)/.exec(body.slice(past));
      if (!type || !key) {
        into.open = true;
        continue;
      }
      const required = read[1] === 'required' && top && braceDepthAt(body, at) === 0;
      addKey(into, key[1], tsType(type), required);
      continue;
    }
    if (/^\s*\.\s*command\s*\(/.test(rest)) continue;
    if (/^\s*[,)]/.test(rest)) {
      // Handed to a helper: follow it when it is a plain call we can find.
      const callee = enclosingCallee(body, at);
      const fn = callee && !seen.has(callee) ? findFunction(files, callee, file) : null;
      if (!fn) {
        if (!callee || !seen.has(callee)) into.open = true;
        continue;
      }
      seen.add(callee);
      scanBody(files, fn.file, fn.body, fn.param, top && braceDepthAt(body, at) === 0, seen, into);
      continue;
    }
    if (/^\s*[;=]/.test(rest) && /(?:const\s+)?Args\s*&\s*$/.test(body.slice(0, at))) continue; // its own declaration
    into.open = true;
  }
}

/** The name of the function whose argument list holds offset `at`, if a plain call. */
function enclosingCallee(body, at) {
  let depth = 0;
  for (let i = at - 1; i >= 0; i--) {
    const c = body[i];
    if (c === ')') depth++;
    else if (c === '(') {
      if (depth === 0) {
        const name = /([A-Za-z_][\w:]*)\s*(?:<[^<>()]*>)?\s*$/.exec(body.slice(0, i));
        return name ? name[1] : null;
      }
      depth--;
    } else if ((c === ';' || c === '{' || c === '}') && depth === 0) return null;
  }
  return null;
}

function addKey(into, key, type, required) {
  const had = into.keys.get(key);
  if (!had) {
    into.keys.set(key, { types: new Set([type]), required });
  } else {
    had.types.add(type);
    had.required ||= required;
  }
}

/** Every command registered in the files: name, kind, keys, and whether open. */
export function scanSources(sources) {
  const files = sources.map(({ path, text }) => ({ path, text: blankComments(text) }));
  const commands = new Map();
  for (const file of files) {
    REGISTRATION.lastIndex = 0;
    let m;
    while ((m = REGISTRATION.exec(file.text))) {
      const name = m[2] ?? m[3];
      const start = m.index + m[0].length;
      const callOpen = file.text.indexOf('(', m.index);
      const end = closing(file.text, callOpen) - 1;
      const expr = file.text.slice(start, end).trim();
      const entry = { name, keys: new Map(), open: false, file: file.path };
      if (expr.startsWith('[')) {
        const capEnd = closing(file.text, start + file.text.slice(start).indexOf('['));
        const pOpen = file.text.indexOf('(', capEnd);
        const pClose = closing(file.text, pOpen);
        const param = argsParam(file.text.slice(pOpen + 1, pClose - 1));
        const brace = file.text.indexOf('{', pClose);
        const body = file.text.slice(brace + 1, closing(file.text, brace) - 1);
        scanBody(files, file, body, param, true, new Set(), entry);
      } else if (/^[A-Za-z_][\w:]*$/.test(expr)) {
        const fn = findFunction(files, expr, file);
        if (fn) scanBody(files, fn.file, fn.body, fn.param, true, new Set([expr]), entry);
        else entry.open = true;
      } else {
        entry.open = true; // a body made by a factory: its reads are not visible here
      }
      if (commands.has(name)) throw new Error(`command ${name} is registered twice (${file.path})`);
      commands.set(name, entry);
    }
  }
  return [...commands.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
}

// ---------------------------------------------------------------- output

function quoteKey(k) {
  return /^[A-Za-z_$][\w$]*$/.test(k) ? k : JSON.stringify(k);
}

/** The plugin command names in a grant list's text; their arguments are not scanned. */
export function scanPluginGrants(text) {
  const names = new Set();
  for (const m of blankComments(text).matchAll(/"(plugin:[\w-]+\|[\w-]+)"/g)) names.add(m[1]);
  return [...names].sort().map((name) => ({ name, keys: new Map(), open: true }));
}

/** The TypeScript text of the catalogue. */
export function render(commands, plugins = []) {
  const lines = [
    '// Generated by web/scripts/gen-commands.mjs from the core\'s command registrations.',
    '// Do not edit: `npm run typecheck` (or the build) writes it again.',
    '',
    '/** Extra keys a command may read that the scan could not see. */',
    'export type OpenArgs = Record<string, unknown>;',
    '',
    '/** The argument object of every core command, by name. */',
    'export type CommandArgs = {',
  ];
  for (const c of commands) {
    const fields = [...c.keys.entries()].map(([k, v]) => {
      const t = [...v.types].sort().join(' | ');
      return v.required ? `${quoteKey(k)}: ${t}` : `${quoteKey(k)}?: ${t.includes('null') ? t : `${t} | null`}`;
    });
    let shape;
    if (!fields.length) shape = c.open ? 'OpenArgs' : 'Record<string, never>';
    else shape = `{ ${fields.join('; ')} }${c.open ? ' & OpenArgs' : ''}`;
    lines.push(`  ${quoteKey(c.name)}: ${shape};`);
  }
  if (plugins.length) lines.push('  // the shell\'s own commands');
  for (const p of plugins) lines.push(`  ${JSON.stringify(p.name)}: OpenArgs;`);
  lines.push('};', '');
  const needing = commands.filter((c) => [...c.keys.values()].some((v) => v.required)).map((c) => c.name);
  lines.push('/** The commands with at least one required argument. */');
  lines.push(`export type CommandsNeedingArgs =${needing.length ? needing.map((n) => `\n  | ${JSON.stringify(n)}`).join('') : ' never'};`);
  lines.push('');
  return lines.join('\n');
}

function listSources(root) {
  const out = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.(cpp|hpp|h|cc)$/.test(e.name)) out.push(p);
    }
  };
  for (const d of SOURCE_DIRS) if (existsSync(join(root, d))) walk(join(root, d));
  return out.sort().map((p) => ({ path: relative(root, p), text: readFileSync(p, 'utf8') }));
}

/** Writes the catalogue when its text changed; answers the commands found and whether it changed. */
export function generate({ root = DEFAULT_ROOT, out = resolve(root, 'web', OUTPUT) } = {}) {
  const commands = scanSources(listSources(root));
  if (!commands.length) throw new Error(`no command registrations found under ${SOURCE_DIRS.join(', ')} in ${root}`);
  const grants = join(root, PLUGIN_GRANTS);
  const plugins = existsSync(grants) ? scanPluginGrants(readFileSync(grants, 'utf8')) : [];
  const text = render(commands, plugins);
  const old = existsSync(out) ? readFileSync(out, 'utf8') : null;
  // Unchanged text is not written again, so the build does not see a new file.
  if (old !== text) writeFileSync(out, text);
  return { commands, changed: old !== text };
}

if (process.argv[1] && import.meta.url === pathToFileURL(resolve(process.argv[1])).href) {
  const argv = process.argv.slice(2);
  const opt = (k) => {
    const i = argv.indexOf(k);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const root = resolve(opt('--root') ?? DEFAULT_ROOT);
  const out = opt('--out') ? resolve(opt('--out')) : resolve(root, 'web', OUTPUT);
  const { changed } = generate({ root, out });
  const stamp = opt('--stamp');
  if (stamp && (changed || !existsSync(stamp))) writeFileSync(resolve(stamp), '');
}
