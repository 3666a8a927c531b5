import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../components/text.js";

// Where the session screen's actions report to, and whether the screen is still there to show them.
// `shown` turns false once the screen is left: late results are then dropped instead of shown.
// `updated(record)` hands a record the screen stored to the root: through `onUpdated` while the
// screen is shown, through `onStoredLate` once it was left (an action still under way then), so
// that the root shows it when next displayed. `fail(failure)` puts a failure on the error line
// while the screen is shown.
export function useSessionReports({ onUpdated, onStoredLate }) {
  const [errorLine, setErrorLine] = useState(null);
  const shown = useRef(true);

  useEffect(
    () => () => {
      shown.current = false;
    },
    [],
  );

  function updated(record) {
    if (shown.current) onUpdated(record);
    else if (onStoredLate) onStoredLate(record);
  }

  function fail(failure) {
    if (shown.current) setErrorLine(errorText(failure));
  }

  return { shown, errorLine, setErrorLine, updated, fail };
}
