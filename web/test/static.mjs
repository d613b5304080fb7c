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

// A path's name as text; null when its escapes are not UTF-8 ("%E0%A4"),
// which the servers answer with 400 instead of throwing.
export function pathName(text) {
  try {
    return decodeURIComponent(text);
  } catch (_) {
    return null;
  }
}

// Serves `folder`; a path that names no file there goes to
// http://127.0.0.1:<upstreamPort> when one is given. `scripts` (a
// `handlers` ({ handle(req, res, url) }, true when answered) come first:
// a scriptsFolder for the page's scripts/, an updateFolder for update/. Resolves to the listening server once it has a port.
export function serve(folder, { upstreamPort = 0, host = '127.0.0.1', port = 0, handlers = [] } = {}) {
  const root = path.resolve(folder);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const name = pathName(url.pathname);
    if (name === null) {
      res.writeHead(400).end();
      return;
    }
    for (const h of handlers) if (h.handle(req, res, url)) return;
    const file = path.join(root, name);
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

// GET /update/NAME from `folder` (a published update site: the version file,
// the packages and their signatures), in place of the demo server's own.
// use(folder, { trickle, stall }) serves another one from then on; with
// trickle, a package comes a byte every 200 ms, with stall not at all after
// its headers (servers that hold an update).
export function updateFolder(folder) {
  let root = path.resolve(folder);
  let trickle = false;
  let stall = false;
  return {
    use(other, options = {}) {
      root = path.resolve(other);
      trickle = !!options.trickle;
      stall = !!options.stall;
    },
    handle(req, res, url) {
      if (req.method !== 'GET' || !url.pathname.startsWith('/update/')) return false;
      const file = path.join(root, pathName(url.pathname.slice('/update/'.length)) ?? '');
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
        res.writeHead(404).end();
        return true;
      }
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' });
      if (stall && file.endsWith('.zip')) {
        res.flushHeaders();
        return true;
      }
      if (trickle && file.endsWith('.zip')) {
        const bytes = fs.readFileSync(file);
        let sent = 0;
        const timer = setInterval(() => {
          if (sent >= bytes.length) { clearInterval(timer); res.end(); return; }
          res.write(bytes.subarray(sent, ++sent));
        }, 200);
        res.on('close', () => clearInterval(timer));
        return true;
      }
      fs.createReadStream(file).pipe(res);
      return true;
    },
  };
}
