// Runs a test program of the browser build (web/CMakeLists.txt) in
// headless Chromium and exits with its status: 0 when it printed its
// result and exited with 0, and no console error or uncaught exception
// came from the page.
//
//   node web/test/run-tests.mjs BIN_DIR PROGRAM [ARG...]
import path from 'node:path';
import { Chromium } from './chromium.mjs';
import { serve } from './static.mjs';

const [binDir, program, ...args] = process.argv.slice(2);
if (!binDir || !program) {
  console.error('usage: run-tests.mjs BIN_DIR PROGRAM [ARG...]');
  process.exit(2);
}
const timeoutMs = Number(process.env.IDLE_WEB_TEST_TIMEOUT || 300) * 1000;

const server = await serve(path.resolve(binDir));
const query = args.map((a) => 'arg=' + encodeURIComponent(a)).join('&');
const url = `http://127.0.0.1:${server.address().port}/${program}.html${query ? '?' + query : ''}`;
const browser = await Chromium.launch();
const errors = [];
let status = null;
const finished = new Promise((resolve) => {
  browser.open(url, {
    onConsole(type, text) {
      if (type === 'error') errors.push(text);
      for (const line of text.split('\n')) {
        const m = /^exit: (\S+)$/.exec(line);
        if (m) {
          status = m[1];
          resolve();
        } else {
          console.log(line);
        }
      }
    },
    onException(text) {
      errors.push(text);
      resolve();
    },
  }).catch((e) => {
    errors.push(String(e));
    resolve();
  });
});
const timer = setTimeout(() => errors.push(`no exit after ${timeoutMs / 1000} s`), timeoutMs);
await Promise.race([finished, new Promise((r) => setTimeout(r, timeoutMs))]);
clearTimeout(timer);
await browser.close();
server.close();
for (const e of errors) console.error(`${program}: page error: ${e}`);
const ok = status === '0' && errors.length === 0;
console.log(`${program}: ${ok ? 'passed' : 'failed'} in the browser (exit ${status ?? 'none'})`);
process.exit(ok ? 0 : 1);
