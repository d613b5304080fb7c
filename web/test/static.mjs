// A file server for the browser tests and the demo: files of one folder,
// and (optionally) every other path passed on to another server, so that
// the page and the game's API share one origin. Loopback only.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8',
};

// Serves `folder`; a path that names no file there goes to
// http://127.0.0.1:<upstreamPort> when one is given. Resolves to the
// listening server once it has a port.
export function serve(folder, { upstreamPort = 0, host = '127.0.0.1', port = 0 } = {}) {
  const root = path.resolve(folder);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const file = path.join(root, decodeURIComponent(url.pathname));
    const inside = file === root || file.startsWith(root + path.sep);
    if (req.method === 'GET' && inside && url.pathname !== '/' && fs.existsSync(file) && fs.statSync(file).isFile()) {
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                           'Cache-Control': 'no-store' });
      fs.createReadStream(file).pipe(res);
      return;
    }
    if (!upstreamPort) {
      res.writeHead(404).end();
      return;
    }
    const forward = http.request({ host: '127.0.0.1', port: upstreamPort, method: req.method, path: req.url,
                                   headers: req.headers }, (up) => {
      res.writeHead(up.statusCode, up.headers);
      up.pipe(res);
    });
    forward.on('error', () => res.writeHead(502).end());
    req.pipe(forward);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => resolve(server));
  });
}
