// The lens's drawing: node cards placed by the layout, edges styled by kind,
// a dotted background, zoom controls and a mini-map.
import { memo, useEffect, useMemo } from 'react';
import {
  Background,
  BackgroundVariant,
  Controls,
  Handle,
  MarkerType,
  MiniMap,
  Position,
  ReactFlow,
  useNodesState,
  type Edge,
  type Node,
  type NodeProps,
} from '@xyflow/react';
import '@xyflow/react/dist/style.css';
import { Box, Chip, Typography, useTheme } from '@mui/material';
import { layoutGraph } from './layout';
import { edgeStyle, emphasized, kindInfo, nodeHint, reasonLabel, type GraphSource, type LensGraph, type LensNode } from './graphModel';

interface CardData extends Record<string, unknown> {
  node: LensNode;
  hint: string | null;
  emphasized: boolean;
  dimmed: boolean;
  selected: boolean;
}

type CardNode = Node<CardData, 'lens'>;

const hidden = { opacity: 0, pointerEvents: 'none' } as const;

const LensCard = memo(function LensCard({ data }: NodeProps<CardNode>) {
  const kind = kindInfo(data.node.ref.kind);
  const chips = data.node.reasons.slice(0, 3);
  return (
    <Box
      data-testid="lens-node"
      data-node-key={data.node.key}
      aria-selected={data.selected}
      sx={{
        minWidth: 170,
        maxWidth: 230,
        px: 1.25,
        py: 1,
        borderRadius: 1.5,
        bgcolor: 'background.paper',
        border: data.selected ? 2 : 1,
        borderColor: data.selected ? kind.color : 'divider',
        boxShadow: data.emphasized ? 6 : 0,
        opacity: data.dimmed ? 0.7 : 1,
        cursor: 'pointer',
      }}
    >
      <Handle type="target" position={Position.Top} style={hidden} isConnectable={false} />
      <Box
        component="span"
        sx={{ display: 'inline-block', px: 0.75, borderRadius: 1, fontSize: '0.65rem', fontWeight: 600, color: 'common.white', bgcolor: kind.color }}
      >
        {kind.label}
      </Box>
      <Typography variant="body2" sx={{ fontWeight: 600, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }} title={data.node.label}>
        {data.node.label}
      </Typography>
      {data.hint && (
        <Typography variant="caption" sx={{ display: 'block', color: 'text.secondary', overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {data.hint}
        </Typography>
      )}
      {chips.length > 0 && (
        <Box sx={{ display: 'flex', flexWrap: 'wrap', gap: 0.5, mt: 0.5 }}>
          {chips.map((r, i) => (
            <Chip key={i} size="small" label={reasonLabel(r)} sx={{ height: 18, fontSize: '0.65rem' }} />
          ))}
        </Box>
      )}
      <Handle type="source" position={Position.Bottom} style={hidden} isConnectable={false} />
    </Box>
  );
});

const NODE_TYPES = { lens: LensCard };

export function GraphCanvas(props: {
  graph: LensGraph;
  source: GraphSource;
  pinned: ReadonlySet<string>;
  selectedKey: string | null;
  onSelect(key: string | null): void;
}) {
  const { graph, source, pinned, selectedKey, onSelect } = props;
  const theme = useTheme();
  const built = useMemo(() => {
    const places = layoutGraph(
      graph.nodes.map((n) => n.key),
      graph.edges,
    );
    const marks = graph.nodes.map((n) => emphasized(n, source, pinned));
    const anyMarked = marks.some(Boolean);
    const nodes: CardNode[] = graph.nodes.map((n, i) => ({
      id: n.key,
      type: 'lens',
      position: { x: places[i].x, y: places[i].y },
      data: { node: n, hint: nodeHint(n, source), emphasized: marks[i], dimmed: anyMarked && !marks[i], selected: n.key === selectedKey },
      zIndex: marks[i] ? 1 : 0,
    }));
    const known = new Set(graph.nodes.map((n) => n.key));
    const edges: Edge[] = graph.edges
      .filter((e) => known.has(e.from) && known.has(e.to))
      .map((e, i) => {
        const style = edgeStyle(e.kind);
        return { id: `${i}:${e.from}>${e.to}`, source: e.from, target: e.to, style, markerEnd: { type: MarkerType.ArrowClosed, color: style.stroke } };
      });
    return { nodes, edges };
  }, [graph, source, pinned, selectedKey]);

  // Dragged positions are the canvas's own until the graph or its marks change.
  const [nodes, setNodes, onNodesChange] = useNodesState<CardNode>(built.nodes);
  useEffect(() => setNodes(built.nodes), [built.nodes, setNodes]);

  return (
    <Box sx={{ position: 'absolute', inset: 0 }} data-testid="lens-canvas">
      <ReactFlow<CardNode, Edge>
        nodes={nodes}
        edges={built.edges}
        nodeTypes={NODE_TYPES}
        onNodesChange={onNodesChange}
        onNodeClick={(_, n) => onSelect(n.id === selectedKey ? null : n.id)}
        onPaneClick={() => onSelect(null)}
        fitView
        fitViewOptions={{ padding: 0.2 }}
        nodesDraggable
        nodesConnectable={false}
        panOnScroll
        onlyRenderVisibleElements
        forceColorMode={theme.palette.mode}
        style={{ background: 'transparent' }}
        proOptions={{ hideAttribution: true }}
        minZoom={0.05}
      >
        <Background variant={BackgroundVariant.Dots} gap={20} />
        <Controls showInteractive={false} />
        <MiniMap pannable zoomable />
      </ReactFlow>
    </Box>
  );
}
