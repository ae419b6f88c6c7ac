/** The frame's top bar height: drawers and dialogs that open under it start this far down. */
export const TOP_BAR_HEIGHT = 60;
