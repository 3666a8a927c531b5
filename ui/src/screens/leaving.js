import { createContext } from "preact";

// Lets the root wait, before a sign-out takes the screens away, until an open session screen has
// stopped and stored a live recording. The value is a ref object whose `current` is that screen's
// step (a function returning a promise), or null while no session screen is open.
export const SessionLeaveContext = createContext(null);
