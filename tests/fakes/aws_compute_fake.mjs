// EMR Serverless job runs and the Glue JSON 1.1 actions on loopback, each
// request's SigV4 signature recomputed with the npm aws4 signer (403 when it
// differs). Usage: node aws_compute_fake.mjs <port> <access key> <secret>.
// GET /_requests lists what was asked, unsigned, for the tests. A job run id
// "as-<STATE>" (EMR) or run id "as-<STATE>" (Glue) reads back in that state,
// "as-" without one; application "app-400" refuses a submit with an empty
// body, "app-lost" takes a submit and drops the connection unanswered, and
// "app-huge" answers a poll with 20 MiB. Glue job "no-id" starts without
// answering a run id, "errs" ends in ERROR, "stuck" refuses a stop in its
// Errors list and "silent" answers a stop with neither a submission nor an
// error.
// StartJobRun is checked as the service's published model checks it: a
// clientToken of 1..64 characters from [A-Za-z0-9._-] (a token seen before
// answers the run it started), an execution role, and an entry point of
// 1..256 characters that is not all white space. A job run's log location
// is where the model puts it, under configurationOverrides.
import http from 'node:http';
import crypto from 'node:crypto';
import { createRequire } from 'node:module';
import { catalogActions, glueCatalog } from './glue_catalog_fake.mjs';
const aws4 = createRequire(import.meta.url)('aws4');

const [port, accessKeyId, secretAccessKey] = process.argv.slice(2);
const requests = [];
const emrRuns = new Map();   // id -> {app, state}
const glueRuns = new Map();  // id -> {job, polls}
let next = 0;

function verify(req, body) {
  const auth = req.headers['authorization'] || '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return 'malformed authorization';
  const [, key, , region, service, signed] = m;
  if (key !== accessKeyId) return 'unknown access key';
  const headers = {};
  for (const name of signed.split(';')) headers[name] = req.headers[name];
  const token = req.headers['x-amz-security-token'];
  if (token !== undefined && !signed.split(';').includes('x-amz-security-token')) return 'token not signed';
  const sha = req.headers['x-amz-content-sha256'];
  if (sha !== undefined && sha !== crypto.createHash('sha256').update(body).digest('hex')) return 'payload hash differs';
  delete headers['x-amz-security-token'];
  const signer = new aws4.RequestSigner({ host: req.headers.host, path: req.url, method: req.method, service, region, headers, body },
                                         { accessKeyId, secretAccessKey, sessionToken: token });
  signer.prepareRequest();
  // aws4 adds Content-Length and Content-Type of its own: what the client
  // signed is what counts.
  const wanted = signed.split(';');
  for (const name of Object.keys(signer.request.headers))
    if (!wanted.includes(name.toLowerCase())) delete signer.request.headers[name];
  return signer.authHeader() === auth ? '' : 'signature does not match';
}

function send(res, status, value) {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
}

function refuseInvalid(res, message) {
  res.writeHead(400, { 'content-type': 'application/json', 'x-amzn-errortype': 'ValidationException' });
  res.end(JSON.stringify({ message }));
}

// The constraints of StartJobRunRequest that a client can get wrong; the
// first one broken is named, as the service names it.
function startJobRunViolation(input) {
  const bad = (member, rule) => `1 validation error detected: Value at '${member}' failed to satisfy constraint: ${rule}`;
  if (typeof input !== 'object' || input === null) return 'Request body is not a JSON object';
  const token = input.clientToken;
  if (token === undefined || token === null) return bad('clientToken', 'Member must not be null');
  if (typeof token !== 'string' || token.length < 1 || token.length > 64)
    return bad('clientToken', 'Member must have length between 1 and 64');
  if (!/^[A-Za-z0-9._-]+$/.test(token)) return bad('clientToken', 'Member must satisfy regular expression pattern: [A-Za-z0-9._-]+');
  if (typeof input.executionRoleArn !== 'string') return bad('executionRoleArn', 'Member must not be null');
  const submit = input.jobDriver && input.jobDriver.sparkSubmit;
  if (!submit || typeof submit !== 'object') return bad('jobDriver', 'Member must not be null');
  const entry = submit.entryPoint;
  if (typeof entry !== 'string') return bad('jobDriver.sparkSubmit.entryPoint', 'Member must not be null');
  if (entry.length < 1 || entry.length > 256)
    return bad('jobDriver.sparkSubmit.entryPoint', 'Member must have length less than or equal to 256');
  if (!/\S/.test(entry)) return bad('jobDriver.sparkSubmit.entryPoint', 'Member must satisfy regular expression pattern: .*\\S.*');
  const params = submit.sparkSubmitParameters;
  if (params !== undefined && (typeof params !== 'string' || params.length < 1 || params.length > 102400 || !/\S/.test(params)))
    return bad('jobDriver.sparkSubmit.sparkSubmitParameters', 'Member must have length between 1 and 102400');
  return '';
}

const emrTokens = new Map();  // app + token -> job run id

function emr(req, res, body) {
  const parts = req.url.split('/').slice(1).map(decodeURIComponent);
  if (parts[0] !== 'applications' || parts[2] !== 'jobruns') return send(res, 404, { message: 'no such route' });
  const app = parts[1];
  if (req.method === 'POST' && parts.length === 3 && app === 'app-400') {
    res.writeHead(400, { 'content-type': 'application/json' });
    return res.end();
  }
  if (req.method === 'GET' && parts.length === 4 && parts[3].startsWith('as-')) {
    const state = parts[3].slice(3);
    if (!state) return send(res, 200, {});
    return send(res, 200, { jobRun: { applicationId: app, jobRunId: parts[3], state, stateDetails: `details of ${state}`,
                                      configurationOverrides: { monitoringConfiguration: { s3MonitoringConfiguration: { logUri: `s3://logs/${app}/` } } } } });
  }
  if (req.method === 'POST' && parts.length === 3) {
    let input;
    try { input = JSON.parse(body); } catch { return refuseInvalid(res, 'Request body is not valid JSON'); }
    const violation = startJobRunViolation(input);
    if (violation) return refuseInvalid(res, violation);
    const key = `${app}\n${input.clientToken}`;
    let id = emrTokens.get(key);
    if (!id) {
      id = `jr-${++next}`;
      emrTokens.set(key, id);
      emrRuns.set(id, { app, state: 'RUNNING' });
    }
    // The run is started; only its answer is lost on the way back.
    if (app === 'app-lost') return req.socket.destroy();
    return send(res, 200, { applicationId: app, jobRunId: id, arn: `arn:aws:emr-serverless:::${id}` });
  }
  const run = emrRuns.get(parts[3]);
  if (!run || run.app !== app) return send(res, 404, { message: `Job run ${parts[3]} does not exist` });
  if (req.method === 'GET') {
    // A well-formed answer of 20 MiB, larger than any real job run.
    if (app === 'app-huge')
      return send(res, 200, { jobRun: { applicationId: app, jobRunId: parts[3], state: 'RUNNING', stateDetails: 'x'.repeat(20 << 20) } });
    // The first read finds the job running, the next one ended.
    if (run.state === 'RUNNING' && run.polled) run.state = app === 'app-fails' ? 'FAILED' : 'SUCCESS';
    run.polled = true;
    const state = run.state;
    return send(res, 200, { jobRun: { applicationId: app, jobRunId: parts[3], state, stateDetails: app === 'app-fails' && state === 'FAILED' ? 'driver exited 1' : '' } });
  }
  if (req.method === 'DELETE') {
    if (app === 'app-conflict') return send(res, 409, { message: 'Job run is in a state that cannot be cancelled' });
    run.state = 'CANCELLING';
    return send(res, 200, { applicationId: app, jobRunId: parts[3] });
  }
  return send(res, 405, { message: 'method not allowed' });
}

function glue(req, res, body) {
  const action = (req.headers['x-amz-target'] || '').replace(/^AWSGlue\./, '');
  if (req.headers['content-type'] !== 'application/x-amz-json-1.1') return send(res, 400, { __type: 'SerializationException' });
  const input = JSON.parse(body || '{}');
  if (catalogActions.has(action)) return send(res, ...glueCatalog(action, input));
  const missing = () => send(res, 400, { __type: 'com.amazonaws.glue#EntityNotFoundException', message: `Job ${input.JobName} not found` });
  if (input.JobName === 'missing') return missing();
  if (action === 'StartJobRun' && input.JobName === 'no-id') return send(res, 200, {});
  if (action === 'GetJobRun' && (input.RunId || '').startsWith('as-')) {
    const state = input.RunId.slice(3);
    if (!state) return send(res, 200, { JobRun: { Id: input.RunId } });
    return send(res, 200, { JobRun: { Id: input.RunId, JobName: input.JobName, JobRunState: state, LogGroupName: '/aws-glue/jobs', ErrorMessage: `details of ${state}` } });
  }
  if (action === 'GetJobRun' && input.RunId === 'no-run') return send(res, 200, {});
  if (action === 'StartJobRun') {
    const id = `jr_glue_${++next}`;
    glueRuns.set(id, { job: input.JobName, polls: 0, args: input.Arguments });
    return send(res, 200, { JobRunId: id });
  }
  const run = glueRuns.get(input.RunId || (input.JobRunIds || [])[0]);
  if (action === 'GetJobRun') {
    if (!run) return send(res, 400, { __type: 'EntityNotFoundException', message: 'run not found' });
    const ended = run.job === 'errs' ? 'ERROR' : 'SUCCEEDED';
    const state = run.stopped ? 'STOPPED' : run.polls++ === 0 ? 'RUNNING' : ended;
    const error = state === 'ERROR' ? { ErrorMessage: 'Internal service error' } : {};
    return send(res, 200, { JobRun: { Id: input.RunId, JobName: run.job, JobRunState: state, ...error } });
  }
  if (action === 'BatchStopJobRun') {
    const id = input.JobRunIds[0];
    if (input.JobName === 'silent') return send(res, 200, { SuccessfulSubmissions: [], Errors: [] });
    if (input.JobName === 'stuck' || !run)
      return send(res, 200, { SuccessfulSubmissions: [], Errors: [{ JobName: input.JobName, JobRunId: id, ErrorDetail: { ErrorCode: 'InvalidInputException', ErrorMessage: 'Job run cannot be stopped in its current state' } }] });
    run.stopped = true;
    return send(res, 200, { SuccessfulSubmissions: [{ JobName: input.JobName, JobRunId: id }], Errors: [] });
  }
  return send(res, 400, { __type: 'UnknownOperationException' });
}

const server = http.createServer((req, res) => {
  let chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    if (req.url === '/_requests') return send(res, 200, requests);
    const refused = verify(req, body);
    const signed = (/SignedHeaders=([^,]+)/.exec(req.headers['authorization'] || '') || [, ''])[1];
    requests.push({ method: req.method, path: req.url, target: req.headers['x-amz-target'] || '', body, refused,
                    signed, token: req.headers['x-amz-security-token'] || null });
    if (refused) return send(res, 403, { __type: 'InvalidSignatureException', message: refused });
    if (req.headers['x-amz-target']) return glue(req, res, body);
    return emr(req, res, body);
  });
});
// Port 0 takes a free one: the line says which.
server.listen(Number(port), '127.0.0.1', () => console.log(`listening ${server.address().port}`));
