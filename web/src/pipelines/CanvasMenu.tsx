// The canvas's right-click menu: a node's actions, or the steps to add on the pane.
import { Divider, ListItemText, Menu, MenuItem, Typography } from '@mui/material';
import { parseSpec, STEP_TEMPLATES, type SpecNode } from './specModel';

export type CanvasMenuState = { x: number; y: number; nodeId: string | null } | null;

export function CanvasMenu(props: {
  menu: CanvasMenuState;
  specText: string;
  onClose(): void;
  onSelect(id: string | null): void;
  insert(partial: Omit<SpecNode, 'id'>, hint: string): string | null;
  removeNode(id: string): void;
}) {
  const { menu, specText } = props;
  const menuNode = menu?.nodeId ? parseSpec(specText) : null;
  const menuSpecNode = menuNode && menuNode.ok ? menuNode.spec.nodes.find((n) => n.id === menu?.nodeId) : undefined;
  return (
    <Menu open={!!menu} onClose={props.onClose} anchorReference="anchorPosition" anchorPosition={menu ? { top: menu.y, left: menu.x } : undefined}>
      {menu?.nodeId
        ? [
            <MenuItem key="open" onClick={() => (props.onSelect(menu.nodeId), props.onClose())}>
              Open inspector
            </MenuItem>,
            <MenuItem
              key="dup"
              onClick={() => {
                if (menuSpecNode) {
                  const { id, ...rest } = menuSpecNode;
                  props.insert(rest, `${id}_copy`);
                }
                props.onClose();
              }}
            >
              Duplicate
            </MenuItem>,
            <Divider key="d" />,
            <MenuItem key="del" sx={{ color: 'error.main' }} onClick={() => (props.removeNode(menu.nodeId!), props.onClose())}>
              Delete node
            </MenuItem>,
          ]
        : [
            <Typography key="h" variant="overline" sx={{ px: 2 }}>
              Add step
            </Typography>,
            ...STEP_TEMPLATES.map((t) => (
              <MenuItem key={t.key} onClick={() => (props.insert(t.node, t.key), props.onClose())}>
                <ListItemText primary={t.title} secondary={t.description} />
              </MenuItem>
            )),
          ]}
    </Menu>
  );
}
