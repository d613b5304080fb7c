// A game folder served live to the page (tools/run-demo.sh --browser
// --scripts DIR [--watch]): GET scripts/files.json lists its files,
// scripts/NAME is one of them, and with watch, scripts/events (Server-Sent
// Events) tells the open pages of each save: one message
// {"changed": [...], "removed": [...], "scripts": N} (N: the .lua files
// among them) once the folder has been still for a moment, so an editor's
// truncate and write, or its temporary file and rename, are one save. The
// folder is looked at by polling, as the native host's watcher does.
import fs from 'node:fs';
import path from 'node:path';
import { pathName } from './static.mjs';

const LOOK_EVERY_MS = 50;
const QUIET_FOR_MS = 300;

// Every regular file under `root`: relative name -> identity (inode, size,
// modification and change times). Links and special files are left out.
function scan(root) {
  const files = new Map();
  const walk = (dir, prefix) => {
    let entries;
    try {
      entries = fs.readdirSync(dir, { withFileTypes: true });
    } catch (_) {
      return;
    }
    for (const e of entries) {
      const full = path.join(dir, e.name);
      const name = prefix + e.name;
      if (e.isDirectory()) walk(full, name + '/');
      else if (e.isFile()) {
        try {
          const st = fs.statSync(full);
          files.set(name, `${st.ino}:${st.size}:${st.mtimeMs}:${st.ctimeMs}`);
        } catch (_) { /* gone meanwhile */ }
      }
    }
  };
  walk(root, '');
  return files;
}

const differ = (a, b) => a.size !== b.size || [...a].some(([k, v]) => b.get(k) !== v);

export function scriptsFolder(folder, { watch = false } = {}) {
  const root = path.resolve(folder);
  const clients = new Set();
  let timer = null;
  if (watch) {
    let reported = scan(root);
    let seen = reported;
    let lastChange = 0;
    let pending = false;
    timer = setInterval(() => {
      const now = Date.now();
      const current = scan(root);
      if (differ(current, seen)) {
        seen = current;
        lastChange = now;
        pending = true;
        return;
      }
      if (!pending || now - lastChange < QUIET_FOR_MS) return;
      pending = false;
      const changed = [...seen].filter(([k, v]) => reported.get(k) !== v).map(([k]) => k);
      const removed = [...reported.keys()].filter((k) => !seen.has(k));
      reported = seen;
      const scripts = [...changed, ...removed].filter((k) => k.endsWith('.lua')).length;
      const message = `data: ${JSON.stringify({ changed, removed, scripts })}\n\n`;
      for (const res of clients) res.write(message);
    }, LOOK_EVERY_MS);
  }

  // Answers GET /scripts/...; false for any other request.
  function handle(req, res, url) {
    if (req.method !== 'GET' || !url.pathname.startsWith('/scripts/')) return false;
    const name = pathName(url.pathname.slice('/scripts/'.length)) ?? '';
    if (name === 'files.json') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
      res.end(JSON.stringify({ files: [...scan(root).keys()].sort(), watch }));
      return true;
    }
    if (name === 'events' && watch) {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write(': watching\n\n');
      clients.add(res);
      req.on('close', () => clients.delete(res));
      return true;
    }
    const file = path.join(root, name);
    let st = null;
    try {
      if (file.startsWith(root + path.sep)) st = fs.lstatSync(file);
    } catch (_) { /* no such file */ }
    if (!st || !st.isFile()) {
      res.writeHead(404).end();
      return true;
    }
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Cache-Control': 'no-store' });
    fs.createReadStream(file).pipe(res);
    return true;
  }

  return {
    handle,
    close() {
      if (timer) clearInterval(timer);
      for (const res of clients) res.end();
      clients.clear();
    },
  };
}
