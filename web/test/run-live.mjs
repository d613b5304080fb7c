// A script author's loop in headless Chromium: the page runs a script
// folder that the server serves live (tools/run-demo.sh --browser --scripts
// DIR --watch), and
//   - a save of the entry script reaches the open page and restarts its
//     script state ("reload: 1 files changed"), the new screen shown in
//     under a second, with no rebuild;
//   - a script error is drawn on the canvas as the native host draws it
//     (the page's frame and idle_host's compared at named points of the
//     panel) and sent to console.error with its file:line;
//   - the save that fixes it takes the panel away;
//   - removing the entry script reloads into the "not found" panel, and
//     saving it again brings the screen back.
//
//   node web/test/run-live.mjs WEB_BIN_DIR NATIVE_BIN_DIR [OUT_DIR]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Chromium } from './chromium.mjs';
import { startDemo } from './demo.mjs';
import { readPng } from './png.mjs';
import { run } from './visit.mjs';

const [webBin, nativeBin, outArg] = process.argv.slice(2);
if (!webBin || !nativeBin) {
  console.error('usage: run-live.mjs WEB_BIN_DIR NATIVE_BIN_DIR [OUT_DIR]');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-web-live-'));
const out = outArg ? path.resolve(outArg) : work;
fs.mkdirSync(out, { recursive: true });
const failures = [];
const fail = (text) => { failures.push(text); console.error(`run-live: ${text}`); };

const RELOAD_LIMIT_MS = 1000;
const scripts = path.join(work, 'scripts');
fs.mkdirSync(path.join(scripts, 'luaEnter'), { recursive: true });
const entry = path.join(scripts, 'luaEnter', 'main.lua');

// A whole screen of one colour, named in the log once it shows.
const screen = (name, [r, g, b]) => `local scene = Scene:create()
scene:addChild(ColorLayer:create(${r}, ${g}, ${b}, 255, 720, 1280))
Engine.runScene(scene)
Engine.log("live: screen ${name}")
`;
// A screen, then an error on line 12 of the entry script; a few frames
// later the frame with the panel is written where IDLE_SAMPLE_SHOTS says.
const ERROR_LINE = 12;
const broken = `local scene = Scene:create()
scene:addChild(ColorLayer:create(30, 110, 60, 255, 720, 1280))
Engine.runScene(scene)
local frames = 0
Engine.schedule(function()
    frames = frames + 1
    if frames == 6 then
        Engine.log(Engine.screenshot(os.getenv("IDLE_SAMPLE_SHOTS") .. "/panel.png") and "live: panel shot" or "live: no shot")
    end
end)
local missing = nil
missing.field = 1
`;
const A = [200, 40, 40];
const B = [40, 60, 200];
const C = [230, 200, 30];

// The canvas's centre in a screenshot of the page, as shown.
async function canvasCentre(page) {
  const [x, y] = await page.evaluate(`(() => { const r = document.getElementById('canvas').getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]; })()`);
  const png = readPng(await page.screenshot());
  const i = (y * png.width + x) * 4;
  return [...png.pixels.subarray(i, i + 3)];
}
const near = (a, b) => a.every((v, c) => Math.abs(v - b[c]) <= 8);

// The error panel's places that both renderers must agree on (screen
// pixels, origin top left): the panel away from its text and its margin
// under the text (the text itself names other paths), where the heading's ink starts and how much of it there is, and
// the frame below.
const BRIGHT = 160;
function panelPoints(png) {
  const { width, height, pixels } = png;
  const at = (x, y) => [...pixels.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)];
  const bright = (x, y) => at(x, y).every((v) => v >= BRIGHT);
  let top = -1, left = width, ink = 0;
  for (let y = 0; y < 80; ++y)
    for (let x = 0; x < width; ++x)
      if (bright(x, y)) {
        if (top < 0) top = y;
        if (x < left) left = x;
        ++ink;
      }
  // Where the panel ends down its left edge (its whole height when it
  // covers the frame).
  const corner = at(4, 4);
  let bottom = 0;
  while (bottom < height && near(at(4, bottom), corner)) ++bottom;
  let lastInk = -1;
  for (let y = 0; y < bottom; ++y)
    for (let x = 0; x < width; x += 1) if (bright(x, y)) { lastInk = y; break; }
  return {
    'margin under the text': lastInk >= 0 ? bottom - lastInk : -1, 'panel, top left': corner, 'panel, top right': at(width - 5, 4), 'panel, left edge': at(4, height >> 1),
    'heading top': top, 'heading left': left, 'heading ink': ink, 'below the heading': at(width >> 1, height - 5),
  };
}
function comparePanels(browserPng, nativePng) {
  const a = panelPoints(readPng(browserPng));
  const b = panelPoints(readPng(nativePng));
  for (const name of Object.keys(a)) {
    const [pa, pb] = [a[name], b[name]];
    const same = Array.isArray(pa) ? near(pa, pb)
      : name === 'heading ink' ? Math.abs(pa - pb) <= 0.15 * Math.max(pa, pb) && pa > 0
      // The last lines differ in their letters (the paths differ).
      : name === 'margin under the text' ? Math.abs(pa - pb) <= 8 && pa > 0
      : Math.abs(pa - pb) <= 2 && pa >= 0;
    if (!same) fail(`error panel: ${name} is ${pa} in the browser, ${pb} natively`);
  }
  console.log(`run-live: the error panel matches idle_host's at ${Object.keys(a).length} named points`);
}

fs.writeFileSync(entry, screen('A', A));
const demo = await startDemo({ demoServer: path.join(nativeBin, 'demo_server'), binDir: webBin, scripts, watch: true });
let browser;
try {
  const lines = [];
  const errors = [];
  const waiters = [];
  const onLine = (line) => {
    lines.push({ line, at: Date.now() });
    for (const w of [...waiters]) if (line.includes(w.text)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(Date.now()); }
  };
  const waitFor = (text, ms = 30000) => {
    const found = lines.find((l) => l.line.includes(text));
    if (found) return Promise.resolve(found.at);
    return new Promise((resolve) => {
      const w = { text, resolve };
      waiters.push(w);
      setTimeout(() => { if (waiters.includes(w)) { waiters.splice(waiters.indexOf(w), 1); resolve(0); } }, ms);
    });
  };
  browser = await Chromium.launch();
  const page = await browser.open(`${demo.url}?shots=1`, {
    onConsole(type, text) {
      if (type === 'error') errors.push(text);
      for (const line of text.split('\n')) onLine(line);
    },
    onException(text) { errors.push(text); },
  });
  if (!(await waitFor('live: screen A'))) throw new Error('the served script did not run');
  await new Promise((r) => setTimeout(r, 300));
  if (!near(await canvasCentre(page), A)) fail(`the first screen is ${await canvasCentre(page)}, not ${A}`);

  // A save, as an editor makes it: the page shows the new screen.
  const saved = Date.now();
  fs.writeFileSync(entry, screen('B', B));
  const shown = await waitFor('live: screen B', 10000);
  if (!shown) fail('the saved script did not reach the page');
  else {
    const ms = shown - saved;
    console.log(`run-live: a save reached the page and ran in ${ms} ms`);
    if (ms >= RELOAD_LIMIT_MS) fail(`the save took ${ms} ms to reach the page (limit ${RELOAD_LIMIT_MS} ms)`);
    if (!lines.some((l) => l.line.includes('reload: 1 files changed'))) fail('the page did not log "reload: 1 files changed"');
    await new Promise((r) => setTimeout(r, 300));
    const centre = await canvasCentre(page);
    if (!near(centre, B)) fail(`after the save the screen is ${centre}, not ${B}`);
  }

  // An error: drawn on the canvas and sent to console.error with its place.
  errors.length = 0;
  fs.writeFileSync(entry, broken);
  if (!(await waitFor('live: panel shot', 10000))) fail('the broken script wrote no screenshot');
  const place = `luaEnter/main.lua:${ERROR_LINE}:`;
  const consoleError = errors.find((e) => e.includes('LUA ERROR') && e.includes(place));
  if (!consoleError) fail(`no console.error names ${place}: ${JSON.stringify(errors)}`);
  else if (!/stack traceback/.test(consoleError)) fail(`the console.error has no traceback: ${consoleError}`);
  const shot = await page.evaluate(`(() => { const d = FS.readFile('/shots/panel.png'); let t = '';
    for (let i = 0; i < d.length; i += 8192) t += String.fromCharCode.apply(null, d.subarray(i, i + 8192)); return btoa(t); })()`);
  const browserPanel = Buffer.from(shot, 'base64');
  fs.writeFileSync(path.join(out, 'panel-browser.png'), browserPanel);
  fs.writeFileSync(path.join(out, 'page-error.png'), await page.screenshot());

  // The native host's panel for the same script.
  const nativeScripts = path.join(work, 'native-scripts');
  fs.mkdirSync(path.join(nativeScripts, 'luaEnter'), { recursive: true });
  fs.writeFileSync(path.join(nativeScripts, 'luaEnter', 'main.lua'), broken);
  const nativeShots = path.join(work, 'native-shots');
  fs.mkdirSync(nativeShots);
  const native = await run(path.join(nativeBin, 'idle_host'),
                           ['--scripts', nativeScripts, '--writable', path.join(work, 'native-writable'), '--frames', '10'],
                           { IDLE_SAMPLE_SHOTS: nativeShots });
  const nativePanel = path.join(nativeShots, 'panel.png');
  if (native.code !== 0 || !fs.existsSync(nativePanel)) fail(`idle_host wrote no panel (exit ${native.code}): ${native.output.slice(-500)}`);
  else {
    fs.copyFileSync(nativePanel, path.join(out, 'panel-native.png'));
    comparePanels(browserPanel, fs.readFileSync(nativePanel));
  }

  // The save that fixes it takes the panel away.
  errors.length = 0;
  fs.writeFileSync(entry, screen('C', C));
  if (!(await waitFor('live: screen C', 10000))) fail('the fixed script did not reach the page');
  await new Promise((r) => setTimeout(r, 300));
  const fixed = await canvasCentre(page);
  if (!near(fixed, C)) fail(`after the fix the screen is ${fixed}, not ${C} (the panel stayed?)`);
  for (const e of errors) fail(`console error after the fix: ${e}`);

  // The entry script removed (an editor's rename, a checkout): the page
  // drops its copy and says so on the panel, as idle_host does; it comes
  // back with the next save.
  const reloads = () => lines.filter((l) => l.line.includes('reload: 1 files changed')).length;
  const before = reloads();
  fs.unlinkSync(entry);
  const missing = await waitFor('entry script luaEnter/main.lua not found', 10000);
  if (!missing || reloads() !== before + 1) fail('removing the entry script did not reload the page into its "not found" panel');
  fs.writeFileSync(entry, screen('D', A));
  if (!(await waitFor('live: screen D', 10000))) fail('the entry script saved again did not reach the page');
} catch (e) {
  fail(String(e && e.stack ? e.stack : e));
} finally {
  if (browser) await browser.close();
  await demo.close();
  if (!outArg) fs.rmSync(work, { recursive: true, force: true });
}
console.log(`run-live: ${failures.length ? 'failed' : 'passed'}`);
process.exit(failures.length ? 1 : 0);
