// Reading the JSON replies of the sidecar and the remote service.

// The reply body parsed as JSON. A body that cannot be read or parsed (an empty one included)
// counts as an empty object, and so does a JSON null, on which reading a member would throw; any
// other JSON value is the reply as it stands.
export async function readJsonReply(response) {
  let value;
  try {
    value = JSON.parse(await response.text());
  } catch {
    return {};
  }
  return value === null ? {} : value;
}

// A member of a parsed reply; a missing or null member is undefined. Only the reply's own members
// count, never names inherited from Object.prototype.
export function replyMember(reply, key) {
  if (!Object.prototype.hasOwnProperty.call(reply, key)) return undefined;
  const value = reply[key];
  return value === null ? undefined : value;
}
