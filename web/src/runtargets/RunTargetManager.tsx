// The run-target manager, shown by the Build view's "Run targets" section and
// the monitor's "Runners" block; each host supplies the same callbacks.
import type { RunTarget } from './kinds';

export interface RunTargetUpsert {
  runTargetId: string;
  kind: string;
  name: string;
  configJson: string;
}

export interface RunTargetManagerProps {
  targets: RunTarget[];
  loading: boolean;
  onRefresh(): void;
  /** Resolves true when the host stored the target; the host shows its own error. */
  onUpsert(input: RunTargetUpsert): Promise<boolean>;
  onDelete(runTargetId: string): Promise<void>;
}

export function RunTargetManager(props: RunTargetManagerProps) {
  return <div data-testid="run-target-manager">{props.targets.length} run targets configured</div>;
}
