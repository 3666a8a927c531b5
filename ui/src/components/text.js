// Small text helpers shared by the screens: avatar letters, durations and error lines.

// Avatar letters for a person's name: the first letters of the first two words, or the first two
// characters of a one-word name, in upper case. Characters are UTF-16 code units, as the page counts them.
export function initials(name) {
  const text = String(name ?? "");
  const words = text.trim().split(/\s+/);
  const letters = words.length >= 2 ? words[0][0] + words[1][0] : text.slice(0, 2);
  return letters.toUpperCase();
}

// Avatar letters for an account: the first two characters of the e-mail address, or "?" without one.
export function emailInitials(email) {
  if (typeof email !== "string" || email === "") return "?";
  return email.slice(0, 2).toUpperCase();
}

// True for a duration the page can show; a record without one (null, absent, not a number) has none.
export function hasDuration(seconds) {
  return typeof seconds === "number" && Number.isFinite(seconds);
}

// Seconds as "M:SS" (no hour field: 3600 s reads 60:00). A value that is no duration gives "".
export function formatDuration(seconds) {
  if (!hasDuration(seconds)) return "";
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds % 60);
  return `${minutes}:${rest < 10 ? "0" : ""}${rest}`;
}

// A failure as the error line shows it: the value's own text form, so an error object reads
// "Error: message" and a native command's rejection (a plain string) stays as it is.
export function errorText(failure) {
  try {
    return String(failure);
  } catch {
    return "Error";
  }
}
