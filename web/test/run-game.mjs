// The sample game in headless Chromium against the demo server, checked
// against the native headless renderer:
//   - the page (served with the game's API from one origin) runs the
//     scripted login, tour and screens; its log reaches "logged in and
//     toured 7 domains" and the game ends itself;
//   - no console error, no uncaught exception, no Lua error;
//   - each screen's screenshot (login, heroes, heroes-dragged, written by
//     the engine in the browser) matches the one idle_host writes for the
//     same run within a small tolerance per channel at named points;
//   - the page runs the game folder as it is now: its /game holds the
//     folder's files byte for byte, and the build's copy of them
//     (bin/scripts) names every file of the folder as an input, so an
//     edit is copied again by the next build;
//   - the writable folder lasts: what the first visit left in it is there
//     on the second visit (IndexedDB), whose update check finds the demo
//     server's update that the first visit installed;
//   - the canvas takes input as a person gives it: on a third visit the
//     keyboard types the account and a mouse click on the round button
//     (on the canvas shown at half size) logs in with it.
//
//   node web/test/run-game.mjs WEB_BIN_DIR NATIVE_BIN_DIR GAME_DIR [OUT_DIR]
// OUT_DIR (optional) receives both builds' screens and the page as shown.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Chromium } from './chromium.mjs';
import { startDemo } from './demo.mjs';
import { readPng } from './png.mjs';
import { run, visit } from './visit.mjs';

const [webBin, nativeBin, gameDir, outArg] = process.argv.slice(2);
if (!webBin || !nativeBin || !gameDir) {
  console.error('usage: run-game.mjs WEB_BIN_DIR NATIVE_BIN_DIR GAME_DIR [OUT_DIR]');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-web-game-'));
const out = outArg ? path.resolve(outArg) : work;
fs.mkdirSync(out, { recursive: true });
const failures = [];
const fail = (text) => { failures.push(text); console.error(`run-game: ${text}`); };

// Points in screen pixels (origin top left) away from glyph edges, where
// the two rasterisers must agree; text edges differ by their sampling.
const TOLERANCE = 6;
const SCREENS = {
  login: { sky: [50, 50], 'title fill': [360, 280], 'account field': [250, 520], 'button face': [300, 660],
           'lower sky': [600, 800], hills: [360, 1200] },
  heroes: { sky: [50, 50], 'first row': [470, 300], 'hero icon': [110, 340], 'up arrow': [580, 350],
            'down arrow': [580, 560], 'card face': [200, 960], 'card shirt': [200, 1040], 'team slot': [540, 1000],
            hills: [360, 1250] },
  'heroes-dragged': { sky: [50, 50], 'first row': [470, 300], 'up arrow': [580, 350], 'card on the slot': [540, 960],
                      'card shirt on the slot': [540, 1040], hills: [360, 1250] },
};
// The whole frame may differ only a little on average (text edges).
const MEAN_LIMIT = 1.5;

function compare(name, browserPng, nativePng) {
  const a = readPng(browserPng);
  const b = readPng(nativePng);
  if (a.width !== b.width || a.height !== b.height) {
    fail(`${name}: ${a.width}x${a.height} in the browser, ${b.width}x${b.height} natively`);
    return;
  }
  for (const [point, [x, y]] of Object.entries(SCREENS[name])) {
    const i = (y * a.width + x) * 4;
    const pa = [...a.pixels.subarray(i, i + 3)];
    const pb = [...b.pixels.subarray(i, i + 3)];
    const worst = Math.max(...pa.map((v, c) => Math.abs(v - pb[c])));
    if (worst > TOLERANCE) fail(`${name}: ${point} (${x},${y}) is ${pa} in the browser, ${pb} natively`);
  }
  let sum = 0;
  for (let i = 0; i < a.pixels.length; ++i) if ((i & 3) !== 3) sum += Math.abs(a.pixels[i] - b.pixels[i]);
  const mean = sum / (a.width * a.height * 3);
  if (mean > MEAN_LIMIT) fail(`${name}: the frames differ by ${mean.toFixed(2)} per channel on average`);
  console.log(`run-game: ${name}: ${Object.keys(SCREENS[name]).length} points within ${TOLERANCE}, mean difference ${mean.toFixed(2)}`);
}

const demo = await startDemo({ demoServer: path.join(nativeBin, 'demo_server'), binDir: webBin });
let browser;
try {
  // The native reference: the same scripts against the same server.
  const nativeShots = path.join(out, 'native');
  fs.mkdirSync(nativeShots, { recursive: true });
  const native = await run(path.join(nativeBin, 'idle_host'),
                           ['--scripts', gameDir, '--writable', path.join(work, 'native-writable'), '--frames', '0'],
                           { IDLE_SERVER_URL: demo.api, IDLE_SAMPLE_SHOTS: nativeShots });
  if (native.code !== 0) fail(`idle_host exited with ${native.code}`);

  browser = await Chromium.launch();
  const first = await visit(browser, `${demo.url}?shots=1`, 'idle_web: the game has ended');
  const log = first.lines.join('\n');
  fs.writeFileSync(path.join(out, 'browser.log'), log + '\n');
  if (!first.reached) fail('the game did not end by itself');
  if (!log.includes('logged in and toured 7 domains')) fail('the log did not reach "logged in and toured 7 domains"');
  if (!log.includes('login: done') || !log.includes('张三丰')) fail('the login did not finish with the character 张三丰');
  if (/LUA ERROR|LUA PANIC/.test(log)) fail('a script failed: ' + log.split('\n').find((l) => /LUA (ERROR|PANIC)/.test(l)));
  if (!log.includes('update: installed 1.0.1') || !log.includes('screen (after the update check): Scripts of update 1.0.1'))
    fail('the demo server\'s update was not installed');
  for (const e of first.errors) fail(`console error: ${e}`);

  // The page's /game is the folder as it is: same names, same bytes.
  const pageFiles = await first.page.evaluate(`(() => {
    const files = {};
    const walk = (dir) => {
      for (const name of FS.readdir(dir)) {
        if (name === '.' || name === '..') continue;
        const p = dir + '/' + name;
        if (FS.isDir(FS.stat(p).mode)) walk(p);
        else files[p.slice('/game/'.length)] = Array.from(FS.readFile(p)).reduce((h, b) => (h * 31 + b) >>> 0, 7);
      }
    };
    walk('/game');
    return files;
  })()`);
  const diskFiles = {};
  const walk = (dir, prefix) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      if (e.isDirectory()) walk(path.join(dir, e.name), prefix + e.name + '/');
      else diskFiles[prefix + e.name] = [...fs.readFileSync(path.join(dir, e.name))].reduce((h, b) => (h * 31 + b) >>> 0, 7);
    }
  };
  walk(gameDir, '');
  const stale = [...new Set([...Object.keys(diskFiles), ...Object.keys(pageFiles)])]
    .filter((n) => diskFiles[n] !== pageFiles[n]);
  if (stale.length) fail(`the page's /game differs from ${gameDir}: ${stale.join(', ')}`);
  else console.log(`run-game: the page ran the game folder as it is (${Object.keys(diskFiles).length} files)`);
  const buildDir = path.dirname(path.resolve(webBin));
  if (fs.existsSync(path.join(buildDir, 'build.ninja'))) {
    const query = await run('ninja', ['-C', buildDir, '-t', 'query', 'bin/scripts/files.json'], {});
    const untracked = Object.keys(diskFiles).filter((n) => !query.output.includes(path.join(path.resolve(gameDir), n)));
    if (query.code !== 0 || untracked.length) fail(`the build does not copy again on an edit of: ${untracked.join(', ') || query.output}`);
  }

  const shots = await first.page.evaluate(`(() => {
    const files = {};
    for (const name of FS.readdir('/shots')) {
      if (!name.endsWith('.png')) continue;
      const data = FS.readFile('/shots/' + name);
      let text = '';
      for (let i = 0; i < data.length; i += 8192) text += String.fromCharCode.apply(null, data.subarray(i, i + 8192));
      files[name] = btoa(text);
    }
    return files;
  })()`);
  const browserShots = path.join(out, 'browser');
  fs.mkdirSync(browserShots, { recursive: true });
  for (const name of Object.keys(SCREENS)) {
    const file = `${name}.png`;
    if (!shots[file]) { fail(`no ${file} from the browser`); continue; }
    const png = Buffer.from(shots[file], 'base64');
    fs.writeFileSync(path.join(browserShots, file), png);
    const nativeFile = path.join(nativeShots, file);
    if (!fs.existsSync(nativeFile)) { fail(`no ${file} from idle_host`); continue; }
    compare(name, png, fs.readFileSync(nativeFile));
  }
  fs.writeFileSync(path.join(out, 'page.png'), await first.page.screenshot());

  // The second visit: the writable folder as the first one left it.
  const before = await first.page.evaluate(`new Promise((resolve) => {
    FS.writeFile('/persistent/visit.txt', 'first visit');
    FS.syncfs(false, () => resolve(FS.readdir('/persistent').filter((n) => n !== '.' && n !== '..').sort()));
  })`);
  const second = await visit(browser, `${demo.url}?tour=off`, 'screens: login screen shown');
  const after = await second.page.evaluate(`FS.readdir('/persistent').filter((n) => n !== '.' && n !== '..').sort()`);
  const marker = await second.page.evaluate(`FS.analyzePath('/persistent/visit.txt').exists ? FS.readFile('/persistent/visit.txt', { encoding: 'utf8' }) : ''`);
  if (marker !== 'first visit' || JSON.stringify(before) !== JSON.stringify(after))
    fail(`the writable folder did not last: ${JSON.stringify(before)} then ${JSON.stringify(after)}`);
  else console.log(`run-game: the writable folder lasted between visits: ${after.join(', ')}`);
  for (const e of second.errors) fail(`console error on the second visit: ${e}`);
  // As natively: the installed entry script starts, and the update check
  // finds the update installed and puts it in front.
  const secondLog = second.lines.join('\n');
  if (!secondLog.includes('screen (at start): Scripts as installed') || !secondLog.includes('update: 1.0.1 is already installed') ||
      !secondLog.includes('screen (after the update check): Scripts of update 1.0.1'))
    fail('the second visit did not find the installed update');

  // Typed keys reach the text field; a click on the button (design point
  // (360, 560), view (360, 720), on the page at half size) presses it.
  const third = await visit(browser, `${demo.url}?interactive=1&tour=off`, 'screens: login screen shown');
  for (const key of 'web') {
    await third.page.send('Input.dispatchKeyEvent', { type: 'keyDown', key, text: key, code: `Key${key.toUpperCase()}` });
    await third.page.send('Input.dispatchKeyEvent', { type: 'keyUp', key, code: `Key${key.toUpperCase()}` });
  }
  const box = await third.page.evaluate(`(() => { const r = document.getElementById('canvas').getBoundingClientRect();
    return [r.left, r.top, r.width / 720]; })()`);
  const [cx, cy] = [box[0] + 360 * box[2], box[1] + 720 * box[2]];
  for (const type of ['mousePressed', 'mouseReleased'])
    await third.page.send('Input.dispatchMouseEvent', { type, x: cx, y: cy, button: 'left', clickCount: 1 });
  const pressedLine = 'screens: login pressed with account web';
  for (let i = 0; i < 50 && !third.lines.some((l) => l.includes(pressedLine)); ++i) await new Promise((r) => setTimeout(r, 100));
  if (!third.lines.some((l) => l.includes(pressedLine))) fail(`typing "web" and clicking the button did not log "${pressedLine}"`);
  else console.log('run-game: the keyboard typed the account and the mouse pressed the button');
  for (const e of third.errors) fail(`console error on the third visit: ${e}`);
} catch (e) {
  fail(String(e && e.stack ? e.stack : e));
} finally {
  if (browser) await browser.close();
  await demo.close();
  if (!outArg) fs.rmSync(work, { recursive: true, force: true });
}
console.log(`run-game: ${failures.length ? 'failed' : 'passed'}${outArg ? ` (screens in ${out})` : ''}`);
process.exit(failures.length ? 1 : 0);
