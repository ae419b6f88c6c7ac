// The document store's own rules: which artifact id a note is stored under,
// and how chunks and artifacts read in the lists.
import { profileKeyFrom } from '../connect/sourcesLogic';

export interface ArtifactRow {
  artifactId: string;
  title: string;
  mimeType: string;
  sourceUri: string;
  sha256?: string;
  byteLength?: number;
  createdAt?: string;
  updatedAt?: string;
}

export interface ChunkRow {
  chunkId: string;
  artifactId: string;
  chunkIndex: number;
  text: string;
}

/** Where pasted text says it came from. */
export const MANUAL_SOURCE = 'corpus://manual';

/** The typed id, else one made from the title, else a clock id. */
export function artifactIdFor(typedId: string, title: string, now: number = Date.now()): string {
  return typedId.trim() || profileKeyFrom(title) || `artifact_${now}`;
}

export function ingestTextInput(typedId: string, title: string, body: string, now: number = Date.now()) {
  const artifactId = artifactIdFor(typedId, title, now);
  return {
    artifactId,
    title: title.trim() || artifactId,
    mimeType: 'text/plain',
    sourceUri: MANUAL_SOURCE,
    bodyText: body,
    maxChunkChars: 512,
  };
}

export const CHUNK_PREVIEW_CHARS = 400;

export function chunkPreview(text: string): string {
  return text.length > CHUNK_PREVIEW_CHARS ? `${text.slice(0, CHUNK_PREVIEW_CHARS)}…` : text;
}

export function mimeChip(mime: string): 'md' | 'txt' {
  return mime === 'text/markdown' ? 'md' : 'txt';
}

/** The artifact's second line: its id, and where it came from unless it was pasted. */
export function artifactLine(a: ArtifactRow): string {
  return a.sourceUri === MANUAL_SOURCE ? a.artifactId : `${a.artifactId} · ${a.sourceUri}`;
}
