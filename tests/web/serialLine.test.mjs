// The web platform layer's serial line (src/platform/web/WebSerialLine.mjs) under Node,
// against a port of the test's own and a clock the test moves: the read time-out rule,
// the rate change as a close and an open, the write that waits for the line, Stop.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { Outcome, WebSerialLine } from '../../src/platform/web/WebSerialLine.mjs';

const settle = () => new Promise((resolve) => setImmediate(resolve));

class ManualClock {
  time = 0;
  #timers = [];
  now() {
    return this.time;
  }
  after(ms) {
    const timer = { at: this.time + Math.max(0, ms) };
    const promise = new Promise((resolve) => {
      timer.resolve = resolve;
    });
    this.#timers.push(timer);
    promise.cancel = () => {
      this.#timers = this.#timers.filter((t) => t !== timer);
    };
    return promise;
  }
  // Moves time on by ms, firing each timer at its moment.
  async advance(ms) {
    const end = this.time + ms;
    await settle();
    for (;;) {
      this.#timers.sort((a, b) => a.at - b.at);
      const next = this.#timers[0];
      if (!next || next.at > end) break;
      this.#timers.shift();
      this.time = next.at;
      next.resolve();
      await settle();
    }
    this.time = end;
    await settle();
  }
}

// What the line uses of a SerialPort, with the test's hand on both streams.
class FakePort extends EventTarget {
  opens = [];
  closes = 0;
  readable = null;
  writable = null;
  written = [];
  holdWrites = false;
  writesLost = false;
  #controller = null;
  #pendingWrites = [];

  async open(options) {
    if (this.readable) throw new DOMException('The port is already open.', 'InvalidStateError');
    this.opens.push({ baudRate: options.baudRate, flowControl: options.flowControl });
    this.readable = new ReadableStream({ start: (c) => (this.#controller = c) });
    this.writable = new WritableStream({
      write: (chunk) => {
        if (this.writesLost) return Promise.reject(new DOMException('The device has been lost.', 'NetworkError'));
        this.written.push(...chunk);
        if (!this.holdWrites) return undefined;
        return new Promise((resolve) => this.#pendingWrites.push(resolve));
      },
    });
  }
  // As Web Serial's: a port whose streams are still locked does not close.
  async close() {
    if (this.readable?.locked || this.writable?.locked) throw new DOMException('Cannot close a locked stream', 'InvalidStateError');
    this.closes += 1;
    this.readable = null;
    this.writable = null;
  }
  async setSignals() {}
  send(bytes) {
    this.#controller.enqueue(Uint8Array.from(bytes));
  }
  unplug() {
    this.#controller.error(new DOMException('The device has been lost.', 'NetworkError'));
    this.readable = null;
    this.writable = null;
  }
}

async function openLine(rate = 9600, { sentOnWrite = false } = {}) {
  const port = new FakePort();
  port.sentOnWrite = sentOnWrite;
  const clock = new ManualClock();
  const line = new WebSerialLine(port, { clock });
  assert.equal(await line.open(rate, false), Outcome.OPENED);
  return { port, clock, line };
}

// Resolves to [value] once the promise has, else stays pending: lets a test look.
function watch(promise) {
  const state = { done: false, value: undefined };
  promise.then((value) => Object.assign(state, { done: true, value }));
  return state;
}

describe('a read lasts its whole time-out unless its buffer fills', () => {
  const cases = [
    { name: 'early bytes, buffer not filled', ask: 10, send: [1, 2, 3], endsAt: 500, got: [1, 2, 3] },
    { name: 'nothing at all', ask: 10, send: [], endsAt: 500, got: [] },
    { name: 'buffer filled at once', ask: 3, send: [1, 2, 3, 4], endsAt: 0, got: [1, 2, 3] },
  ];
  for (const { name, ask, send, endsAt, got } of cases) {
    test(name, async () => {
      const { port, clock, line } = await openLine();
      const read = watch(line.read(ask, 500));
      if (send.length) port.send(send);
      await clock.advance(endsAt === 0 ? 0 : endsAt - 1);
      assert.equal(read.done, endsAt === 0, `ended before ${endsAt} ms`);
      await clock.advance(1);
      assert.equal(read.done, true);
      assert.deepEqual([...read.value], got);
    });
  }

  test('what the read did not take is the next read\'s', async () => {
    const { port, clock, line } = await openLine();
    port.send([1, 2, 3, 4, 5]);
    await settle();
    assert.deepEqual([...(await line.read(2, 500))], [1, 2]);
    const rest = watch(line.read(10, 500));
    await clock.advance(500);
    assert.deepEqual([...rest.value], [3, 4, 5]);
  });

  test('a port unplugged ends the read at once: with what had come, or null', async () => {
    const { port, line } = await openLine();
    port.send([7]);
    await settle();
    const first = watch(line.read(10, 500));
    port.unplug();
    await settle();
    assert.deepEqual([...first.value], [7]);
    assert.equal(await line.read(10, 500), null);
    assert.equal(await line.write(Uint8Array.of(1), 1000), false);
  });

  test("the browser's 'disconnect' alone is enough: the read ends, the write fails", async () => {
    const { port, line } = await openLine();
    const read = watch(line.read(10, 500));
    port.dispatchEvent(new Event('disconnect'));
    await settle();
    assert.equal(read.value, null);
    assert.equal(line.lost, true);
    assert.equal(await line.write(Uint8Array.of(1), 1000), false);
  });

  test('a write that fails with the device lost loses the line at once, before the read side says so', async () => {
    const { port, line } = await openLine();
    port.writesLost = true;
    assert.equal(await line.write(Uint8Array.of(1), 1000), false);
    assert.equal(line.lost, true);
    assert.equal(await line.read(10, 500), null);
  });
});

describe('a rate change closes the port and opens it again', () => {
  test('the reader is released, the port reopened at the new rate, what had come kept', async () => {
    const { port, line, clock } = await openLine(9600);
    port.send([0x41]);
    await settle();
    assert.equal(await line.configure(115200, false), Outcome.OPENED);
    assert.deepEqual(port.opens.map((o) => o.baudRate), [9600, 115200]);
    assert.equal(port.closes, 1);
    assert.equal(line.rate, 115200);
    port.send([0x42]);
    const read = watch(line.read(2, 100));
    await clock.advance(0);
    assert.deepEqual([...read.value], [0x41, 0x42]);
  });

  test('the same settings leave the port alone; CTS flow control is a change too', async () => {
    const { port, line } = await openLine(57600);
    assert.equal(await line.configure(57600, false), Outcome.OPENED);
    assert.equal(port.closes, 0);
    assert.equal(await line.configure(57600, true), Outcome.OPENED);
    assert.deepEqual(port.opens.map((o) => o.flowControl), ['none', 'hardware']);
  });

  test('a port that will not open again refuses the settings', async () => {
    const { port, line } = await openLine(9600);
    port.open = async () => {
      throw new DOMException('Failed to open serial port.', 'NetworkError');
    };
    assert.equal(await line.configure(1200, false), Outcome.SETTINGS_REFUSED);
    assert.equal(await line.write(Uint8Array.of(1), 1000), false);
  });
});

describe('a write returns once the line has carried its bytes', () => {
  test('a real port: its line time at the rate, ten bits a byte', async () => {
    const { port, clock, line } = await openLine(115200);
    const write = watch(line.write(new Uint8Array(1152), 60000));
    await clock.advance(99);
    assert.equal(write.done, false);
    await clock.advance(1);
    assert.equal(write.value, true);
    assert.equal(port.written.length, 1152);
  });

  test('a port whose writes resolve once sent adds nothing', async () => {
    const { clock, line } = await openLine(1200, { sentOnWrite: true });
    const write = watch(line.write(new Uint8Array(1000), 60000));
    await clock.advance(0);
    assert.equal(write.value, true);
  });

  test('a write the port does not take within its limit fails', async () => {
    const { port, clock, line } = await openLine(9600);
    port.holdWrites = true;
    const write = watch(line.write(new Uint8Array(10), 5000));
    await clock.advance(4999);
    assert.equal(write.done, false);
    await clock.advance(1);
    assert.equal(write.value, false);
  });
});

test('Stop gives the port up and leaves every wait of the engine pending', async () => {
  const { port, clock, line } = await openLine();
  const read = watch(line.read(10, 500));
  await line.stop();
  await clock.advance(1000);
  assert.equal(read.done, false);
  assert.equal(port.closes, 1);
  assert.equal(watch(line.write(Uint8Array.of(1), 10)).done, false);
});
