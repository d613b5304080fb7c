// Headless Chromium driven over its DevTools protocol through a pipe
// (--remote-debugging-pipe: JSON messages ended by a NUL byte on fds 3 and
// 4), so no WebSocket client and no npm package is needed.
//
//   const browser = await Chromium.launch();
//   const page = await browser.open(url, { onConsole, onException });
//   await page.evaluate('1 + 1');
//   await browser.close();
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Debian's chromium on PATH, or the one CHROMIUM names.
function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch (_) { /* try the next */ }
  }
  throw new Error('chromium not found on PATH (set CHROMIUM)');
}

export class Chromium {
  static async launch({ width = 800, height = 1400 } = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-chromium-'));
    const args = [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // WebGL on the CPU (SwiftShader), as there is no GPU here.
      '--enable-unsafe-swiftshader', '--use-angle=swiftshader',
      `--user-data-dir=${profile}`, `--window-size=${width},${height}`,
      '--remote-debugging-pipe', 'about:blank',
    ];
    // Chromium refuses to start as root without it; users are not root.
    if (process.getuid?.() === 0) args.unshift('--no-sandbox');
    // Its own process group, so that its helpers end with it.
    const child = spawn(findChromium(), args, { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
    let stderr = '';
    child.stdio[2].on('data', (d) => { stderr = (stderr + d).slice(-4000); });
    const browser = new Chromium(child, profile, () => stderr);
    await browser.send('Target.setDiscoverTargets', { discover: true });
    return browser;
  }

  constructor(child, profile, stderr) {
    this.child = child;
    this.profile = profile;
    this.stderr = stderr;
    this.nextId = 1;
    this.waiting = new Map();
    this.listeners = [];
    this.exited = new Promise((resolve) => child.on('exit', resolve));
    this.exited.then(() => {
      for (const { reject } of this.waiting.values()) reject(new Error('chromium exited: ' + this.stderr()));
      this.waiting.clear();
    });
    // Messages can be megabytes long: chunks are kept until a NUL ends
    // the message, and only the new chunk is searched.
    let parts = [];
    child.stdio[4].on('data', (chunk) => {
      let start = 0;
      let end;
      while ((end = chunk.indexOf(0, start)) >= 0) {
        parts.push(chunk.subarray(start, end));
        const message = JSON.parse(Buffer.concat(parts).toString('utf8'));
        parts = [];
        start = end + 1;
        this.dispatch(message);
      }
      if (start < chunk.length) parts.push(chunk.subarray(start));
    });
  }

  dispatch(message) {
    if (message.id && this.waiting.has(message.id)) {
      const { resolve, reject, method } = this.waiting.get(message.id);
      this.waiting.delete(message.id);
      if (message.error) reject(new Error(`${method}: ${message.error.message}`));
      else resolve(message.result);
      return;
    }
    for (const listener of this.listeners) listener(message);
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject, method });
      this.child.stdio[3].write(JSON.stringify(message) + '\0');
    });
  }

  // A new tab at `url`; console calls and uncaught exceptions go to the
  // callbacks as (type, text) and (text).
  async open(url, { onConsole = () => {}, onException = () => {}, width = 800, height = 1400 } = {}) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    this.listeners.push((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Runtime.consoleAPICalled') {
        const text = m.params.args.map((a) => (a.value !== undefined ? String(a.value) : a.description || '')).join(' ');
        onConsole(m.params.type, text);
      } else if (m.method === 'Runtime.exceptionThrown') {
        const d = m.params.exceptionDetails;
        onException((d.exception && d.exception.description) || d.text);
      } else if (m.method === 'Log.entryAdded') {
        const e = m.params.entry;
        if (e.level === 'error') onConsole('error', `${e.source}: ${e.text}${e.url ? ' (' + e.url + ')' : ''}`);
      }
    });
    const page = new Page(this, sessionId, targetId);
    await page.send('Runtime.enable');
    await page.send('Log.enable');
    await page.send('Page.enable');
    await page.send('Emulation.setDeviceMetricsOverride', { width, height, deviceScaleFactor: 1, mobile: false });
    await page.send('Page.navigate', { url });
    return page;
  }

  async close() {
    try {
      await Promise.race([this.send('Browser.close'), new Promise((r) => setTimeout(r, 3000))]);
    } catch (_) { /* already gone */ }
    if (this.child.exitCode === null) this.child.kill('SIGKILL');
    await this.exited;
    try {
      process.kill(-this.child.pid, 'SIGKILL');
    } catch (_) { /* the group has ended */ }
    // Its helper processes may still be writing into the profile a moment.
    try {
      fs.rmSync(this.profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      console.error(`chromium: cannot remove the profile ${this.profile}: ${e.message}`);
    }
  }
}

class Page {
  constructor(browser, sessionId, targetId) {
    this.browser = browser;
    this.sessionId = sessionId;
    this.targetId = targetId;
  }

  // Closes the tab (its page stops, its timers with it).
  close() { return this.browser.send('Target.closeTarget', { targetId: this.targetId }); }

  send(method, params = {}) { return this.browser.send(method, params, this.sessionId); }

  // The value of a page expression (awaited when it is a promise).
  async evaluate(expression) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error('page: ' + ((r.exceptionDetails.exception || {}).description || r.exceptionDetails.text));
    return r.result.value;
  }

  // A PNG of the page as shown.
  async screenshot() {
    const { data } = await this.send('Page.captureScreenshot', { format: 'png' });
    return Buffer.from(data, 'base64');
  }
}
