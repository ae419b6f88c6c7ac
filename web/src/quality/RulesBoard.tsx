// The rules board: filter chips, text and semantic search, one card per rule.
import { useMemo, useState } from 'react';
import { Box, Button, Chip, IconButton, InputBase, Typography } from '@mui/material';
import { RefreshCw, Trash2 } from 'lucide-react';
import { ClickTooltip } from '../components/ClickTooltip';
import { SemanticSearchBox } from '../components/SemanticSearchBox';
import { StoredName } from '../components/StoredName';
import {
  boardRules,
  expectationSummary,
  filterCounts,
  healthBadge,
  readRuleDocument,
  severityBadge,
  uncheckedLine,
  updatedLabel,
  type DqRule,
  type RuleFilter,
  type RuleStats,
} from './ruleLogic';

const FILTERS: Array<{ id: RuleFilter; label: string }> = [
  { id: 'all', label: 'All' },
  { id: 'passing', label: 'Passing' },
  { id: 'failing', label: 'Failing' },
  { id: 'stale', label: 'Stale' },
];

const TONE = { success: 'success.main', error: 'error.main', neutral: 'text.secondary', warning: 'warning.main', info: 'info.main' } as const;

export function RulesBoard(props: {
  rules: DqRule[];
  stats: Map<string, RuleStats>;
  /** The pipelines whose runs check the rules; null when they could not be read. */
  checkers?: string[] | null;
  loading: boolean;
  onRefresh(): void;
  onReports(): void;
  onSuggestions(): void;
  onNew(): void;
  onOpen(ruleId: string): void;
  onDelete(rule: DqRule): void;
}) {
  const { rules, stats } = props;
  const [filter, setFilter] = useState<RuleFilter>('all');
  const [query, setQuery] = useState('');
  const [semantic, setSemantic] = useState<string[] | null>(null);
  const counts = useMemo(() => filterCounts(rules, stats), [rules, stats]);
  const shown = useMemo(() => boardRules(rules, stats, filter, query, semantic), [rules, stats, filter, query, semantic]);

  return (
    <Box sx={{ p: 3 }} data-testid="rules-board">
      <BoardHeader loading={props.loading} onRefresh={props.onRefresh} onReports={props.onReports} onSuggestions={props.onSuggestions} onNew={props.onNew} />
      <BoardFilters filter={filter} counts={counts} onFilter={setFilter} query={query} onQuery={setQuery} onSemantic={setSemantic} />

      {rules.length === 0 && !props.loading ? (
        <Box sx={{ textAlign: 'center', py: 8 }} data-testid="rules-empty">
          <Typography variant="h3">No rules yet</Typography>
          <Typography sx={{ color: 'text.secondary', my: 1, maxWidth: 560, mx: 'auto' }}>
            Describe a constraint in plain English — Korvu drafts the rule, previews the expectation list, and saves it scoped to your pipelines.
          </Typography>
          <Button variant="contained" onClick={props.onNew}>
            Draft your first rule
          </Button>
        </Box>
      ) : shown.length === 0 && rules.length > 0 ? (
        <Box sx={{ textAlign: 'center', py: 8 }}>
          <Typography variant="h3">No rules match your filter</Typography>
          <Typography sx={{ color: 'text.secondary', mt: 1 }}>Switch to "All" or clear the search.</Typography>
        </Box>
      ) : (
        <Box sx={{ display: 'grid', gap: 2, gridTemplateColumns: { xs: '1fr', sm: 'repeat(2, 1fr)', md: 'repeat(3, 1fr)', xl: 'repeat(4, 1fr)' } }}>
          {shown.map((r) => (
            <RuleCard key={r.rule_id} rule={r} stats={stats.get(r.rule_id)} checkers={props.checkers ?? null} onOpen={() => props.onOpen(r.rule_id)} onDelete={() => props.onDelete(r)} />
          ))}
        </Box>
      )}
    </Box>
  );
}

function BoardHeader(props: { loading: boolean; onRefresh(): void; onReports(): void; onSuggestions(): void; onNew(): void }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 2, flexWrap: 'wrap', mb: 2 }}>
      <Box sx={{ flex: '1 1 320px', minWidth: 0 }}>
        <Typography variant="overline" sx={{ color: 'text.secondary' }}>
          Quality
        </Typography>
        <Typography variant="h2" component="h1">
          Rules &amp; gates
        </Typography>
        <Typography sx={{ color: 'text.secondary', mt: 0.5 }}>
          Author expectations, track pass/fail history, and drill into failures. Rules attach to pipelines by scope.
        </Typography>
      </Box>
      <Box sx={{ display: 'flex', gap: 1, alignItems: 'center', flexWrap: 'wrap' }}>
        <ClickTooltip title="Refresh">
          <span>
            <IconButton aria-label="Refresh rules" disabled={props.loading} onClick={props.onRefresh}>
              <Box component="span" sx={{ display: 'flex', animation: props.loading ? 'korvu-rules-spin 1s linear infinite' : 'none', '@keyframes korvu-rules-spin': { to: { transform: 'rotate(360deg)' } } }}>
                <RefreshCw size={18} />
              </Box>
            </IconButton>
          </span>
        </ClickTooltip>
        <Button variant="outlined" onClick={props.onReports}>
          Gate reports
        </Button>
        <Button variant="outlined" onClick={props.onSuggestions}>
          Suggestions
        </Button>
        <Button variant="contained" onClick={props.onNew}>
          Draft a rule
        </Button>
      </Box>
    </Box>
  );
}

function BoardFilters(props: {
  filter: RuleFilter;
  counts: Record<RuleFilter, number>;
  onFilter(f: RuleFilter): void;
  query: string;
  onQuery(q: string): void;
  onSemantic(ids: string[] | null): void;
}) {
  const { filter, counts } = props;
  return (
    <Box sx={{ display: 'flex', gap: 1, alignItems: 'flex-start', flexWrap: 'wrap', mb: 2 }}>
      <Box sx={{ display: 'flex', gap: 0.75, flexWrap: 'wrap', pt: 0.5 }} role="group" aria-label="Rule filter">
        {FILTERS.map((f) => (
          <Chip
            key={f.id}
            label={`${f.label} ${counts[f.id]}`}
            color={filter === f.id ? 'primary' : 'default'}
            variant={filter === f.id ? 'filled' : 'outlined'}
            onClick={() => props.onFilter(f.id)}
            aria-pressed={filter === f.id}
          />
        ))}
      </Box>
      <Box sx={{ display: 'flex', alignItems: 'center', px: 1.5, py: 0.5, border: 1, borderColor: 'divider', borderRadius: 1, flex: '0 1 240px', minWidth: 160 }}>
        <InputBase value={props.query} placeholder="Search rules…" inputProps={{ 'aria-label': 'Search rules' }} onChange={(e) => props.onQuery(e.target.value)} sx={{ flex: 1, fontSize: '0.875rem' }} />
      </Box>
      <SemanticSearchBox command="semantic_search_rules" placeholder="Semantic search…" onResults={(hits) => props.onSemantic(hits.length ? hits.map((h) => h.id) : null)} />
    </Box>
  );
}

function RuleCard(props: { rule: DqRule; stats: RuleStats | undefined; checkers: string[] | null; onOpen(): void; onDelete(): void }) {
  const { rule, stats } = props;
  const doc = readRuleDocument(rule.rule_json);
  const sev = severityBadge(rule.severity);
  const health = healthBadge(stats, doc);
  const updated = updatedLabel(rule.updated_at);
  return (
    <Box
      role="button"
      tabIndex={0}
      aria-label={`Rule ${rule.name}`}
      data-rule={rule.rule_id}
      onClick={props.onOpen}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          props.onOpen();
        }
      }}
      sx={{ p: 2, border: 1, borderColor: 'divider', borderRadius: 2, bgcolor: 'background.paper', cursor: 'pointer', minWidth: 0, display: 'flex', flexDirection: 'column', gap: 0.75, '&:hover': { borderColor: 'primary.main' } }}
    >
      <Box sx={{ display: 'flex', alignItems: 'flex-start', gap: 1 }}>
        <Box sx={{ flex: 1, minWidth: 0 }}>
          <Typography component="div" sx={{ fontWeight: 600 }}>
            <StoredName text={rule.name} lines={2} reveal testId="rule-name" />
          </Typography>
          <Typography component="div" variant="caption" sx={{ color: 'text.secondary', fontFamily: 'monospace' }}>
            <StoredName text={rule.rule_id} />
          </Typography>
        </Box>
        <Typography variant="caption" data-testid="severity" sx={{ fontWeight: 700, color: TONE[sev.tone], border: 1, borderColor: TONE[sev.tone], borderRadius: 1, px: 0.5, flexShrink: 0 }}>
          {sev.text}
        </Typography>
        <ClickTooltip title="Delete rule">
          <IconButton
            size="small"
            aria-label={`Delete rule ${rule.name}`}
            onClick={(e) => {
              e.stopPropagation();
              props.onDelete();
            }}
          >
            <Trash2 size={15} />
          </IconButton>
        </ClickTooltip>
      </Box>
      <Typography variant="body2" sx={{ overflowWrap: 'anywhere' }}>
        {expectationSummary(doc)}
      </Typography>
      <Typography component="div" variant="caption" sx={{ color: 'text.secondary', display: 'flex', gap: 0.5, minWidth: 0 }}>
        scope: <StoredName text={doc.scope} />
      </Typography>
      <RuleOutcomes stats={stats} health={health} />
      {!(stats && stats.evaluations > 0) && props.checkers && (
        <Typography variant="caption" data-testid="rule-unchecked" sx={{ color: 'text.secondary', overflowWrap: 'anywhere' }}>
          {uncheckedLine(props.checkers)}
        </Typography>
      )}
      {updated && (
        <Typography variant="caption" sx={{ color: 'text.secondary' }}>
          {updated}
        </Typography>
      )}
    </Box>
  );
}

function RuleOutcomes({ stats, health }: { stats: RuleStats | undefined; health: ReturnType<typeof healthBadge> }) {
  return (
    <Box sx={{ display: 'flex', alignItems: 'center', gap: 1, flexWrap: 'wrap' }}>
      <Typography variant="caption" data-testid="health" data-tone={health.tone} sx={{ fontWeight: 600, color: TONE[health.tone] }}>
        {health.text}
      </Typography>
      {stats && stats.history.length > 0 ? (
        <Box sx={{ display: 'flex', gap: '2px', alignItems: 'flex-end', height: 16 }} aria-label="Recent outcomes" data-testid="history">
          {stats.history.map((pass, i) => (
            <Box key={i} data-outcome={pass ? 'pass' : 'fail'} sx={{ width: 5, height: 14, borderRadius: 0.5, bgcolor: pass ? 'success.main' : 'error.main' }} />
          ))}
        </Box>
      ) : (
        <Typography variant="caption" sx={{ color: 'text.secondary' }}>
          No runs yet
        </Typography>
      )}
    </Box>
  );
}
