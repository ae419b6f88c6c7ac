import { cloneElement, useRef, useState, type MouseEvent, type ReactElement } from 'react';
import { Tooltip, type TooltipProps } from '@mui/material';

type ChildProps = { onClick?: (e: MouseEvent) => void; onMouseLeave?: (e: MouseEvent) => void };

/**
 * A tooltip that closes when its element is clicked and stays closed until
 * the pointer leaves it. A click often opens a dialog, a drawer or another
 * view over the element; the pointer then never "leaves" it, and a plain
 * tooltip (or one whose opening delay runs out just after the click) would
 * stay on top of what opened.
 */
export function ClickTooltip(props: TooltipProps) {
  const { children, ...rest } = props;
  const [open, setOpen] = useState(false);
  const clicked = useRef(false);
  const child = children as ReactElement<ChildProps>;
  const wrapped = cloneElement(child, {
    onClick: (e: MouseEvent) => {
      clicked.current = true;
      setOpen(false);
      child.props.onClick?.(e);
    },
    onMouseLeave: (e: MouseEvent) => {
      clicked.current = false;
      child.props.onMouseLeave?.(e);
    },
  });
  return (
    <Tooltip {...rest} open={open} onOpen={() => !clicked.current && setOpen(true)} onClose={() => setOpen(false)}>
      {wrapped}
    </Tooltip>
  );
}
