// A double click delivers two clicks, and by the second one the screen may have changed under the
// pointer (a row opened a screen, a button opened the dialog's overlay): that second click would
// then act on something the tutor never aimed at. `onePress(action)` makes a click handler that
// acts on the first click of a gesture only. Clicks made by the keyboard (Enter, Space) and by
// scripts carry a count of 0 and always act. The repeated click's default action (the submission
// of a form by its submit button) is cancelled too; without an action the handler only does that.
export function onePress(action) {
  return (event) => {
    if (event && event.detail > 1) {
      event.preventDefault();
      return undefined;
    }
    return action ? action(event) : undefined;
  };
}
