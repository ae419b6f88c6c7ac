// The team sync state's pure parts: the badge, the origin's input and what a reload keeps.
import { localTime } from '../pipelines/runs';

export interface SyncOrigin {
  id?: number | string;
  origin_kind?: string;
  remote_url?: string;
  branch?: string;
  strategy?: string;
  remote_version?: number;
  last_push_at?: string | null;
  last_pull_at?: string | null;
  last_applied_remote_version?: number;
  remote_snapshot_json?: string;
  updated_at?: string;
}

export interface SyncStatusSummary {
  status?: string;
  remote_version?: number;
  remote_url?: string;
  branch?: string;
  last_push_at?: string | null;
  last_pull_at?: string | null;
  last_sync_at?: string | null;
  ahead_count?: number;
  behind_count?: number;
  conflict_count?: number;
  local_dataset_count?: number;
  local_asset_count?: number;
}

export interface SyncConflict {
  conflict_id: string;
  entity_type?: string;
  entity_id?: string;
  local_version?: number;
  remote_version?: number;
  local_payload_json?: string;
  remote_payload_json?: string;
  resolution?: string | null;
  resolved_at?: string | null;
  created_at?: string;
}

export interface SyncAuditRow {
  id: number | string;
  action?: string;
  actor?: string;
  summary_json?: string;
  created_at?: string;
}

export type SyncResolution = 'keep_mine' | 'use_remote' | 'merge';
export const SYNC_RESOLUTIONS: ReadonlyArray<{ value: SyncResolution; label: string }> = [
  { value: 'keep_mine', label: 'Keep mine' },
  { value: 'use_remote', label: 'Use remote' },
  { value: 'merge', label: 'Merge' },
];

export type BadgeColor = 'success' | 'warning' | 'error' | 'info' | 'default';

/** The badge's label and colour for a status word; no word reads as local only. */
export function syncBadge(status: string | null | undefined): { label: string; color: BadgeColor } {
  switch ((status ?? 'local_only').toLowerCase()) {
    case 'synced':
      return { label: 'Synced', color: 'success' };
    case 'behind':
      return { label: 'Behind', color: 'warning' };
    case 'conflict':
      return { label: 'Conflict', color: 'error' };
    case 'ahead':
      return { label: 'Ahead', color: 'info' };
    default:
      return { label: 'Local only', color: 'default' };
  }
}

/** The origin as saved: both fields trimmed, a blank branch is "main". */
export function originInput(remoteUrl: string, branch: string) {
  return { originKind: 'git-native', remoteUrl: remoteUrl.trim(), branch: branch.trim() || 'main', strategy: 'git-native' };
}

/** "Last sync: … | Last push: … | Last pull: …" in local time, "never" where a time is missing. */
export function lastSyncLine(s: SyncStatusSummary | null): string {
  const t = (v: string | null | undefined) => (v ? syncTime(v) : 'never');
  return `Last sync: ${t(s?.last_sync_at)} | Last push: ${t(s?.last_push_at)} | Last pull: ${t(s?.last_pull_at)}`;
}

/** The core's sync times name no zone and are UTC; the reader sees them in local time. */
export function syncTime(v: string | null | undefined): string {
  return localTime(v == null ? v : String(v));
}

export function remoteBranch(status: SyncStatusSummary | null, origin: SyncOrigin | null): string {
  return status?.branch || origin?.branch || 'main';
}

export interface SyncSnapshot {
  origin: SyncOrigin | null;
  status: SyncStatusSummary | null;
  conflicts: SyncConflict[];
  audit: SyncAuditRow[];
}

export const EMPTY_SYNC: SyncSnapshot = { origin: null, status: null, conflicts: [], audit: [] };

/** The four reads as one snapshot; a non-list answer is an empty list. */
export function syncSnapshot(origin: unknown, status: unknown, conflicts: unknown, audit: unknown): SyncSnapshot {
  const obj = <T,>(v: unknown) => (v && typeof v === 'object' && !Array.isArray(v) ? (v as T) : null);
  return {
    origin: obj<SyncOrigin>(origin),
    status: obj<SyncStatusSummary>(status),
    conflicts: Array.isArray(conflicts) ? (conflicts as SyncConflict[]) : [],
    audit: Array.isArray(audit) ? (audit as SyncAuditRow[]) : [],
  };
}

// The origin is a row in this workspace's own store: push and pull move
// metadata between it and the local tables, and nothing leaves the machine.
export const SYNC_TOASTS = {
  push: 'Snapshot recorded in the sync origin (nothing was sent over the network)',
  pull: "Applied the sync origin's snapshot to local metadata",
} as const;
export const SYNC_FAILURES = { push: 'Sync push failed', pull: 'Sync pull failed' } as const;
export const SYNC_LOCAL_CAPTION =
  'The sync origin is kept in this workspace: Push records a snapshot in it and Pull applies its snapshot here. Nothing is sent over the network.';
