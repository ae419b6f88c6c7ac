// The Agents view's Documents tab: feeds the corpus that agents retrieve
// passages from, and tries a search over it.
import { useCallback, useEffect, useState, type ReactNode } from 'react';
import { Alert, Box, Button, Chip, Paper, TextField, Typography } from '@mui/material';
import { errorText, invoke } from '../lib/bridge';
import { useInspectorTelemetry } from '../lib/TelemetryProvider';
import { artifactLine, chunkPreview, ingestTextInput, mimeChip, type ArtifactRow, type ChunkRow } from './documentsLogic';
import { useCommand } from '../lib/useCommand';

const MONO = { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, monospace' };

/** A titled part of a screen, with its one-line note. */
export function Section(props: { title: string; line: string; children: ReactNode; testId: string }) {
  return (
    <Paper variant="outlined" sx={{ p: 2, display: 'grid', gap: 1.5, alignContent: 'start' }} data-testid={props.testId}>
      <Box>
        <Typography variant="subtitle1" component="h3">
          {props.title}
        </Typography>
        <Typography variant="body2" color="text.secondary">
          {props.line}
        </Typography>
      </Box>
      {props.children}
    </Paper>
  );
}

export function DocumentStore() {
  const [error, setError] = useState<string | null>(null);
  const { artifacts, loadState, load } = useArtifacts();
  return (
    <Box sx={{ p: 3, display: 'grid', gap: 2, maxWidth: 1280 }} data-testid="document-store">
      <Box>
        <Typography variant="h2" component="h2">
          Document Store
        </Typography>
        <Typography variant="body2" color="text.secondary">
          Ingest text files and notes into the workspace knowledge base. The agent can retrieve relevant passages using the
          context.retrieve_documents tool.
        </Typography>
      </Box>
      {error && (
        <Alert
          severity="error"
          data-testid="corpus-error"
          action={
            <Button color="inherit" size="small" onClick={() => setError(null)}>
              Dismiss
            </Button>
          }
        >
          <Typography variant="subtitle2">Corpus error</Typography>
          <Typography variant="body2" sx={{ wordBreak: 'break-word' }}>
            {error}
          </Typography>
        </Alert>
      )}
      <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: { xs: '1fr', lg: 'repeat(2, minmax(0, 1fr))' } }}>
        <FileIngest onIngested={load} onError={setError} />
        <TextIngest onIngested={load} onError={setError} />
        <ChunkSearch onError={setError} />
        <ArtifactList artifacts={artifacts} loadState={loadState} />
      </Box>
    </Box>
  );
}

/** The corpus's artifacts; a failed read shows an empty list. */
function useArtifacts() {
  const [artifacts, setArtifacts] = useState<ArtifactRow[]>([]);
  const [loadState, setLoadState] = useState<'idle' | 'loading' | 'ready'>('idle');
  const { track } = useCommand<void>();
  const load = useCallback(async () => {
    setLoadState((s) => (s === 'idle' ? 'loading' : s));
    await track(async (live) => {
      try {
        const rows = await invoke<ArtifactRow[]>('list_unstructured_artifacts', { limit: 100 });
        if (live()) setArtifacts(Array.isArray(rows) ? rows : []);
      } catch (e) {
        console.warn('[documents] list_unstructured_artifacts failed:', errorText(e));
        if (live()) setArtifacts([]);
      }
      if (live()) setLoadState('ready');
    });
  }, [track]);
  useEffect(() => void load(), [load]);
  return { artifacts, loadState, load };
}

interface IngestProps {
  onIngested(): Promise<void>;
  onError(text: string): void;
}

function FileIngest(props: IngestProps) {
  const telemetry = useInspectorTelemetry();
  const [filePath, setFilePath] = useState('');
  const ingest = useCommand<void>();
  const ingestFile = () =>
    ingest.track(async (live) => {
      const path = filePath.trim();
      try {
        await invoke('ingest_file_as_artifact', { filePath: path });
        telemetry.pushTrace({ level: 'info', message: 'File ingested', detail: path });
        if (!live()) return;
        setFilePath('');
        await props.onIngested();
      } catch (e) {
        const text = errorText(e);
        telemetry.pushTrace({ level: 'error', message: 'ingest_file_as_artifact failed', detail: text });
        if (live()) props.onError(text);
      }
    });
  return (
    <Section title="Ingest from file path" line="Read a local .txt or .md file and chunk it into the corpus" testId="corpus-file">
      <TextField
        label="Absolute file path"
        placeholder="/Users/you/documents/board_memo.txt"
        size="small"
        value={filePath}
        onChange={(e) => setFilePath(e.target.value)}
        slotProps={{ input: { sx: MONO } }}
      />
      <Box>
        <Button variant="contained" disabled={!filePath.trim() || ingest.pending} onClick={ingestFile}>
          {ingest.pending ? 'Ingesting…' : 'Ingest file'}
        </Button>
      </Box>
    </Section>
  );
}

function TextIngest(props: IngestProps) {
  const telemetry = useInspectorTelemetry();
  const [artifactId, setArtifactId] = useState('');
  const [title, setTitle] = useState('Manual note');
  const [body, setBody] = useState('');
  const ingest = useCommand<void>();
  const ingestText = () =>
    ingest.track(async (live) => {
      const input = ingestTextInput(artifactId, title, body);
      try {
        await invoke('unstructured_ingest_text', { input });
        telemetry.pushCommand({ command: 'unstructured_ingest_text', summary: input.artifactId, ok: true });
        telemetry.pushTrace({ level: 'info', message: 'Unstructured artifact ingested', detail: input.artifactId });
        if (!live()) return;
        setArtifactId(input.artifactId);
        await props.onIngested();
      } catch (e) {
        const text = errorText(e);
        telemetry.pushCommand({ command: 'unstructured_ingest_text', summary: input.artifactId, ok: false });
        telemetry.pushTrace({ level: 'error', message: 'unstructured_ingest_text failed', detail: text });
        if (live()) props.onError(text);
      }
    });
  return (
    <Section title="Ingest text" line="Chunk plain text documents into retrievable corpus units" testId="corpus-text">
      <TextField label="Artifact id (optional)" size="small" value={artifactId} onChange={(e) => setArtifactId(e.target.value)} />
      <TextField label="Title" size="small" value={title} onChange={(e) => setTitle(e.target.value)} />
      <TextField label="Body" multiline minRows={4} value={body} onChange={(e) => setBody(e.target.value)} />
      <Box>
        <Button variant="contained" disabled={!body.trim() || ingest.pending} onClick={ingestText}>
          {ingest.pending ? 'Ingesting…' : 'Ingest + chunk'}
        </Button>
      </Box>
    </Section>
  );
}

function ChunkSearch(props: { onError(text: string): void }) {
  const telemetry = useInspectorTelemetry();
  const [query, setQuery] = useState('');
  const [chunks, setChunks] = useState<ChunkRow[]>([]);
  const retrieve = useCommand<void>();
  const search = () =>
    retrieve.track(async (live) => {
      const q = query.trim();
      try {
        const rows = await invoke<ChunkRow[]>('retrieve_unstructured_corpus', { query: q, limit: 24 });
        const list = Array.isArray(rows) ? rows : [];
        telemetry.pushCommand({ command: 'retrieve_unstructured_corpus', summary: q, ok: true });
        telemetry.pushTrace({ level: 'info', message: 'Corpus retrieve completed', detail: `${list.length} chunks` });
        if (live()) setChunks(list);
      } catch (e) {
        telemetry.pushCommand({ command: 'retrieve_unstructured_corpus', summary: q, ok: false });
        if (live()) props.onError(errorText(e));
      }
    });
  return (
    <Section title="Retrieve" line="Run FTS-style search over indexed chunks" testId="corpus-search">
      <TextField label="Search query" size="small" value={query} onChange={(e) => setQuery(e.target.value)} />
      <Box>
        <Button variant="contained" disabled={!query.trim() || retrieve.pending} onClick={search}>
          {retrieve.pending ? 'Searching…' : 'Search chunks'}
        </Button>
      </Box>
      {chunks.map((c) => (
        <Paper key={c.chunkId} variant="outlined" sx={{ p: 1.25 }} data-testid="corpus-chunk">
          <Typography variant="caption" color="text.secondary" sx={MONO}>
            {c.artifactId} · chunk {c.chunkIndex}
          </Typography>
          <Typography variant="body2" sx={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
            {chunkPreview(c.text)}
          </Typography>
        </Paper>
      ))}
    </Section>
  );
}

function ArtifactList(props: { artifacts: ArtifactRow[]; loadState: 'idle' | 'loading' | 'ready' }) {
  const { artifacts } = props;
  return (
    <Section title={`Artifacts (${artifacts.length})`} line="Known corpus artifacts available to retrieval" testId="corpus-artifacts">
      {props.loadState !== 'ready' && artifacts.length === 0 ? (
        <Typography variant="body2" color="text.secondary">
          Loading artifacts…
        </Typography>
      ) : artifacts.length === 0 ? (
        <Box>
          <Typography variant="body2">No artifacts</Typography>
          <Typography variant="body2" color="text.secondary">
            Ingest a document above to seed the corpus.
          </Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gap: 1 }}>
          {artifacts.map((a) => (
            <Box key={a.artifactId} sx={{ display: 'flex', gap: 1, alignItems: 'flex-start' }} data-testid="corpus-artifact">
              <Chip size="small" label={mimeChip(a.mimeType)} variant="outlined" />
              <Box sx={{ minWidth: 0 }}>
                <Typography variant="body2" sx={{ wordBreak: 'break-word' }}>
                  {a.title}
                </Typography>
                <Typography variant="caption" color="text.secondary" sx={{ ...MONO, wordBreak: 'break-all' }}>
                  {artifactLine(a)}
                </Typography>
              </Box>
            </Box>
          ))}
        </Box>
      )}
    </Section>
  );
}
