// The update dialog's place in the layout: it sits outside the sign-in state, so the check runs
// whether or not anybody is signed in. The updater client of the window is not wired yet, and
// without one there is nothing to check.
export function UpdateChecker() {
  return null;
}
