// The code editor of every screen that edits SQL, Python or markdown. The
// editor ships inside the page bundle: nothing is fetched at run time, which
// the page's content policy would refuse anyway.
import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { basicSetup, EditorView } from 'codemirror';
import { Compartment, EditorState, Prec, type Extension } from '@codemirror/state';
import { keymap } from '@codemirror/view';
// Both come with the editor packages above; the dark palette needs their highlight API.
import { HighlightStyle, syntaxHighlighting } from '@codemirror/language';
import { tags } from '@lezer/highlight';
import { sql, StandardSQL } from '@codemirror/lang-sql';
import { closeCompletion, completionStatus, selectedCompletion, type CompletionContext, type CompletionResult } from '@codemirror/autocomplete';
import { python } from '@codemirror/lang-python';
import { markdown } from '@codemirror/lang-markdown';
import { clampEditorHeight, type EditorLanguage } from './editorLogic';
import { enterAccepts, nameOptions, type SqlNames } from './sqlCompletion';

export type { EditorLanguage } from './editorLogic';

export interface CodeEditorProps {
  value: string;
  onChange?(value: string): void;
  language?: EditorLanguage;
  /** Ctrl/Cmd+Enter. */
  onRun?(): void;
  /** Shift+Enter; when absent Shift+Enter inserts a line break as usual. */
  onShiftEnter?(): void;
  dark?: boolean;
  /** A fixed height in pixels; ignored when `autoHeight` is set. */
  height?: number | string;
  /** Follow the content: its height + 4, held between 40 and 600 px. */
  autoHeight?: boolean;
  fontSize?: number;
  readOnly?: boolean;
  ariaLabel?: string;
  testId?: string;
  onFocus?(): void;
  /** The selection (equal ends for a bare cursor), after every change of it. */
  onSelectionChange?(from: number, to: number): void;
  /** SQL only: the table and column names to complete, ranked before keywords. */
  sqlNames?: SqlNames;
}

const textBefore = (context: { state: EditorState; pos: number }) => {
  const line = context.state.doc.lineAt(context.pos);
  return context.state.sliceDoc(line.from, context.pos);
};

/** Completes the names the editor was given; read at each keystroke, so new names need no rebuild. */
function namesSource(names: () => SqlNames | undefined) {
  return (context: CompletionContext): CompletionResult | null => {
    const given = names();
    if (!given) return null;
    const before = textBefore(context);
    const found = nameOptions(before, given, context.explicit);
    if (!found) return null;
    const from = context.pos - (before.length - found.from);
    // Unfiltered results keep this order and stand above every other source's.
    return { from, options: found.options, filter: false };
  };
}

function languageExtension(language: EditorLanguage, names: () => SqlNames | undefined): Extension {
  switch (language) {
    case 'sql':
      return [sql(), StandardSQL.language.data.of({ autocomplete: namesSource(names) })];
    case 'python':
      return python();
    case 'markdown':
      return markdown();
    default:
      return [];
  }
}

// The editor's built-in colours are made for a light background.
const darkHighlight = HighlightStyle.define([
  { tag: [tags.keyword, tags.operatorKeyword, tags.modifier], color: '#c792ea' },
  { tag: [tags.string, tags.special(tags.string)], color: '#c3e88d' },
  { tag: [tags.number, tags.bool, tags.null], color: '#f78c6c' },
  { tag: [tags.comment, tags.lineComment, tags.blockComment], color: '#7f8c98', fontStyle: 'italic' },
  { tag: [tags.function(tags.variableName), tags.function(tags.propertyName)], color: '#82aaff' },
  { tag: [tags.typeName, tags.className], color: '#ffcb6b' },
  { tag: tags.heading, color: '#82aaff', fontWeight: 'bold' },
  { tag: tags.emphasis, fontStyle: 'italic' },
  { tag: tags.strong, fontWeight: 'bold' },
  { tag: tags.link, color: '#89ddff', textDecoration: 'underline' },
]);

function themeExtension(dark: boolean, fontSize: number): Extension {
  return [dark ? syntaxHighlighting(darkHighlight) : [], baseTheme(dark, fontSize)];
}

function baseTheme(dark: boolean, fontSize: number): Extension {
  return EditorView.theme(
    {
      '&': {
        fontSize: `${fontSize}px`,
        height: '100%',
        backgroundColor: dark ? '#1e1f24' : '#ffffff',
        color: dark ? '#e6e6e6' : '#1f2328',
      },
      '.cm-scroller': { fontFamily: 'ui-monospace, SFMono-Regular, Menlo, Consolas, monospace', overflow: 'auto' },
      '.cm-content': { paddingTop: '8px', caretColor: dark ? '#ffffff' : '#000000' },
      '.cm-gutters': {
        backgroundColor: dark ? '#1a1b20' : '#f6f8fa',
        color: dark ? '#7d8590' : '#8c959f',
        border: 'none',
      },
      '.cm-activeLine': { backgroundColor: dark ? '#2a2c33' : '#f3f6fb' },
      '.cm-activeLineGutter': { backgroundColor: dark ? '#2a2c33' : '#eaeef2' },
      '&.cm-focused .cm-selectionBackground, .cm-selectionBackground': { backgroundColor: dark ? '#3a4a6b' : '#cfe0ff' },
      '&.cm-focused': { outline: 'none' },
    },
    { dark },
  );
}

/** Ctrl/Cmd+Enter and Shift+Enter go to the latest handlers; Enter takes a suggestion only when it fits. */
function runKeys(handlers: MutableRefObject<CodeEditorProps>): Extension {
  return Prec.highest(
    keymap.of([
      {
        key: 'Mod-Enter',
        run: () => {
          if (!handlers.current.onRun) return false;
          handlers.current.onRun();
          return true;
        },
      },
      {
        // Enter takes a suggestion only when it starts with the word typed;
        // otherwise the list closes and Enter breaks the line as usual.
        key: 'Enter',
        run: (v) => {
          if (completionStatus(v.state) !== 'active') return false;
          const picked = selectedCompletion(v.state);
          if (!picked || enterAccepts(picked.label, textBefore({ state: v.state, pos: v.state.selection.main.head }))) return false;
          closeCompletion(v);
          return false;
        },
      },
      {
        key: 'Shift-Enter',
        run: () => {
          if (!handlers.current.onShiftEnter) return false;
          handlers.current.onShiftEnter();
          return true;
        },
      },
    ]),
  );
}

type Compartments = { language: Compartment; theme: Compartment; readOnly: Compartment };

/** Later prop changes reach the built editor through its compartments, not a rebuild. */
function useEditorProps(
  view: MutableRefObject<EditorView | null>,
  compartments: Compartments,
  p: { value: string; language: EditorLanguage; dark: boolean; fontSize: number; readOnly: boolean; names: () => SqlNames | undefined },
) {
  const { value, language, dark, fontSize, readOnly, names } = p;
  // A value set from outside (a table inserted, a file loaded) replaces the text.
  useEffect(() => {
    const v = view.current;
    if (!v) return;
    const current = v.state.doc.toString();
    // The cursor goes to the end, where an appended statement lands.
    if (current !== value) v.dispatch({ changes: { from: 0, to: current.length, insert: value }, selection: { anchor: value.length } });
  }, [value]);

  useEffect(() => {
    view.current?.dispatch({ effects: compartments.language.reconfigure(languageExtension(language, names)) });
  }, [language]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.theme.reconfigure(themeExtension(dark, fontSize)) });
  }, [dark, fontSize]);
  useEffect(() => {
    view.current?.dispatch({ effects: compartments.readOnly.reconfigure(EditorState.readOnly.of(readOnly)) });
  }, [readOnly]);
}

export function CodeEditor(props: CodeEditorProps) {
  const { value, language = 'text', dark = false, fontSize = 13, readOnly = false, autoHeight = false } = props;
  const host = useRef<HTMLDivElement | null>(null);
  const view = useRef<EditorView | null>(null);
  // Callbacks change on every render of the parent; the editor reads the latest.
  const handlers = useRef(props);
  handlers.current = props;
  const compartments = useRef({ language: new Compartment(), theme: new Compartment(), readOnly: new Compartment() });
  const [contentHeight, setContentHeight] = useState(0);
  const names = useRef(() => handlers.current.sqlNames).current;

  useEffect(() => {
    if (!host.current) return;
    const c = compartments.current;
    const v = new EditorView({
      parent: host.current,
      state: EditorState.create({
        doc: value,
        extensions: [
          runKeys(handlers),
          basicSetup,
          EditorView.lineWrapping,
          EditorState.tabSize.of(2),
          c.language.of(languageExtension(language, names)),
          c.theme.of(themeExtension(dark, fontSize)),
          c.readOnly.of(EditorState.readOnly.of(readOnly)),
          EditorView.contentAttributes.of({ 'aria-label': props.ariaLabel ?? 'Code editor' }),
          EditorView.updateListener.of((u) => {
            if (u.docChanged) handlers.current.onChange?.(u.state.doc.toString());
            if (u.geometryChanged) setContentHeight(u.view.contentHeight);
            if (u.focusChanged && u.view.hasFocus) handlers.current.onFocus?.();
            if (u.selectionSet || u.docChanged) {
              const main = u.state.selection.main;
              handlers.current.onSelectionChange?.(main.from, main.to);
            }
          }),
        ],
      }),
    });
    view.current = v;
    setContentHeight(v.contentHeight);
    return () => {
      v.destroy();
      view.current = null;
    };
    // The editor is built once; later prop changes go through useEditorProps.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEditorProps(view, compartments.current, { value, language, dark, fontSize, readOnly, names });

  const height = autoHeight ? clampEditorHeight(contentHeight) : (props.height ?? '100%');
  return (
    <div
      ref={host}
      data-testid={props.testId ?? 'code-editor'}
      data-language={language}
      style={{ height, minHeight: 0, overflow: 'hidden', border: '1px solid rgba(127,127,127,0.25)', borderRadius: 6 }}
    />
  );
}
