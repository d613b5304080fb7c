// What the browser tests share: a program run to its end, and a visit of a
// page until a console line.
import { execFile } from 'node:child_process';

// Runs `file` to its end: { code, stdout, output } (output: stdout, stderr).
export function run(file, args, env = {}) {
  return new Promise((resolve) => {
    execFile(file, args, { env: { ...process.env, ...env }, maxBuffer: 64 << 20 }, (error, stdout, stderr) =>
      resolve({ code: error ? error.code ?? 1 : 0, stdout, output: stdout + stderr }));
  });
}

// Opens `url` in a new tab of `browser` and waits until a console line
// includes `until` (or an exception, or the time-out, IDLE_WEB_TEST_TIMEOUT
// seconds, default 180): { page, lines, log, errors, reached }, where log
// is the lines so far and errors the console errors and exceptions.
export async function visit(browser, url, until) {
  const lines = [];
  const errors = [];
  let resolveEnd;
  const ended = new Promise((r) => { resolveEnd = r; });
  const page = await browser.open(url, {
    onConsole(type, text) {
      if (type === 'error' || type === 'assert') errors.push(text);
      for (const line of text.split('\n')) {
        lines.push(line);
        if (line.includes(until)) resolveEnd(true);
      }
    },
    onException(text) { errors.push(text); resolveEnd(false); },
  });
  const limit = Number(process.env.IDLE_WEB_TEST_TIMEOUT || 180) * 1000;
  const reached = await Promise.race([ended, new Promise((r) => setTimeout(() => r(false), limit))]);
  return { page, lines, get log() { return lines.join('\n'); }, errors, reached };
}
