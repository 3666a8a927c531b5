// The badge of a session's status: its text and its colour variant.

export const statusLabels = Object.freeze({
  created: "New",
  recorded: "Recorded",
  transcribed: "Transcribed",
  analyzed: "Analyzed",
});

export const statusBadgeClasses = Object.freeze({
  created: "badge-neutral",
  recorded: "badge-info",
  transcribed: "badge-primary",
  analyzed: "badge-success",
});

// A status word that is not one of ours (or that names an object property such as "constructor")
// shows the word itself in the neutral badge.
export function statusLabel(status) {
  return Object.hasOwn(statusLabels, status) ? statusLabels[status] : String(status ?? "");
}

export function statusBadgeClass(status) {
  return Object.hasOwn(statusBadgeClasses, status) ? statusBadgeClasses[status] : "badge-neutral";
}
