// Numbers of the browser build, measured in headless Chromium here, with the
// native build's beside them (CI prints them in its log; docs/architecture.md
// keeps a copy):
//   - the page's start (navigation) to its first frame, on a fresh profile
//     and the median of later visits;
//   - what a frame of the sample game's hero screen costs (Engine.frameSeconds
//     over 48 frames of the scripted run, IDLE_SAMPLE_FRAME_TIMES=1), in the
//     page and in idle_host;
//   - NetTable.decode and the JSON path per reply, the same replies
//     (bench/table_path_bench.cpp) in WebAssembly (web_bench) and natively
//     (idle_bench).
// Nothing is held to a target: the numbers are printed.
//
//   node web/test/measure.mjs WEB_BIN_DIR NATIVE_BIN_DIR GAME_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Chromium } from './chromium.mjs';
import { startDemo } from './demo.mjs';
import { serve } from './static.mjs';
import { run } from './visit.mjs';

const [webBin, nativeBin, gameDir] = process.argv.slice(2);
if (!webBin || !nativeBin || !gameDir) {
  console.error('usage: measure.mjs WEB_BIN_DIR NATIVE_BIN_DIR GAME_DIR');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-web-measure-'));
const say = (text) => console.log(`measure: ${text}`);
const FILTER = '--benchmark_filter=BM_(Table|Json)Reply/';
const MIN_TIME = '--benchmark_min_time=0.2';

// The console lines of a page until one includes `until`.
async function pageLines(browser, url, until, ms = 120000) {
  const lines = [];
  let done;
  const ended = new Promise((r) => { done = r; });
  await browser.open(url, {
    onConsole(type, text) {
      for (const line of text.split('\n')) {
        lines.push(line);
        if (line.includes(until)) done(true);
      }
    },
    onException() { done(false); },
  });
  await Promise.race([ended, new Promise((r) => setTimeout(r, ms))]);
  return lines;
}

// Google Benchmark's JSON report: name -> CPU ns per iteration.
function benchTimes(text) {
  const start = text.indexOf('{');
  const report = JSON.parse(text.slice(start, text.lastIndexOf('}') + 1));
  const times = {};
  for (const b of report.benchmarks) {
    const scale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 }[b.time_unit] ?? 1;
    times[b.name] = b.cpu_time * scale;
  }
  return times;
}

const frameLine = (lines) => {
  const m = lines.map((l) => /heroes frames: (\d+), mean ([\d.]+) ms, max ([\d.]+) ms/.exec(l)).find(Boolean);
  return m ? { mean: Number(m[2]), max: Number(m[3]) } : null;
};

let browser;
let demo;
try {
  browser = await Chromium.launch();

  // The reply decoding in WebAssembly and natively.
  const server = await serve(path.resolve(webBin));
  const query = ['--benchmark_format=json', FILTER, MIN_TIME].map((a) => 'arg=' + encodeURIComponent(a)).join('&');
  const benchLines = await pageLines(browser, `http://127.0.0.1:${server.address().port}/web_bench.html?${query}`, 'exit: ');
  server.close();
  const wasm = benchTimes(benchLines.filter((l) => !/^exit: /.test(l)).join('\n'));
  const nativeBench = path.join(nativeBin, 'idle_bench');
  const nativeOut = path.join(work, 'native-bench.json');
  const native = fs.existsSync(nativeBench) &&
    (await run(nativeBench, [FILTER, MIN_TIME, `--benchmark_out=${nativeOut}`, '--benchmark_out_format=json'])).code === 0
    ? benchTimes(fs.readFileSync(nativeOut, 'utf8')) : {};

  // The game: its first frame and the hero screen's frames.
  demo = await startDemo({ demoServer: path.join(nativeBin, 'demo_server'), binDir: webBin });
  const firstFrames = [];
  let heroes = null;
  for (let i = 0; i < 4; ++i) {
    const lines = await pageLines(browser, `${demo.url}?frametimes=1`, i === 0 ? 'heroes frames:' : 'first frame drawn');
    const m = lines.map((l) => /first frame drawn (\d+) ms after the page started/.exec(l)).find(Boolean);
    if (m) firstFrames.push(Number(m[1]));
    if (i === 0) heroes = frameLine(lines);
  }
  const nativeRun = await run(path.join(nativeBin, 'idle_host'),
                              ['--scripts', gameDir, '--writable', path.join(work, 'writable'), '--frames', '0'],
                              { IDLE_SERVER_URL: demo.api, IDLE_SAMPLE_FRAME_TIMES: '1' });
  const nativeHeroes = frameLine(nativeRun.output.split('\n'));

  say('the browser build in headless Chromium (SwiftShader WebGL), the native build beside it');
  const later = firstFrames.slice(1).sort((a, b) => a - b);
  say(`page start to first frame: ${firstFrames[0] ?? '?'} ms on a fresh profile, ` +
      `${later.length ? later[later.length >> 1] : '?'} ms on later visits (median of ${later.length})`);
  const frames = (f) => (f ? `${f.mean.toFixed(2)} ms mean, ${f.max.toFixed(2)} ms max` : 'not measured');
  say(`hero screen, a frame's work (48 frames): ${frames(heroes)} in the browser; ${frames(nativeHeroes)} natively`);
  say('reply decoding per reply, CPU ns      WebAssembly      native   ratio');
  const cases = { 0: 'login 0x0106', 1: 'character list 0x0104', 2: 'bundle of 20 packets' };
  for (const [bench, what] of [['BM_TableReply', 'NetTable.decode'], ['BM_JsonReply', 'JSON path']]) {
    for (const [n, name] of Object.entries(cases)) {
      const w = wasm[`${bench}/${n}`];
      const v = native[`${bench}/${n}`];
      const cell = (x) => (x === undefined ? '?' : Math.round(x).toString()).padStart(11);
      const ratio = w !== undefined && v ? `${(w / v).toFixed(1)}x` : '?';
      say(`  ${`${what}, ${name}`.padEnd(36)}${cell(w)} ${cell(v)}   ${ratio}`);
    }
  }
} catch (e) {
  console.error(`measure: ${e && e.stack ? e.stack : e}`);
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  if (demo) await demo.close();
  fs.rmSync(work, { recursive: true, force: true });
}
// Connections the pages left open would keep node waiting.
process.exit(process.exitCode ?? 0);
