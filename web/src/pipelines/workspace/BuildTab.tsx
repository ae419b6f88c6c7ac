import { useRef, type ReactNode } from 'react';
import { Box, Button, IconButton, Paper, TextField, Tooltip, Typography } from '@mui/material';
import { Maximize, Plus, Redo2, Trash2, Undo2, ZoomIn, ZoomOut } from 'lucide-react';
import { ThreePaneFrame } from '../../components/ThreePaneFrame';
import { upstreamColumns } from '../mapping';
import { PipelineCanvas, type CanvasHandle } from '../PipelineCanvas';
import { RunEstimate } from '../RunEstimate';
import { newNodeId, parseSpec, updateNode, type SpecNode } from '../specModel';
import { StepInspector, StepPalette } from '../StepPanels';
import { canRedo, canUndo, redo, undo } from '../workspaceLogic';
import type { PipelineWorkspaceState } from './usePipelineWorkspace';

type Props = { w: PipelineWorkspaceState };

/** The Build tab: the step palette, the graph of the pipeline, the selected step's properties, and the refine bar. */
export function BuildTab({ w }: Props) {
  const { ed, data, toast } = w;
  const canvas = useRef<CanvasHandle>(null);
  const insertNode = (partial: Omit<SpecNode, 'id'>, hint: string) => {
    const parsed = parseSpec(ed.specText);
    if (!parsed.ok) return toast(`Could not add node: ${parsed.error}`, 'error');
    const id = newNodeId(hint || partial.kind || 'node', parsed.spec.nodes.map((n) => n.id));
    const r = canvas.current?.addNode(partial, id);
    if (!r) toast(`Could not add node: ${id}`, 'error');
  };
  return (
    <Box sx={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <Box sx={{ flex: 1, minHeight: 280 }}>
        <ThreePaneFrame
          id="pipelines_visual_layout"
          layoutStorageKey="pipelines_visual_layout"
          navLabel="Step palette"
          inspectorLabel="Step properties"
          navShare={{ default: 18, min: 14, max: 28 }}
          inspectorShare={{ default: 22, min: 16 }}
          navOpen={w.paletteOpen}
          onNavOpenChange={w.setPaletteOpen}
          inspectorOpen={!!ed.selectedNode}
          onInspectorOpenChange={(open) => !open && ed.setSelectedNode(null)}
          inspectorToggle={false}
          nav={<StepPalette datasets={data.datasets} state={w.palette} onInsert={insertNode} onClose={() => w.setPaletteOpen(false)} onRefresh={() => void data.loadDatasets()} />}
          canvas={<CanvasPane w={w} canvas={canvas} />}
          inspector={ed.selectedNode && <StepProperties w={w} nodeId={ed.selectedNode} />}
        />
      </Box>
      <RefineBar w={w} />
    </Box>
  );
}

function CanvasPane({ w, canvas }: Props & { canvas: React.RefObject<CanvasHandle | null> }) {
  const { ed } = w;
  const { history, step, selectedNode } = ed;
  return (
    <Box sx={{ position: 'relative', height: '100%' }}>
      <PipelineCanvas
        ref={canvas}
        specText={ed.specText}
        selectedId={selectedNode}
        editable
        overlays={w.overlays}
        fitKey={ed.pipelineId}
        onChange={ed.setSpecText}
        onSelect={ed.setSelectedNode}
      />
      <Paper sx={{ position: 'absolute', top: 8, right: 8, display: 'flex', flexDirection: 'column', zIndex: 5 }}>
        <CanvasButton label="Fit to view" onClick={() => canvas.current?.fitView()} icon={<Maximize size={16} />} />
        <CanvasButton label="Zoom in" onClick={() => canvas.current?.zoomIn()} icon={<ZoomIn size={16} />} />
        <CanvasButton label="Zoom out" onClick={() => canvas.current?.zoomOut()} icon={<ZoomOut size={16} />} />
        <CanvasButton label="Delete selected (Del)" disabled={!selectedNode} onClick={() => canvas.current?.deleteSelected()} icon={<Trash2 size={16} />} />
        <CanvasButton label="Undo (⌘Z)" disabled={!canUndo(history)} onClick={() => step(undo(history))} icon={<Undo2 size={16} />} />
        <CanvasButton label="Redo (⇧⌘Z)" disabled={!canRedo(history)} onClick={() => step(redo(history))} icon={<Redo2 size={16} />} />
      </Paper>
      {!w.paletteOpen && (
        <Button size="small" startIcon={<Plus size={14} />} sx={{ position: 'absolute', top: 8, left: 8, zIndex: 5 }} variant="outlined" onClick={() => w.setPaletteOpen(true)}>
          Add step
        </Button>
      )}
    </Box>
  );
}

function StepProperties({ w, nodeId }: Props & { nodeId: string }) {
  const { ed, data, toast } = w;
  const updateSelected = (patch: Partial<SpecNode>) => {
    const r = updateNode(ed.specText, { ...patch, id: nodeId });
    if (r.ok) ed.setSpecText(r.text);
    else toast(r.error, 'error');
  };
  return (
    <Box sx={{ p: 1.5 }}>
      <Box sx={{ display: 'flex', alignItems: 'center', mb: 1 }}>
        <Typography variant="subtitle2" sx={{ flex: 1 }}>
          Step properties
        </Typography>
        <Button size="small" onClick={() => ed.setSelectedNode(null)}>
          Close
        </Button>
      </Box>
      <StepInspector
        key={nodeId}
        specText={ed.specText}
        nodeId={nodeId}
        pipelineId={ed.pipelineId}
        sourceColumns={upstreamColumns(ed.specText, nodeId, data.samples, data.datasets)}
        onUpdate={updateSelected}
        estimate={<RunEstimate specText={ed.specText} busy={ed.busy} toast={toast} />}
      />
    </Box>
  );
}

function RefineBar({ w }: Props) {
  const { refineText, setRefineText, refining, refine } = w.drafting;
  return (
    <Box sx={{ display: 'flex', gap: 1, p: 1, borderTop: 1, borderColor: 'divider' }}>
      <TextField
        size="small"
        fullWidth
        placeholder={'Ask Korvudb to change this build… e.g. "make it incremental"'}
        value={refineText}
        onChange={(e) => setRefineText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault();
            void refine();
          }
        }}
      />
      <Button variant="outlined" disabled={refining || !refineText.trim()} onClick={() => void refine()}>
        {refining ? '…' : 'Update'}
      </Button>
    </Box>
  );
}

function CanvasButton(props: { label: string; icon: ReactNode; disabled?: boolean; onClick(): void }) {
  return (
    <Tooltip title={props.label} placement="left">
      <span>
        <IconButton size="small" aria-label={props.label} disabled={props.disabled} onClick={props.onClick}>
          {props.icon}
        </IconButton>
      </span>
    </Tooltip>
  );
}
