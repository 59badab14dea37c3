// Idle connections outlive the host's 20-second pool, as behind the NAS's
// web server, so a reused connection is never closed under a request; long
// uploads are not cut off.
export function tuneLikeNas(server) {
  server.keepAliveTimeout = 65000;
  server.requestTimeout = 0;
  return server;
}
