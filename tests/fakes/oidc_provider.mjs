// A real OpenID Connect provider for sign-in tests, on https at 127.0.0.1 with
// a certificate authority made for this run. Prints one JSON line:
// {"port": N, "issuer": "https://127.0.0.1:N/", "ca_file": "..."} and serves
// until killed. One public native client "korvu-test" (PKCE, loopback
// redirect on any port, refresh tokens), short token lives, dev login and
// consent pages (any login, any password). Usage: node oidc_provider.mjs <dir>
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import Provider from 'oidc-provider';

const dir = process.argv[2];
const file = (name) => path.join(dir, name);
const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=korvu test CA',
  '-keyout', file('ca.key'), '-out', file('ca.pem'));
openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', file('server.key'),
  '-out', file('server.csr'));
const ext = file('server.ext');
writeFileSync(ext, 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n');
openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
  '-CAcreateserial', '-days', '2', '-extfile', ext, '-out', file('server.pem'));

const server = https.createServer({ key: readFileSync(file('server.key')), cert: readFileSync(file('server.pem')) });
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const { port } = server.address();
const issuer = `https://127.0.0.1:${port}/`;

const provider = new Provider(issuer, {
  clients: [{
    client_id: 'korvu-test',
    application_type: 'native',
    token_endpoint_auth_method: 'none',
    redirect_uris: ['http://127.0.0.1/callback'],
    grant_types: ['authorization_code', 'refresh_token'],
    response_types: ['code'],
  }],
  scopes: ['openid', 'email', 'profile', 'offline_access'],
  claims: { openid: ['sub'], email: ['email'], profile: ['name'] },
  conformIdTokenClaims: false,
  extraParams: ['connection'],
  issueRefreshToken: async (_ctx, client) => client.grantTypeAllowed('refresh_token'),
  ttl: { AccessToken: 120, IdToken: 120, RefreshToken: 3600, Grant: 3600, Session: 3600, Interaction: 600 },
  findAccount: async (_ctx, id) => ({
    accountId: id,
    claims: async () => ({ sub: id, email: `${id}@example.com`, name: `Person ${id}` }),
  }),
  features: { devInteractions: { enabled: true } },
});
provider.proxy = false;
server.on('request', provider.callback());
process.stdout.write(`${JSON.stringify({ port, issuer, ca_file: file('ca.pem') })}\n`);
