// The demo server and the page from one origin: demo_server on a loopback
// port of its own, and in front of it a file server for the browser build's
// files that passes every other path (the game's API, the update server)
// on to it.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { scriptsFolder } from './scripts-folder.mjs';
import { serve, updateFolder } from './static.mjs';

// Resolves to { url, api, close() } once both listen; `url` is the page's,
// `api` the game server's address for a native client. `scripts` (a
// folder) is served as the page's scripts in place of the build's copy,
// live when `watch` is set (web/test/scripts-folder.mjs); `update` (a
// folder) answers update/ in place of the demo server's own update.
export async function startDemo({ demoServer, binDir, port = 0, log = () => {}, scripts = '', watch = false,
                                  update = '' }) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-demo-'));
  const portFile = path.join(dir, 'port');
  const child = spawn(demoServer, ['--host', '127.0.0.1', '--port', '0', '--port-file', portFile],
                      { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => log(String(d)));
  child.stderr.on('data', (d) => log(String(d)));
  let upstream = 0;
  for (let i = 0; i < 100 && !upstream; ++i) {
    if (child.exitCode !== null) throw new Error('demo_server did not start');
    if (fs.existsSync(portFile)) upstream = Number(fs.readFileSync(portFile, 'utf8').trim()) || 0;
    if (!upstream) await new Promise((r) => setTimeout(r, 100));
  }
  if (!upstream) {
    child.kill();
    throw new Error('demo_server wrote no port');
  }
  const folder = scripts ? scriptsFolder(scripts, { watch }) : null;
  const updates = update ? updateFolder(update) : null;
  const server = await serve(binDir, { upstreamPort: upstream, port, handlers: [folder, updates].filter(Boolean) });
  const url = `http://127.0.0.1:${server.address().port}/idle_web.html`;
  return {
    url,
    api: `http://127.0.0.1:${upstream}/game`,
    // Another update folder from now on (only when one was given).
    useUpdate(other, options) { if (updates) updates.use(other, options); },
    async close() {
      if (folder) folder.close();
      server.close();
      child.kill('SIGTERM');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
