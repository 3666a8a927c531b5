// The page's three line icons, drawn inline: a 24 x 24 view box, no fill, stroked in the current
// text colour at width 2 with round caps and joins, shown at the size the caller gives.

function LineIcon({ size, className, paths }) {
  return (
    <svg
      class={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {paths.map((d) => (
        <path key={d} d={d} />
      ))}
    </svg>
  );
}

export const CHEVRON_LEFT_PATHS = Object.freeze(['M15 6l-6 6 6 6']);
export const CHEVRON_RIGHT_PATHS = Object.freeze(['M9 6l6 6-6 6']);
export const TRASH_PATHS = Object.freeze([
  'M3 6h18',
  'M8 6V4a2 2 0 0 1 2-2h4a2 2 0 0 1 2 2v2',
  'M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6',
  'M10 11v6M14 11v6',
]);

// Back links: 16 px.
export const ChevronLeftIcon = ({ size = 16, className }) => (
  <LineIcon size={size} className={className} paths={CHEVRON_LEFT_PATHS} />
);

// List rows: 18 px; the transcript card's summary: 16 px.
export const ChevronRightIcon = ({ size = 18, className }) => (
  <LineIcon size={size} className={className} paths={CHEVRON_RIGHT_PATHS} />
);

// Row delete buttons: 16 px.
export const TrashIcon = ({ size = 16, className }) => (
  <LineIcon size={size} className={className} paths={TRASH_PATHS} />
);
