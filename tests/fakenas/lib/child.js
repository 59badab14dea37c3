// A stand-in run as a command of its own (a test's child process): it says where it listens
// on one line of JSON, stops cleanly on SIGTERM or SIGINT, and never outlives the test that
// started it, even one that died without stopping it.
import { pathToFileURL } from 'node:url';

export function serveAsChild(moduleUrl, name, start) {
  if (moduleUrl !== pathToFileURL(process.argv[1] ?? '').href) return;
  (async () => {
    const { server, info } = await start(process.argv.slice(2));
    process.stdout.write(`${JSON.stringify({ ...info, pid: process.pid })}\n`);
    const stop = async () => {
      await server.close();
      process.exit(0);
    };
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
    const parent = process.ppid;
    setInterval(() => { if (process.ppid !== parent) stop(); }, 1000).unref();
  })().catch((e) => {
    process.stderr.write(`${name}: ${e.message}\n`);
    process.exit(2);
  });
}
