// The remote service carries passwords, tokens and transcripts, so its base address must use
// https; plain http is allowed only to a loopback host (the local stand-in). The address ends in
// "/quillbay" with no trailing "/", so endpoint paths join it without a doubled slash.

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '[::1]']);

// Returns null when `address` is acceptable, else the reason it is not.
export function remoteBaseProblem(address) {
  let url;
  try {
    url = new URL(address);
  } catch {
    return `not an absolute address: ${address}`;
  }
  if (url.protocol === 'http:') {
    if (!LOOPBACK_HOSTS.has(url.hostname)) return `plain http is allowed only to a loopback host: ${address}`;
  } else if (url.protocol !== 'https:') {
    return `must use https: ${address}`;
  }
  if (url.username !== '' || url.password !== '') return `must not carry credentials: ${address}`;
  if (url.search !== '' || url.hash !== '' || /[?#]/.test(address)) {
    return `must not carry a query or fragment: ${address}`;
  }
  if (!address.endsWith('/quillbay') || !url.pathname.endsWith('/quillbay')) {
    return `must end in /quillbay with no trailing slash: ${address}`;
  }
  return null;
}
