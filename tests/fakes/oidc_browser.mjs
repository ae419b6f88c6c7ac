// A browser stand-in for sign-in tests: follows an authorization URL through
// the provider's dev login and consent pages with its own cookie jar, then
// requests the loopback redirect like a browser would. Usage:
//   node oidc_browser.mjs <url> [login]
// The provider's CA comes from NODE_EXTRA_CA_CERTS.
const [, , start, login = 'alice'] = process.argv;
const jar = new Map();

function keepCookies(res) {
  for (const c of res.headers.getSetCookie()) {
    const [pair] = c.split(';');
    const eq = pair.indexOf('=');
    jar.set(pair.slice(0, eq).trim(), pair.slice(eq + 1));
  }
}
const cookieHeader = () => [...jar].map(([k, v]) => `${k}=${v}`).join('; ');

async function go(url, form) {
  const init = { redirect: 'manual', headers: { cookie: cookieHeader() } };
  if (form) {
    init.method = 'POST';
    init.headers['content-type'] = 'application/x-www-form-urlencoded';
    init.body = new URLSearchParams(form).toString();
  }
  const res = await fetch(url, init);
  keepCookies(res);
  return res;
}

let url = start;
let form;
for (let step = 0; step < 20; step += 1) {
  const target = new URL(url);
  if (target.hostname === '127.0.0.1' && target.protocol === 'http:' && target.pathname === '/callback') {
    const res = await fetch(url);
    process.stdout.write(`redirect answered ${res.status}\n`);
    process.exit(0);
  }
  const res = await go(url, form);
  form = undefined;
  if (res.status >= 300 && res.status < 400) {
    url = new URL(res.headers.get('location'), url).toString();
    continue;
  }
  const html = await res.text();
  const action = /<form[^>]*action="([^"]+)"/.exec(html);
  if (!action) throw new Error(`no form at ${url} (${res.status}): ${html.slice(0, 300)}`);
  url = new URL(action[1].replace(/&amp;/g, '&'), url).toString();
  form = html.includes('name="login"') ? { prompt: 'login', login, password: 'x' } : { prompt: 'consent' };
}
throw new Error('too many steps');
