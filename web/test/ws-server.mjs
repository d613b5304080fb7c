// A loopback WebSocket server for the browser's WebSocket test: echoes
// every message; "big" is answered with a text past the test's bound and
// "close" with a close of 4001 "bye". Each close frame a client sends is
// kept (code and reason) for the test to check.
import crypto from 'node:crypto';
import http from 'node:http';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

function frame(opcode, payload) {
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, n])
    : n < 65536 ? Buffer.from([0x80 | opcode, 126, n >> 8, n & 0xff])
    : Buffer.concat([Buffer.from([0x80 | opcode, 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
  return Buffer.concat([head, payload]);
}

// Resolves to { port, closes, close() } once it listens.
export function startWsServer() {
  const closes = [];
  const server = http.createServer((req, res) => res.writeHead(426).end());
  server.on('upgrade', (req, socket) => {
    const key = req.headers['sec-websocket-key'] || '';
    const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
    socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
                 `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
    let buf = Buffer.alloc(0);
    let closed = false;
    socket.on('error', () => {});
    socket.on('data', (d) => {
      buf = Buffer.concat([buf, d]);
      for (;;) {
        if (buf.length < 2) return;
        const opcode = buf[0] & 0x0f;
        let n = buf[1] & 0x7f;
        let at = 2;
        if (n === 126) { if (buf.length < 4) return; n = buf.readUInt16BE(2); at = 4; }
        else if (n === 127) { if (buf.length < 10) return; n = Number(buf.readBigUInt64BE(2)); at = 10; }
        const masked = (buf[1] & 0x80) !== 0;
        if (buf.length < at + (masked ? 4 : 0) + n) return;
        const mask = masked ? buf.subarray(at, at + 4) : null;
        at += masked ? 4 : 0;
        const payload = Buffer.from(buf.subarray(at, at + n));
        if (mask) for (let i = 0; i < n; ++i) payload[i] ^= mask[i & 3];
        buf = buf.subarray(at + n);
        if (opcode === 8) {
          closes.push(payload.length >= 2 ? `${payload.readUInt16BE(0)} ${payload.subarray(2).toString('utf8')}` : 'none');
          if (!closed) socket.write(frame(8, payload.subarray(0, 2)));
          closed = true;
          socket.end();
          return;
        }
        if (opcode === 9) { socket.write(frame(10, payload)); continue; }
        if (opcode !== 1 && opcode !== 2) continue;
        const text = opcode === 1 ? payload.toString('utf8') : null;
        if (text === 'big') socket.write(frame(1, Buffer.alloc(100000, 'b')));
        else if (text === 'close') {
          closed = true;
          socket.write(frame(8, Buffer.concat([Buffer.from([4001 >> 8, 4001 & 0xff]), Buffer.from('bye')])));
        } else socket.write(frame(opcode, payload));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    port: server.address().port,
    closes,
    close: () => { server.close(); server.closeAllConnections?.(); },
  })));
}
