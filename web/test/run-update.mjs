// The sample game's signed hot update in headless Chromium, against the
// demo server, checked against idle_host's for the same server and scripts:
//   - the game carries a public key (update_public_key.txt beside its
//     scripts) and the update server a package published and signed with
//     package-sign;
//   - a signature that does not match refuses the package (error code 3,
//     nothing installed), and so do a package past the stored
//     update.maxUnpackedBytes (code 3) and one trickled under
//     update.minBytesPerSecond, or not sent at all (code 1): the page's
//     transfer is stopped;
//   - with the right signature the page downloads, checks, unpacks and
//     installs it into its writable folder (IndexedDB), and shows the
//     updated banner; the script hears the same notifications with the
//     same codes and percentages as idle_host's script does;
//   - after a reload the page finds the update installed (code 2) and
//     shows the updated banner again, as idle_host's second run does.
//
//   node web/test/run-update.mjs WEB_BIN_DIR NATIVE_BIN_DIR GAME_DIR
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Chromium } from './chromium.mjs';
import { startDemo } from './demo.mjs';
import { run, visit } from './visit.mjs';

const [webBin, nativeBin, gameDir] = process.argv.slice(2);
if (!webBin || !nativeBin || !gameDir) {
  console.error('usage: run-update.mjs WEB_BIN_DIR NATIVE_BIN_DIR GAME_DIR');
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-web-update-'));
const failures = [];
const fail = (text) => { failures.push(text); console.error(`run-update: ${text}`); };

// What the script hears of the update: its "update: ..." lines, a run of
// progress lines kept as its last (how many come depends on how the bytes
// arrive), and the banner it shows.
function heard(text) {
  const out = [];
  for (const line of text.split('\n')) {
    const m = /^(update: (download|unzip)) \d+%$/.exec(line);
    if (m && out.length && out[out.length - 1].startsWith(m[1])) out.pop();
    if (/^update: /.test(line) || /^screen \(/.test(line)) out.push(line);
  }
  return out;
}

let demo;
let browser;
try {
  // The publisher's key and site, and the game that carries the key.
  const sign = path.join(nativeBin, 'package-sign');
  const key = path.join(work, 'publisher.key');
  const keygen = await run(sign, ['keygen', key]);
  const publicKey = keygen.output.trim().split('\n')[0];
  if (keygen.code !== 0 || !/^[0-9a-f]{64}$/.test(publicKey)) throw new Error(`package-sign keygen: ${keygen.output}`);
  const content = path.join(work, 'update-content');
  fs.mkdirSync(path.join(content, 'luaEnter'), { recursive: true });
  fs.writeFileSync(path.join(content, 'luaEnter', 'banner.lua'), 'return "Scripts of update 1.0.1"\n');
  const site = path.join(work, 'site');
  fs.mkdirSync(site);
  const published = await run(sign, ['publish', content, '1.0.1', site, '--key', key]);
  if (published.code !== 0) throw new Error(`package-sign publish: ${published.output}`);
  const forged = path.join(work, 'forged-site');
  fs.cpSync(site, forged, { recursive: true });
  const sig = fs.readFileSync(path.join(forged, '1.0.1.zip.sig'));
  sig[10] ^= 1;
  fs.writeFileSync(path.join(forged, '1.0.1.zip.sig'), sig);
  const scripts = path.join(work, 'scripts');
  fs.cpSync(gameDir, scripts, { recursive: true });
  fs.writeFileSync(path.join(scripts, 'update_public_key.txt'), publicKey + '\n');

  demo = await startDemo({ demoServer: path.join(nativeBin, 'demo_server'), binDir: webBin, scripts, update: forged });
  const origin = new URL(demo.url).origin;
  browser = await Chromium.launch();
  const shown = 'screens: login screen shown';

  // A forged signature: refused, nothing installed.
  const refused = await visit(browser, `${demo.url}?tour=off`, shown);
  if (!refused.reached) fail('the game did not reach its login screen with the forged signature');
  if (!refused.log.includes('update packages are checked with the key of /game/update_public_key.txt'))
    fail('the game did not read its public key');
  if (!/the signature of .*1\.0\.1\.zip does not match/.test(refused.log) || !refused.log.includes('update: failed with code 3'))
    fail('a forged signature was not refused with code 3: ' + heard(refused.log).join(' / '));
  if (refused.log.includes('update: installed')) fail('a package with a forged signature was installed');
  for (const e of refused.errors) fail(`console error: ${e}`);

  // Stored bounds that a hostile server meets: the browser's transfer is
  // stopped, nothing is installed. The settings are written into the
  // writable folder by the tab before, which is then closed.
  const settle = async (page, settings) => {
    await page.evaluate(`new Promise((resolve) => {
      FS.writeFile('/persistent/settings.json', ${JSON.stringify(JSON.stringify(settings))});
      FS.syncfs(false, resolve);
    })`);
    await page.close();
  };
  const slow = { 'update.minBytesPerSecond': '100000', 'update.rateWindowSeconds': '1' };
  const BOUNDS = [
    { what: 'a package past update.maxUnpackedBytes', serve: {}, settings: { 'update.maxUnpackedBytes': '64' },
      line: /the package .*1\.0\.1\.zip is larger than 64 bytes/, code: 3 },
    { what: 'a package trickled a byte every 200 ms', serve: { trickle: true }, settings: slow,
      line: /1\.0\.1\.zip came at under 100000 bytes a second; stopped/, code: 1 },
    { what: 'a package never sent after its headers', serve: { stall: true }, settings: slow,
      line: /1\.0\.1\.zip came at under 100000 bytes a second; stopped/, code: 1 },
  ];
  let last = refused.page;
  for (const c of BOUNDS) {
    demo.useUpdate(site, c.serve);
    await settle(last, c.settings);
    const v = await visit(browser, `${demo.url}?tour=off`, shown);
    if (!c.line.test(v.log) || !v.log.includes(`update: failed with code ${c.code}`))
      fail(`${c.what} was not stopped with code ${c.code}: ${heard(v.log).join(' / ')}`);
    if (v.log.includes('update: installed')) fail(`${c.what} was installed`);
    for (const e of v.errors) fail(`console error: ${e}`);
    last = v.page;
  }
  demo.useUpdate(site);
  await settle(last, {});

  // The signed package: installed, as idle_host installs it.
  const nativeWritable = path.join(work, 'native-writable');
  const nativeEnv = { IDLE_SERVER_URL: `${origin}/game`, IDLE_SAMPLE_TOUR: 'off' };
  const nativeArgs = ['--scripts', scripts, '--writable', nativeWritable, '--frames', '0'];
  const nativeFirst = await run(path.join(nativeBin, 'idle_host'), nativeArgs, nativeEnv);
  const installed = await visit(browser, `${demo.url}?tour=off`, shown);
  if (!installed.reached) fail('the game did not reach its login screen after the update');
  if (!installed.log.includes('update: installed 1.0.1') ||
      !installed.log.includes('screen (after the update check): Scripts of update 1.0.1'))
    fail('the signed update was not installed and shown: ' + heard(installed.log).join(' / '));
  const [pageHeard, nativeHeard] = [heard(installed.log), heard(nativeFirst.output)];
  if (JSON.stringify(pageHeard) !== JSON.stringify(nativeHeard))
    fail(`the page heard ${JSON.stringify(pageHeard)}, idle_host ${JSON.stringify(nativeHeard)}`);
  else console.log(`run-update: installed, as natively: ${pageHeard.join(' / ')}`);
  for (const e of installed.errors) fail(`console error: ${e}`);
  const stored = await installed.page.evaluate(`new Promise((resolve) => FS.syncfs(false, () => resolve(
    FS.readFile('/persistent/DownloadSrc/luaEnter/banner.lua', { encoding: 'utf8' }))))`);
  if (!stored.includes('Scripts of update 1.0.1')) fail(`the writable folder holds ${JSON.stringify(stored)}`);
  await installed.page.close();

  // A reload: the installed update is found, as in idle_host's second run.
  const nativeSecond = await run(path.join(nativeBin, 'idle_host'), nativeArgs, nativeEnv);
  const reloaded = await visit(browser, `${demo.url}?tour=off`, shown);
  const [againHeard, nativeAgain] = [heard(reloaded.log), heard(nativeSecond.output)];
  if (!reloaded.log.includes('update: 1.0.1 is already installed') ||
      !reloaded.log.includes('screen (after the update check): Scripts of update 1.0.1'))
    fail('after a reload the update was not found installed: ' + againHeard.join(' / '));
  else if (JSON.stringify(againHeard) !== JSON.stringify(nativeAgain))
    fail(`after a reload the page heard ${JSON.stringify(againHeard)}, idle_host ${JSON.stringify(nativeAgain)}`);
  else console.log(`run-update: after a reload, as natively: ${againHeard.join(' / ')}`);
  for (const e of reloaded.errors) fail(`console error: ${e}`);
} catch (e) {
  fail(String(e && e.stack ? e.stack : e));
} finally {
  if (browser) await browser.close();
  if (demo) await demo.close();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`run-update: ${failures.length ? 'failed' : 'passed'}`);
process.exit(failures.length ? 1 : 0);
