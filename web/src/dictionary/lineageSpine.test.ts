import { describe, expect, it } from 'vitest';
import { activeStep, shortArtifact, spineEdges, stageColour } from './lineageSpine';

const ev = (lineage_id: string, stage: string, artifact_id: string, parent_lineage_id: string | null = null) => ({ lineage_id, parent_lineage_id, stage, artifact_type: 'pipeline_spec', artifact_id });

describe('lineage spine', () => {
  it.each([
    ['a'.repeat(16), 'a'.repeat(16)],
    ['abcdefgh' + '123456789012', '…123456789012'],
  ])('shows artifact %s as %s', (id, want) => {
    expect(shortArtifact(id)).toBe(want);
  });

  it('draws an edge per event whose parent is listed, naming the child artifact only when it differs', () => {
    const events = [ev('1', 'ingest', 'pl'), ev('2', 'transform', 'pl', '1'), ev('3', 'publish', 'asset_0123456789abcdef', '2'), ev('4', 'publish', 'x', 'gone')];
    expect(spineEdges(events)).toEqual(['ingest → transform', 'transform → publish (…456789abcdef)']);
  });

  it.each([
    ['ingest', 0],
    ['transform', 1],
    ['publish', 2],
    ['other', 2],
  ])('stage %s is step %s', (stage, step) => expect(activeStep(stage)).toBe(step));

  it('colours unknown stages grey', () => {
    expect(stageColour('publish')).toBe('#8b5cf6');
    expect(stageColour('mystery')).toBe('#64748b');
  });
});
