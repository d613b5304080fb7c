// The game in a browser, by hand: the demo server and the page from one
// origin on loopback, until interrupted (tools/run-demo.sh --browser).
//
//   node web/test/serve-demo.mjs DEMO_SERVER WEB_BIN_DIR [PORT]
import { startDemo } from './demo.mjs';

const [demoServer, binDir, port] = process.argv.slice(2);
if (!demoServer || !binDir) {
  console.error('usage: serve-demo.mjs DEMO_SERVER WEB_BIN_DIR [PORT]');
  process.exit(2);
}
const demo = await startDemo({ demoServer, binDir, port: Number(port || 0) });
console.log(`run-demo: the game in the browser: ${demo.url}`);
console.log('run-demo: (interrupt to stop the servers)');
const stop = async () => {
  await demo.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);
