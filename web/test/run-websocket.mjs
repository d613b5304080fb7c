// The scripts' WebSocket module in headless Chromium, on the browser's own
// WebSocket: a script served to the page talks to a loopback server
// (web/test/ws-server.mjs) and logs what its handlers see, which must be
// what the native client gives for the same exchanges: echo in order (a
// text with a NUL, binary bytes), a text that is not UTF-8 refused, a
// message past maxMessageBytes (error, close 1009), the server's close
// (4001 "bye"), a refused connection (error, close 1006), a URL that is not
// a WebSocket one, and the client's close with its reason cut at 123 bytes
// at a character's end.
//
//   node web/test/run-websocket.mjs WEB_BIN_DIR
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Chromium } from './chromium.mjs';
import { scriptsFolder } from './scripts-folder.mjs';
import { serve } from './static.mjs';
import { startWsServer } from './ws-server.mjs';

const [webBin] = process.argv.slice(2);
if (!webBin) {
  console.error('usage: run-websocket.mjs WEB_BIN_DIR');
  process.exit(2);
}
const failures = [];
const fail = (text) => { failures.push(text); console.error(`run-websocket: ${text}`); };

// A port nothing listens on.
const closedPort = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
});
const ws = await startWsServer();
const base = `ws://127.0.0.1:${ws.port}`;
const script = `local function say(s) Engine.log("ws: " .. s) end
local function show(data)
  local shown = data:gsub("[^%w ]", function(c) return "\\\\" .. c:byte() end)
  return #data > 40 and (#data .. " bytes") or shown
end
local left = 4
local function finished() left = left - 1; if left == 0 then say("done") end end
local a
a = WebSocket.open("${base}/echo", {
  open = function()
    say("a open " .. a:state())
    assert(a:send("hello")); assert(a:send("a\\0b")); assert(a:send("\\1\\2\\255", true))
    local ok, why = a:send("\\255")
    say("a refused " .. tostring(ok) .. " " .. why)
    assert(a:send("big"))
  end,
  message = function(data, binary) say("a message " .. show(data) .. " " .. tostring(binary)) end,
  error = function(why) say("a error " .. why) end,
  close = function(code, reason) say("a close " .. code .. " " .. reason .. " " .. a:state()); finished() end,
}, {maxMessageBytes = 65536})
local b
b = WebSocket.open("${base}/echo", {
  open = function() b:send("close") end,
  error = function(why) say("b error " .. why) end,
  close = function(code, reason) say("b close " .. code .. " " .. reason); finished() end,
})
WebSocket.open("ws://127.0.0.1:${closedPort}/", {
  error = function(why) say("c error " .. why) end,
  close = function(code, reason) say("c close " .. code); finished() end,
})
local d, why = WebSocket.open("http://127.0.0.1/", {})
say("d " .. tostring(d) .. " " .. why)
local e
e = WebSocket.open("${base}/echo", {
  open = function() e:close(4000, string.rep("r", 122) .. "\\195\\169tail") end,
  error = function(why) say("e error " .. why) end,
  close = function(code, reason) say("e close " .. code); finished() end,
})
`;
const expected = {
  a: ['a open open', 'a refused nil text that is not UTF-8 (send it as binary)', 'a message hello false',
      'a message a\\0b false', 'a message \\1\\2\\255 true', 'a error message larger than 65536 bytes',
      'a close 1009 message too big closed'],
  b: ['b close 4001 bye'],
  c: [`c error cannot connect to 127.0.0.1`, 'c close 1006'],
  d: ['d nil not a ws:// or wss:// URL: http://127.0.0.1/'],
  e: ['e close 4000'],
};

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'idle-web-ws-'));
fs.mkdirSync(path.join(work, 'luaEnter'), { recursive: true });
fs.writeFileSync(path.join(work, 'luaEnter', 'main.lua'), script);
const folder = scriptsFolder(work);
const server = await serve(webBin, { handlers: [folder] });
const browser = await Chromium.launch();
const seen = [];
const errors = [];
let done;
const finished = new Promise((r) => { done = r; });
try {
  await browser.open(`http://127.0.0.1:${server.address().port}/idle_web.html`, {
    onConsole(type, text) {
      for (const line of text.split('\n')) {
        const m = /ws: (.*)$/.exec(line);
        if (!m) continue;
        if (m[1] === 'done') done();
        else seen.push(m[1]);
      }
      if (type === 'error' && !/WebSocket connection to .* failed/.test(text)) errors.push(text);
    },
    onException(text) { errors.push(text); done(); },
  });
  const timer = setTimeout(() => { fail('the script did not finish within 60 s'); done(); }, 60000);
  await finished;
  clearTimeout(timer);
  await new Promise((r) => setTimeout(r, 200));
} finally {
  await browser.close();
  server.close();
  folder.close();
  ws.close();
}
let passed = 0;
for (const [name, lines] of Object.entries(expected)) {
  const got = seen.filter((l) => l.startsWith(name + ' '));
  if (JSON.stringify(got) === JSON.stringify(lines)) ++passed;
  else fail(`socket ${name}: ${JSON.stringify(got)}, expected ${JSON.stringify(lines)}`);
}
const cut = `4000 ${'r'.repeat(122)}`;
if (ws.closes.includes(cut)) ++passed;
else fail(`the client's close reached the server as ${JSON.stringify(ws.closes)}, expected "${cut}" among them`);
for (const e of errors) fail(`page error: ${e}`);
console.log(`run-websocket: ${passed} passed, ${failures.length} failed`);
process.exit(failures.length ? 1 : 0);
