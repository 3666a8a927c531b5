import { ChevronRightIcon } from "../../lib/icons.jsx";

// The session's transcript as text, folded until the tutor opens it.
export function TranscriptPanel({ text }) {
  return (
    <details class="details-card">
      <summary>
        <span>Transcript</span>
        <ChevronRightIcon size={16} className="details-chevron" />
      </summary>
      <div class="details-body prose">
        <p>{text}</p>
      </div>
    </details>
  );
}
