// The game in a browser, by hand: the demo server and the page from one
// origin on loopback, until interrupted (tools/run-demo.sh --browser).
//
//   node web/test/serve-demo.mjs DEMO_SERVER WEB_BIN_DIR [PORT] [--scripts DIR [--watch]]
// --scripts DIR serves DIR's scripts and pictures in place of the build's
// copy of the game folder; --watch tells the open page of each save there,
// and the page reloads its scripts.
import { startDemo } from './demo.mjs';

const args = process.argv.slice(2);
const take = (flag) => {
  const i = args.indexOf(flag);
  if (i < 0) return undefined;
  const [, value] = args.splice(i, 2);
  return value;
};
const watchAt = args.indexOf('--watch');
const watch = watchAt >= 0;
if (watch) args.splice(watchAt, 1);
const scripts = take('--scripts') || '';
const [demoServer, binDir, port] = args;
if (!demoServer || !binDir || (watch && !scripts)) {
  console.error('usage: serve-demo.mjs DEMO_SERVER WEB_BIN_DIR [PORT] [--scripts DIR [--watch]]');
  process.exit(2);
}
const demo = await startDemo({ demoServer, binDir, port: Number(port || 0), scripts, watch });
console.log(`run-demo: the game in the browser: ${demo.url}`);
if (scripts) console.log(`run-demo: scripts and pictures from ${scripts}${watch ? ', reloaded on each save' : ''}`);
console.log('run-demo: (interrupt to stop the servers)');
const stop = async () => {
  await demo.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
