// The small turning ring shown ahead of a busy button's label.
export function Spinner() {
  return <span class="spinner" aria-hidden="true" />;
}
