// The sign-in screen's texts for the remote service's error codes.

export const authErrorMessages = Object.freeze({
  INVALID_REFERRAL_CODE: "That referral code isn't valid. Ask an existing user for theirs.",
  REFERRAL_CODE_REQUIRED: "A referral code is required to register.",
  EMAIL_TAKEN: "An account with that email already exists.",
  PASSWORD_TOO_SHORT: "Password must be at least 8 characters.",
  INVALID_EMAIL: "Please enter a valid email address.",
});

export const genericAuthError = "Something went wrong. Please try again.";

// The text for a failed sign-in step. `isApiError` tells a refusal of the remote service from every
// other failure (a rejected native command, a network error). The code is looked up among the table's
// own keys only, so a code such as "constructor" falls back to the service's message.
export function authErrorText(failure, isApiError) {
  if (!isApiError) return genericAuthError;
  const code = failure?.code;
  if (typeof code === "string" && Object.hasOwn(authErrorMessages, code)) return authErrorMessages[code];
  return String(failure?.message ?? "");
}
