// The help center's seventeen topics, and how they are ordered, filtered and
// chosen. Bodies are in the notebook's markdown dialect and are drawn as
// elements, never as HTML.

import type { ViewId } from '../lib/nav';

export interface HelpTopic {
  id: string;
  title: string;
  summary: string;
  contexts: ViewId[];
  tags: string[];
  body: string;
  action?: { label: string; view: ViewId };
}

const settings = { label: 'Open Settings → configure', view: 'configure' as ViewId };

export const HELP_TOPICS: ReadonlyArray<HelpTopic> = [
  {
    id: 'getting-started',
    title: 'Getting started in 60 seconds',
    summary: 'The three steps that take you from a fresh install to your first answer.',
    contexts: [],
    tags: ['start', 'intro', 'first'],
    action: { label: 'Open Sources → connect', view: 'connect' },
    body: `## 1. Connect data
Open **Sources** and add a database, a warehouse or a folder of files. Korvudb reads the tables it finds.

## 2. Ask a question
Open **Ask** and type a question in plain English. Korvudb writes the SQL, runs it and shows how it built the answer.

## 3. Make it repeatable
Turn a useful answer into a pipeline and run it locally, or on a cloud runner when the data is large.`,
  },
  {
    id: 'connect-source',
    title: 'Connecting a source',
    summary: 'How to add a database, warehouse, or file folder to your workspace.',
    contexts: ['connect'],
    tags: ['source', 'connection', 'database', 'credentials', 'keychain'],
    action: { label: 'Open Sources → connect', view: 'connect' },
    body: `## Adding a source
Click **Add source** in Sources, pick a connector, fill in its fields and test the connection.

## Where credentials live
Passwords and keys go to your system's credential store. The local database keeps only the connection's name, host and other non-secret settings.

## Activating a connection
Activating a saved connection makes its tables the ones Ask, SQL Lab and Profile work on. The status strip shows which connection is active.`,
  },
  {
    id: 'local-machine-runs',
    title: 'What runs on Local Machine?',
    summary: 'SQL runs in the embedded SQL engine; Python and PySpark run through the system Python.',
    contexts: ['pipelines'],
    tags: ['local', 'runner', 'python', 'pyspark', 'sql'],
    action: { label: 'Open Builds → pipelines', view: 'pipelines' },
    body: `## Pure-SQL builds
A build made only of SQL steps runs in the embedded SQL engine, inside the app.

## Python and PySpark builds
A build with Python or PySpark steps is compiled into one PySpark script and run by the system Python (3.8 or newer).

\`\`\`
python3 --version
\`\`\``,
  },
  {
    id: 'embedding-model',
    title: 'Picking an embedding model',
    summary: 'When to use bge-small (384) vs bge-base (768), and how to switch.',
    contexts: ['query', 'model', 'configure'],
    tags: ['embedding', 'bge', 'vector', 'semantic search'],
    action: settings,
    body: `## The two local models
- \`bge-small\` — 384 dimensions, fast and light; a good default.
- \`bge-base\` — 768 dimensions, better recall on large catalogs, slower and larger.

## Switching
Change the model in Settings. Stored vectors are then re-embedded with the new model.

## Privacy
Both models run on your machine, so columns tagged as PII never leave it for embedding.`,
  },
  {
    id: 'semantic-layer',
    title: 'Semantic layer (YAML)',
    summary: 'Define entities, metrics, and dimensions so the AI answers in your business terms.',
    contexts: ['model', 'query'],
    tags: ['yaml', 'metric', 'entity', 'dimension'],
    action: { label: 'Open Catalog → model', view: 'model' },
    body: `## What it is
A semantic layer names the things your business talks about, so questions resolve to the right tables and formulas.

## Where it lives
YAML files per workspace, in the \`entities\`, \`metrics\` and \`dimensions\` folders.

## A minimal metric
\`\`\`
name: revenue
sql: SUM(amount)
entity: orders
\`\`\``,
  },
  {
    id: 'pii-routing',
    title: 'Privacy & PII routing',
    summary: 'How Korvudb keeps PII columns from leaving your machine when you opt into cloud features.',
    contexts: ['agent_controls', 'configure'],
    tags: ['pii', 'privacy', 'cloud', 'routing'],
    action: settings,
    body: `## Tags
Columns are tagged as PII automatically, and you can tag them by hand; the tags live in the \`pii_column_tags\` table.

## Routing
With the \`prefer_cloud\` preference on, work that touches a tagged column still runs locally.

## What never leaves the device
Values of PII columns and your stored credentials.`,
  },
  {
    id: 'build-failed',
    title: 'Why did my build fail?',
    summary: 'Common pipeline run failures and how to fix them.',
    contexts: ['pipelines', 'monitor'],
    tags: ['error', 'failure', 'logs', 'run'],
    action: { label: 'Open Monitor → monitor', view: 'monitor' },
    body: `## Where the logs are
Open the run in Monitor to read its log lines.

## Usual failures
- \`Could not start Python interpreter\` — install Python 3.8 or newer and make sure \`python3\` is on the path.
- \`PySpark exited with non-zero status\` — read the last lines of the log for the Python error.
- \`Step skipped: no SQL defined\` — give the step its SQL.
- \`Run target not configured\` — finish the runner's settings, then test it.`,
  },
  {
    id: 'catalog-browse-lineage',
    title: 'Catalog: browse and lineage',
    summary: 'Find a table, see its columns, and trace where it came from.',
    contexts: ['model'],
    tags: ['catalog', 'lineage', 'dataset', 'snapshot'],
    action: { label: 'Open Catalog → model', view: 'model' },
    body: `## Tabs
- **Datasets** — every registered table with its layer and columns.
- **Lineage** — where a table came from and what depends on it.
- **Snapshots** — saved versions of a table.
- **Quality scorecard** — how the table does against its rules.`,
  },
  {
    id: 'ask-good-answers',
    title: 'Asking good questions in Ask',
    summary: 'How to phrase NL queries so Korvudb picks the right tables and metrics.',
    contexts: ['query'],
    tags: ['nl', 'question', 'prompt', 'ask'],
    action: { label: 'Open Ask → query', view: 'query' },
    body: `## Tips
- Use business words ("revenue", "active customers") rather than column names.
- Pin key tables in Profile so they are always considered.
- Iterate: refine the question from the previous answer.
- Save a useful answer as a saved question to ask it again later.`,
  },
  {
    id: 'build-visual-editor',
    title: 'Building a pipeline visually',
    summary: 'DAG editor: add steps, wire dependencies, validate before running.',
    contexts: ['pipelines'],
    tags: ['dag', 'editor', 'pipeline', 'steps'],
    action: { label: 'Open Builds → pipelines', view: 'pipelines' },
    body: `## The palette
Steps come in three groups: **Sources**, **Transforms** and **Targets**.

## Wiring
Connect a step's output to the next step's input; the order of the graph is the order of the run.

## Before running
Use **Check setup** to validate the pipeline, and refine steps with AI.`,
  },
  {
    id: 'cloud-run-targets',
    title: 'Cloud run targets: when to use which',
    summary: 'AWS Glue, EMR Serverless, Dataproc, BigQuery — picking the right runner.',
    contexts: ['pipelines', 'monitor'],
    tags: ['glue', 'emr', 'dataproc', 'bigquery', 'runner', 'cloud'],
    action: settings,
    body: `## Picking a runner
- **AWS Glue** — managed Spark jobs next to data in S3.
- **EMR Serverless** — Spark with more control over resources.
- **Dataproc** — Spark batches on Google Cloud.
- **BigQuery** — SQL-only builds on data already in BigQuery.

## Before scheduling
Test the runner's connection from its settings before you schedule a build on it.`,
  },
  {
    id: 'configure-aws',
    title: 'Configuring AWS Glue / EMR Serverless',
    summary: 'What credentials and IDs you need to wire each AWS runner.',
    contexts: ['configure', 'pipelines'],
    tags: ['aws', 'glue', 'emr', 'credentials'],
    action: settings,
    body: `## Glue
Region, job name, and access keys allowed to call \`glue:StartJobRun\`.

## EMR Serverless
Application id, execution role ARN, and the job driver settings.

Keys are kept in the credential store, never in plain files.`,
  },
  {
    id: 'configure-gcp',
    title: 'Configuring GCP Dataproc / BigQuery',
    summary: 'Service account JSON, project id, and where each piece goes.',
    contexts: ['configure', 'pipelines'],
    tags: ['gcp', 'google', 'service account', 'bigquery'],
    action: settings,
    body: `## Service account
Give the service account the roles its runner needs, and paste its JSON key; it is kept in the credential store.

## Dataproc
Project id, region and the batch settings.

## BigQuery
Project id and dataset id.

Use the test button to check the settings before running.`,
  },
  {
    id: 'quality-rules-contracts',
    title: 'Data quality: rules vs contracts',
    summary: 'Rules are runtime checks; contracts are agreements with upstream producers.',
    contexts: ['quality'],
    tags: ['quality', 'rules', 'contracts', 'odcs'],
    action: { label: 'Open Quality → quality', view: 'quality' },
    body: `## Rules
Checks that run with your data. A rule's severity is \`warn\` (report) or \`block\` (stop the run).

## Contracts
Agreements with the producers of a table, in the ODCS form, with versions; drift from a contract raises an alert.`,
  },
  {
    id: 'decisions-queue',
    title: 'The Decisions queue',
    summary: 'Approving or rejecting actions Korvudb wants to take on your behalf.',
    contexts: ['agent_controls'],
    tags: ['approval', 'proposal', 'review', 'risk'],
    action: { label: 'Open Decisions → agent_controls', view: 'agent_controls' },
    body: `## A proposal
Each proposal has a title, a risk tier (low, medium or high), a before and after preview, the critic's reasons and a cost preview.

## Deciding
Approve to apply it; if applying fails the proposal shows \`applied_failed\`. Reject it with a reason.`,
  },
  {
    id: 'workspaces',
    title: 'Workspaces: scope and switching',
    summary: "What's stored per workspace vs globally, and how to switch.",
    contexts: ['configure'],
    tags: ['workspace', 'switch', 'scope'],
    action: settings,
    body: `## Per workspace
Connections, preferences, saved questions and pipelines belong to a workspace.

## Global
Appearance and your identity are shared by all workspaces.

## Switching
Use the workspace switcher in the title bar.`,
  },
  {
    id: 'shortcuts',
    title: 'Keyboard shortcuts',
    summary: 'Every shortcut Korvudb listens for, by section.',
    contexts: [],
    tags: ['keyboard', 'keys', 'hotkeys'],
    body: `## Everywhere
- \`{mod} + K\` — command palette
- \`F1\` — help
- \`{mod} + I\` — inspector
- \`{mod} + J\` — chat window (not on Ask)
- \`Esc\` — close overlays
- \`{mod} + 1\` to \`6\` — Sources, Catalog, Ask, Builds, Dashboards, Decisions

## In this drawer
- \`Up\` and \`Down\` — move between topics
- \`Enter\` — open the chosen topic

{mod} is Cmd on macOS and Ctrl elsewhere.`,
  },
];

/** Topics for the current view first, then general ones, then the rest; table order inside each group. */
export function orderTopics(view: string, topics: ReadonlyArray<HelpTopic> = HELP_TOPICS): HelpTopic[] {
  const rank = (t: HelpTopic) => (t.contexts.includes(view as ViewId) ? 0 : t.contexts.length === 0 ? 1 : 2);
  return topics.map((t, i) => ({ t, i })).sort((a, b) => rank(a.t) - rank(b.t) || a.i - b.i).map((x) => x.t);
}

export function filterTopics(topics: ReadonlyArray<HelpTopic>, search: string): HelpTopic[] {
  const q = search.trim().toLowerCase();
  if (!q) return [...topics];
  return topics.filter(
    (t) =>
      t.title.toLowerCase().includes(q) ||
      t.summary.toLowerCase().includes(q) ||
      t.tags.some((x) => x.toLowerCase().includes(q)) ||
      t.contexts.some((x) => x.toLowerCase().includes(q)),
  );
}

/** The chosen topic after the list changed: kept while listed, else the first. */
export function keepChoice(list: ReadonlyArray<HelpTopic>, chosen: string | null): string | null {
  return chosen && list.some((t) => t.id === chosen) ? chosen : (list[0]?.id ?? null);
}

/** Arrow keys move the choice within the list, stopping at its ends. */
export function moveChoice(list: ReadonlyArray<HelpTopic>, chosen: string | null, delta: 1 | -1): string | null {
  if (list.length === 0) return null;
  const i = list.findIndex((t) => t.id === chosen);
  if (i < 0) return list[0].id;
  return list[Math.max(0, Math.min(list.length - 1, i + delta))].id;
}
