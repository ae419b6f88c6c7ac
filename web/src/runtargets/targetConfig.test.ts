import { describe, expect, it } from 'vitest';
import { configFromFields, configSummary, fieldsFromConfig, rawConfigText, savedSecretKeys, targetCountText, targetIdFromName } from './targetConfig';

describe('target id from the name', () => {
  const now = 1_700_000_000_000;
  it.each([
    ['Analytics · prod', 'aws_glue', 'analytics_prod'],
    ['  Nightly EMR  ', 'aws_emr_serverless', 'nightly_emr'],
    ['···', 'aws_glue', `aws_glue_${now.toString(36)}`],
    ['', 'trino', `trino_${now.toString(36)}`],
  ])('%j (%s) → %s', (name, kind, want) => {
    expect(targetIdFromName(name, kind, now)).toBe(want);
  });
});

describe('configuration from the fields', () => {
  it('writes configured, then each filled field trimmed in the form order', () => {
    expect(JSON.parse(configFromFields('aws_glue', { region: ' eu-west-1 ', job_name: '  ' }))).toEqual({ configured: true, region: 'eu-west-1' });
    expect(configFromFields('aws_glue', { job_name: 'j', region: 'r' })).toBe('{\n  "configured": true,\n  "region": "r",\n  "job_name": "j"\n}');
  });
  it('leaves a blank credential out so the stored one is kept', () => {
    const stored = JSON.stringify({ configured: true, region: 'us-east-1', access_key_id: 'AKIAX', secret_access_key: '********' });
    const fields = fieldsFromConfig('aws_emr_serverless', stored);
    expect(fields.secret_access_key).toBe('');
    expect(fields.access_key_id).toBe('AKIAX');
    expect(savedSecretKeys(stored)).toEqual(new Set(['secret_access_key']));
    expect(JSON.parse(configFromFields('aws_emr_serverless', fields))).not.toHaveProperty('secret_access_key');
  });
  it('ignores keys of other kinds and non-text values', () => {
    expect(fieldsFromConfig('gcp_bigquery', '{"project_id":"p","dataset":7,"region":"x"}')).toEqual({ project_id: 'p', dataset: '', service_account_key_json: '' });
  });
  it('a kind without fields (unknown included) writes only configured', () => {
    expect(JSON.parse(configFromFields('mystery', { region: 'x' }))).toEqual({ configured: true });
  });
});

describe('raw editor text', () => {
  it.each([
    ['{"a":1}', '{\n  "a": 1\n}'],
    ['region=us-east-1', 'region=us-east-1'],
  ])('%s', (stored, want) => {
    expect(rawConfigText(stored)).toBe(want);
  });
});

describe('card summary', () => {
  it.each([
    ['{"job_name":"j","region":"r","secret_access_key":"********"}', 'r · j'],
    ['{"configured":true,"host":"h","port":"1","catalog":"c"}', 'configured · host · port'],
    ['[1,2]', '—'],
    ['not json', '—'],
  ])('%s → %s', (cfg, want) => {
    expect(configSummary(cfg)).toBe(want);
  });
  it('counts targets', () => {
    expect([0, 1, 2].map(targetCountText)).toEqual(['0 run targets configured', '1 run target configured', '2 run targets configured']);
  });
});
