// The serial bridge of the browser tests: the stand-in for navigator.serial in the page
// opens a WebSocket per open of a port (ws://.../COM<N>?rate=R&cts=0|1), and the bridge
// opens that port of the simulator's port directory at that line speed with serial-relay
// (the tool's own Linux serial layer), so that unit-sim answers only at the rate the page
// asked for, exactly as it does for the native tool. Binary messages carry the bytes;
// text messages say what happened: {"type": "opened"}, {"type": "failed", "outcome": N,
// "reason": "..."}, {"type": "written", "ok": true}, {"type": "lost"}. The page's
// {"type": "close"} closes the device; the bridge closes the socket once it is closed.
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { requireFromWeb } from './webPackages.mjs';

const { WebSocketServer } = requireFromWeb('ws');

function frame(type, payload = Buffer.alloc(0)) {
  const head = Buffer.alloc(5);
  head[0] = type.charCodeAt(0);
  head.writeUInt32LE(payload.length, 1);
  return Buffer.concat([head, payload]);
}

// Splits the relay's output into its frames.
function frameReader(onFrame) {
  let pending = Buffer.alloc(0);
  return (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 5) {
      const length = pending.readUInt32LE(1);
      if (pending.length < 5 + length) break;
      onFrame(String.fromCharCode(pending[0]), pending.subarray(5, 5 + length));
      pending = pending.subarray(5 + length);
    }
  };
}

export async function startSerialBridge({ binDir, portDir }) {
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  const relays = new Set();
  // What the tests look at: each open, with its port and rate, in order.
  const opens = [];

  server.on('connection', (socket, request) => {
    const url = new URL(request.url, 'ws://localhost');
    const port = Number(url.pathname.replace(/^\/COM/, ''));
    const rate = Number(url.searchParams.get('rate'));
    const cts = url.searchParams.get('cts') === '1' ? '1' : '0';
    opens.push({ port, rate, cts: cts === '1' });
    const relay = spawn(join(binDir, 'serial-relay'), [String(port), String(rate), cts], {
      env: { ...process.env, COM_PORT_DIR: portDir },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    relay.port = port;
    relays.add(relay);
    const send = (message) => {
      if (socket.readyState === socket.OPEN) socket.send(message);
    };
    relay.stdout.on(
      'data',
      frameReader((type, payload) => {
        if (type === 'O') send(JSON.stringify({ type: 'opened' }));
        else if (type === 'F') send(JSON.stringify({ type: 'failed', outcome: payload[0], reason: payload.subarray(1).toString() }));
        else if (type === 'D') send(payload);
        else if (type === 'A') send(JSON.stringify({ type: 'written', ok: payload[0] === 1 }));
        else if (type === 'L') send(JSON.stringify({ type: 'lost' }));
      }),
    );
    relay.on('exit', () => {
      relays.delete(relay);
      if (socket.readyState === socket.OPEN) socket.close();
    });
    relay.stdin.on('error', () => {});
    socket.on('message', (data, isBinary) => {
      if (isBinary) relay.stdin.write(frame('W', Buffer.from(data)));
      // {"type": "close"}: the relay closes the device and ends; then the socket closes.
      else relay.stdin.end();
    });
    socket.on('close', () => relay.stdin.end());
  });

  return {
    url: `ws://127.0.0.1:${server.address().port}`,
    opens,
    // The relays still running: a port the page has open.
    openPorts: () => relays.size,
    // Pulls the adapter of a port out: its relay ends, and the page's port is lost, as a
    // port unplugged is.
    unplug(port) {
      for (const relay of relays) if (relay.port === port) relay.kill('SIGTERM');
    },
    async close() {
      for (const relay of relays) relay.kill('SIGTERM');
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
