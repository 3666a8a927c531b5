import { statusBadgeClass, statusLabel } from "./status.js";

export function StatusBadge({ status }) {
  return <span class={`badge ${statusBadgeClass(status)}`}>{statusLabel(status)}</span>;
}
