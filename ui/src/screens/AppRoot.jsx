// The page's root component. For now it shows the loading display only; the sign-in screen and
// the application shell take over from here.
export function AppRoot() {
  return (
    <div class="centered-screen">
      <p class="muted">Loading...</p>
    </div>
  );
}
