// Reading the JSON replies of the sidecar and the remote service.

// The reply body parsed as JSON. A body that cannot be read or parsed (an empty one included), or
// that is not a JSON object or list, counts as an empty object, so callers can always read members.
export async function readJsonReply(response) {
  let value;
  try {
    value = JSON.parse(await response.text());
  } catch {
    return {};
  }
  return value !== null && typeof value === 'object' ? value : {};
}

// A member of a parsed reply; a missing or null member is undefined. Only the reply's own members
// count, never names inherited from Object.prototype.
export function replyMember(reply, key) {
  if (!Object.prototype.hasOwnProperty.call(reply, key)) return undefined;
  const value = reply[key];
  return value === null ? undefined : value;
}
