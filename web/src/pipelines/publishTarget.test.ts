import { describe, expect, it } from 'vitest';
import { EMPTY_TARGET, readPublishTarget, writePublishTarget } from './publishTarget';

describe('publish target', () => {
  it('turning it on without configs writes a target with an empty config name, compactly', () => {
    const text = writePublishTarget('{\n  "version": 2\n}', EMPTY_TARGET);
    expect(text).toBe('{"version":2,"publish_target":{"catalog_config_name":"","catalog":"","database":"","table":"","format":"iceberg"}}');
    expect(readPublishTarget(text)).toEqual(EMPTY_TARGET);
  });

  it('turning it off removes the key', () => {
    expect(writePublishTarget('{"a":1,"publish_target":{}}', null)).toBe('{"a":1}');
  });

  it.each([
    ['{"publish_target":{"format":"hudi"}}', 'iceberg'],
    ['{"publish_target":{"format":"delta"}}', 'delta'],
  ])('reads the format of %s as %s', (text, format) => expect(readPublishTarget(text)?.format).toBe(format));

  it('keeps a pointer only when set, trimmed', () => {
    expect(JSON.parse(writePublishTarget('{}', { ...EMPTY_TARGET, metadata_pointer: '  ' })).publish_target).not.toHaveProperty('metadata_pointer');
    expect(JSON.parse(writePublishTarget('{}', { ...EMPTY_TARGET, metadata_pointer: ' s3://m.json ' })).publish_target.metadata_pointer).toBe('s3://m.json');
  });

  it('leaves text that is no JSON object alone and reads no target from it', () => {
    expect(writePublishTarget('nope', EMPTY_TARGET)).toBe('nope');
    expect(readPublishTarget('[1]')).toBeNull();
  });
});
