// The pipeline spec drawn as a node graph. The text is the truth: every edit
// goes back through specModel.ts, and the graph is rebuilt from the new text.
import { forwardRef, useCallback, useEffect, useImperativeHandle, useMemo, useRef, useState, type DragEvent, type ForwardedRef } from 'react';
import { Box, Tooltip, Typography, useTheme } from '@mui/material';
import {
  Background,
  BackgroundVariant,
  Handle,
  MarkerType,
  MiniMap,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useNodesState,
  useReactFlow,
  type Connection,
  type Edge,
  type Node,
  type NodeProps,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import {
  addEdge,
  addNode,
  deleteNode,
  layoutDag,
  newNodeId,
  nodeHint,
  overlayKey,
  parseSpec,
  PROBLEM_TEXT,
  replaceEdges,
  stepKind,
  type NodeProblem,
  type ScheduleOverlay,
  type SpecNode,
} from './specModel';
import { CanvasMenu, type CanvasMenuState } from './CanvasMenu';

export const PALETTE_MIME = 'application/korvudb-palette-node';
const OVERLAY_PREFIX = '__korvu_';

export interface CanvasHandle {
  fitView(): void;
  zoomIn(): void;
  zoomOut(): void;
  deleteSelected(): void;
  addNode(partial: Omit<SpecNode, 'id'>, idHint: string): string | null;
}

export interface PipelineCanvasProps {
  specText: string;
  selectedId: string | null;
  editable: boolean;
  overlays: readonly ScheduleOverlay[];
  /** A new value fits the view again: another pipeline was opened. */
  fitKey?: string;
  onChange(text: string): void;
  onSelect(id: string | null): void;
}

type StepData = { node: SpecNode; problem: NodeProblem | null; selected: boolean };
type OverlayData = { title: string; subtitle: string };

function StepCard({ data }: NodeProps<Node<StepData>>) {
  const theme = useTheme();
  const kind = stepKind(data.node.kind);
  const colour = kind.colour === 'default' ? theme.palette.grey[500] : theme.palette[kind.colour].main;
  const isSource = data.node.kind.toLowerCase() === 'source';
  const border = data.problem ? `2px solid ${theme.palette.error.main}` : data.selected ? `2px solid ${colour}` : `1px solid ${theme.palette.divider}`;
  const card = (
    <Box
      data-testid={`step-node-${data.node.id}`}
      data-problem={data.problem ?? ''}
      sx={{
        minWidth: 190,
        maxWidth: 240,
        bgcolor: 'background.paper',
        border,
        borderRadius: 1,
        overflow: 'hidden',
        boxShadow: data.problem ? `0 0 0 4px ${theme.palette.error.light}40` : 1,
      }}
    >
      {!isSource && <Handle type="target" position={Position.Left} />}
      <Box sx={{ bgcolor: colour, color: theme.palette.getContrastText(colour), px: 1, py: 0.25, fontSize: 11, fontWeight: 600, letterSpacing: 0.5 }}>
        {kind.label.toUpperCase()}
      </Box>
      <Box sx={{ px: 1, py: 0.75 }}>
        <Typography variant="body2" sx={{ fontWeight: 700, overflowWrap: 'anywhere' }}>
          {data.node.id}
        </Typography>
        <Typography variant="caption" component="div" sx={{ fontFamily: 'monospace', color: 'text.secondary', overflowWrap: 'anywhere' }}>
          {nodeHint(data.node)}
        </Typography>
      </Box>
      <Handle type="source" position={Position.Right} />
    </Box>
  );
  return data.problem ? <Tooltip title={PROBLEM_TEXT[data.problem]}>{card}</Tooltip> : card;
}

function OverlayCard({ data }: NodeProps<Node<OverlayData>>) {
  return (
    <Box sx={{ minWidth: 160, maxWidth: 220, border: '1px dashed', borderColor: 'text.disabled', borderRadius: 1, px: 1, py: 0.5, opacity: 0.75, bgcolor: 'background.paper' }}>
      <Handle type="target" position={Position.Left} style={{ opacity: 0 }} isConnectable={false} />
      <Typography variant="caption" sx={{ fontWeight: 600, display: 'block' }}>
        {data.title}
      </Typography>
      <Typography variant="caption" sx={{ whiteSpace: 'pre-line', color: 'text.secondary', fontFamily: 'monospace' }}>
        {data.subtitle}
      </Typography>
      <Handle type="source" position={Position.Right} style={{ opacity: 0 }} isConnectable={false} />
    </Box>
  );
}

const NODE_TYPES = { step: StepCard, overlay: OverlayCard };

/** Nodes and edges of a spec text, with the overlays of its schedules; null when the text is no spec. */
export function graphOf(specText: string, selectedId: string | null, overlays: readonly ScheduleOverlay[]): { nodes: Node[]; edges: Edge[] } | null {
  const parsed = parseSpec(specText);
  if (!parsed.ok) return null;
  const { nodes: specNodes, edges: specEdges } = parsed.spec;
  const layout = layoutDag(specNodes, specEdges);
  const byId = new Map(specNodes.map((n) => [n.id, n]));
  const nodes: Node[] = layout.order.map((id) => ({
    id,
    type: 'step',
    position: layout.position.get(id)!,
    data: { node: byId.get(id)!, problem: layout.problems.get(id) ?? null, selected: id === selectedId },
    selected: id === selectedId,
  }));
  const edges: Edge[] = specEdges.map((e, i) => ({
    id: `${e.from}__${e.to}__${i}`,
    source: e.from,
    target: e.to,
    markerEnd: { type: MarkerType.ArrowClosed },
  }));
  if (nodes.length) {
    const minX = Math.min(...nodes.map((n) => n.position.x));
    const meanY = nodes.reduce((a, n) => a + n.position.y, 0) / nodes.length;
    const withIncoming = new Set(specEdges.map((e) => e.to));
    const roots = specNodes.filter((n) => !withIncoming.has(n.id));
    const rootIds = (roots.length ? roots : specNodes).map((n) => n.id);
    overlays.forEach((o, a) => {
      const key = overlayKey(o.id);
      const sid = `${OVERLAY_PREFIX}schedule__${key}`;
      const x = minX - 320 - 48 * a;
      const fixed = { draggable: false, connectable: false, deletable: false, selectable: false };
      nodes.push({ id: sid, type: 'overlay', position: { x, y: meanY + 130 * a }, data: { title: o.title, subtitle: `${o.cron}\n${o.timezone}` }, ...fixed });
      const n = o.upstream.length;
      o.upstream.forEach((p, l) => {
        const uid = `${OVERLAY_PREFIX}upstream__${key}__${overlayKey(p)}`;
        nodes.push({ id: uid, type: 'overlay', position: { x: x - 280, y: meanY - 40 * Math.max(1, n) + 96 * l + 16 * a }, data: { title: p, subtitle: 'upstream' }, ...fixed });
        edges.push({ id: `${OVERLAY_PREFIX}e_up__${uid}__${sid}`, source: uid, target: sid, style: { strokeDasharray: '4 3' }, markerEnd: { type: MarkerType.ArrowClosed }, deletable: false, selectable: false });
      });
      for (const r of rootIds)
        edges.push({ id: `${OVERLAY_PREFIX}e_sch__${sid}__${r}`, source: sid, target: r, style: { strokeDasharray: '4 3' }, markerEnd: { type: MarkerType.ArrowClosed }, deletable: false, selectable: false });
    });
  }
  return { nodes, edges };
}

/** Spec edits made on the graph: each goes through the text and back to the owner. */
function useCanvasEdits(props: PipelineCanvasProps, flow: ReturnType<typeof useReactFlow>, ref: ForwardedRef<CanvasHandle>) {
  const { specText, selectedId, editable, onChange, onSelect } = props;
  const textRef = useRef(specText);
  textRef.current = specText;

  const apply = useCallback(
    (r: { ok: true; text: string } | { ok: false; error: string }) => {
      if (r.ok) onChange(r.text);
      return r.ok;
    },
    [onChange],
  );

  const insert = useCallback(
    (partial: Omit<SpecNode, 'id'>, hint: string): string | null => {
      const parsed = parseSpec(textRef.current);
      if (!parsed.ok) return null;
      const id = newNodeId(hint || partial.kind || 'node', parsed.spec.nodes.map((n) => n.id));
      if (!apply(addNode(textRef.current, { ...partial, id } as SpecNode))) return null;
      onSelect(id);
      return id;
    },
    [apply, onSelect],
  );

  const removeNode = useCallback(
    (id: string) => {
      if (id.startsWith(OVERLAY_PREFIX)) return;
      if (apply(deleteNode(textRef.current, id)) && id === selectedId) onSelect(null);
    },
    [apply, onSelect, selectedId],
  );

  useImperativeHandle(
    ref,
    () => ({
      fitView: () => void flow.fitView({ padding: 0.2, maxZoom: 1.2 }),
      zoomIn: () => void flow.zoomIn(),
      zoomOut: () => void flow.zoomOut(),
      deleteSelected: () => selectedId && removeNode(selectedId),
      addNode: insert,
    }),
    [flow, insert, removeNode, selectedId],
  );

  const connect = (c: Connection) => editable && c.source && c.target && apply(addEdge(textRef.current, c.source, c.target));

  const removeEdges = (es: Edge[]) => {
    const gone = es.filter((e) => !e.id.startsWith(OVERLAY_PREFIX)).map((e) => `${e.source}\u0000${e.target}`);
    if (!gone.length) return;
    const parsed = parseSpec(textRef.current);
    if (!parsed.ok) return;
    apply(replaceEdges(textRef.current, parsed.spec.edges.filter((e) => !gone.includes(`${e.from}\u0000${e.to}`))));
  };

  const drop = (e: DragEvent) => {
    const raw = e.dataTransfer.getData(PALETTE_MIME);
    if (!editable || !raw) return;
    e.preventDefault();
    try {
      const { partial, idHint } = JSON.parse(raw) as { partial: Omit<SpecNode, 'id'>; idHint?: string };
      insert(partial, idHint || partial.kind || 'node');
    } catch {
      // a drop of something that is no palette item does nothing
    }
  };

  return { insert, removeNode, connect, removeEdges, drop };
}

function CanvasEmpty() {
  return (
    <Box data-testid="canvas-empty" sx={{ minHeight: 280, height: '100%', display: 'grid', placeItems: 'center', textAlign: 'center', p: 3 }}>
      <Box>
        <Typography variant="subtitle1">No DAG to render yet</Typography>
        <Typography variant="body2" color="text.secondary">
          Drag a dataset from the Sources tab to start, or describe a transform in the Transforms tab.
        </Typography>
      </Box>
    </Box>
  );
}

const Inner = forwardRef<CanvasHandle, PipelineCanvasProps>(function Inner(props, ref) {
  const { specText, selectedId, editable, overlays, onSelect } = props;
  const theme = useTheme();
  const flow = useReactFlow();
  const graph = useMemo(() => graphOf(specText, selectedId, overlays), [specText, selectedId, overlays]);
  const [nodes, setNodes, onNodesChange] = useNodesState<Node>(graph?.nodes ?? []);
  const [menu, setMenu] = useState<CanvasMenuState>(null);
  const fitted = useRef<string | null>(null);
  const { insert, removeNode, connect, removeEdges, drop } = useCanvasEdits(props, flow, ref);

  useEffect(() => setNodes(graph?.nodes ?? []), [graph, setNodes]);
  useEffect(() => {
    const key = props.fitKey ?? '';
    if (!graph?.nodes.length || fitted.current === key) return;
    fitted.current = key;
    requestAnimationFrame(() => void flow.fitView({ padding: 0.2, maxZoom: 1.2 }));
  }, [graph, flow, props.fitKey]);

  if (!graph) return <CanvasEmpty />;

  return (
    <Box
      data-testid="pipeline-canvas"
      sx={{ minHeight: 280, height: '100%', position: 'relative' }}
      onDragOver={(e) => {
        if (editable && e.dataTransfer.types.includes(PALETTE_MIME)) e.preventDefault();
      }}
      onDrop={drop}
    >
      <ReactFlow
        nodes={nodes}
        edges={graph.edges}
        nodeTypes={NODE_TYPES}
        onNodesChange={onNodesChange}
        className={theme.palette.mode === "dark" ? "dark" : undefined}
        nodesConnectable={editable}
        deleteKeyCode={editable ? ['Delete', 'Backspace'] : null}
        onNodeClick={(_, n) => !n.id.startsWith(OVERLAY_PREFIX) && onSelect(n.id)}
        onPaneClick={() => onSelect(null)}
        onConnect={connect}
        onNodesDelete={(ns) => ns.forEach((n) => removeNode(n.id))}
        onEdgesDelete={removeEdges}
        onNodeContextMenu={(e, n) => {
          e.preventDefault();
          if (!editable || n.id.startsWith(OVERLAY_PREFIX)) return;
          setMenu({ x: e.clientX, y: e.clientY, nodeId: n.id });
        }}
        onPaneContextMenu={(e) => {
          e.preventDefault();
          if (editable) setMenu({ x: e.clientX, y: e.clientY, nodeId: null });
        }}
        proOptions={{ hideAttribution: true }}
      >
        <Background variant={BackgroundVariant.Dots} gap={16} />
        <MiniMap pannable zoomable />
      </ReactFlow>
      <CanvasMenu menu={menu} specText={specText} onClose={() => setMenu(null)} onSelect={onSelect} insert={insert} removeNode={removeNode} />
    </Box>
  );
});

export const PipelineCanvas = forwardRef<CanvasHandle, PipelineCanvasProps>(function PipelineCanvas(props, ref) {
  return (
    <ReactFlowProvider>
      <Inner {...props} ref={ref} />
    </ReactFlowProvider>
  );
});
