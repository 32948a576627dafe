// A stand-in for the network, for browsers whose driver cannot watch it: an
// HTTP proxy on this machine that the browser is told to send every request
// to. It writes each one down and refuses it, so that nothing is fetched.
import { createServer } from "node:http";

export async function startRecorder() {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push(request.url);
    response.statusCode = 403;
    response.end();
  });
  // An https address comes as a tunnel to its host.
  server.on("connect", (request, socket) => {
    seen.push(`https://${request.url}/`);
    socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  return {
    address: `http://127.0.0.1:${server.address().port}`,
    port: server.address().port,
    // What was asked for from now on.
    since() {
      const from = seen.length;
      return () => seen.slice(from);
    },
    close() {
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
