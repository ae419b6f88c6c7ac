// Names and texts the page did not write itself (stored names, a model's
// proposal titles) may carry the invisible characters that steer the reading
// direction: "\u202eevil\u202c txt" reads "live txt". These helpers find them
// and turn them into visible marks where a person has to see what a text
// really holds before acting on it.

interface ControlInfo {
  code: string;
  name: string;
}

const CONTROLS: ReadonlyMap<string, ControlInfo> = new Map(
  (
    [
      [0x061c, 'arabic letter mark'],
      [0x200e, 'left-to-right mark'],
      [0x200f, 'right-to-left mark'],
      [0x202a, 'left-to-right embedding'],
      [0x202b, 'right-to-left embedding'],
      [0x202c, 'pop directional formatting'],
      [0x202d, 'left-to-right override'],
      [0x202e, 'right-to-left override'],
      [0x2066, 'left-to-right isolate'],
      [0x2067, 'right-to-left isolate'],
      [0x2068, 'first strong isolate'],
      [0x2069, 'pop directional isolate'],
    ] as const
  ).map(([cp, name]) => [String.fromCharCode(cp), { code: `U+${cp.toString(16).toUpperCase().padStart(4, '0')}`, name }]),
);

const CONTROL_PATTERN = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
const CONTROL_SPLIT = /([\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069])/;

export type NamePart = { kind: 'text'; text: string } | { kind: 'control'; code: string; name: string };

export function hasBidiControls(text: string): boolean {
  return CONTROL_PATTERN.test(text);
}

/** The text cut into plain runs and the direction controls between them, in order. */
export function splitBidiControls(text: string): NamePart[] {
  const parts: NamePart[] = [];
  for (const piece of text.split(CONTROL_SPLIT)) {
    if (!piece) continue;
    const info = CONTROLS.get(piece);
    if (info) parts.push({ kind: 'control', ...info });
    else parts.push({ kind: 'text', text: piece });
  }
  return parts;
}

/** The text with every direction control written out as "[U+202E]", for tooltips and plain-text places. */
export function revealBidiControls(text: string): string {
  return hasBidiControls(text) ? splitBidiControls(text).map((p) => (p.kind === 'text' ? p.text : `[${p.code}]`)).join('') : text;
}
