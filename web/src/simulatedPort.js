// A simulated unit in the page: the simulator's own unit (unit-sim compiled to
// WebAssembly) behind an object with the SerialPort interface the engine's line uses.
// The unit hears only what comes at the line speed the port is open at, answers through
// the readable stream, holds the writer while its virtual line is busy (--pace), and a
// hang-up fault makes the port go away as an unplugged adapter does.

const kLineDescriptor = 3;

function lostError() {
  return new DOMException('The device has been lost.', 'NetworkError');
}

export class SimulatedPort extends EventTarget {
  simulated = true;
  // A write resolves once the unit has taken the bytes.
  sentOnWrite = true;
  label;
  #sim = null;
  #rate = 0;
  #flowControl = 'none';
  #readable = null;
  #writable = null;
  #readController = null;
  #gone = false;
  #timer = null;
  #roomWaiters = [];
  #diagnostics = '';

  // factory: createSimulatedUnit of unit-sim-web.js; module: its compiled WebAssembly.Module;
  // args: the simulator's options (["--variant", "rx", "--rate", "57600", ...]).
  static async create(factory, module, args, label) {
    const port = new SimulatedPort();
    port.label = label;
    const host = {
      lineSpeed: () => port.#rate,
      hangUp: () => port.#hangUp(),
      output: (fd, bytes) => port.#output(fd, bytes),
    };
    port.#sim = await factory({
      kestraneHost: host,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
        return {};
      },
      print: () => {},
      printErr: () => {},
    });
    const text = new TextEncoder().encode(args.join('\n') + '\0');
    const at = port.#sim._malloc(text.length);
    port.#sim.HEAPU8.set(text, at);
    const status = port.#sim._sim_start(at);
    port.#sim._free(at);
    if (status !== 0) throw new Error(port.#diagnostics.trim() || 'the simulated unit did not start');
    port.#schedule(0);
    return port;
  }

  getInfo() {
    return {};
  }

  get readable() {
    return this.#readable;
  }
  get writable() {
    return this.#writable;
  }

  async open(options) {
    if (this.#gone) throw new DOMException('Failed to open serial port.', 'NetworkError');
    if (this.#rate) throw new DOMException('The port is already open.', 'InvalidStateError');
    if (!(options && options.baudRate > 0)) throw new TypeError('A baud rate is required.');
    this.#rate = options.baudRate;
    this.#flowControl = options.flowControl || 'none';
    this.#readable = new ReadableStream({
      start: (controller) => {
        this.#readController = controller;
      },
      cancel: () => {
        this.#readController = null;
      },
    });
    this.#writable = new WritableStream({ write: (chunk) => this.#write(chunk) });
    this.#schedule(0);
  }

  async close() {
    if (!this.#rate) throw new DOMException('The port is already closed.', 'InvalidStateError');
    this.#rate = 0;
    if (this.#readController) {
      try {
        this.#readController.close();
      } catch {
        // already cancelled
      }
    }
    this.#readController = null;
    this.#readable = null;
    this.#writable = null;
  }

  async setSignals() {
    if (!this.#rate) throw new DOMException('The port is closed.', 'InvalidStateError');
  }

  async forget() {
    this.#stopUnit();
  }

  // The page removes the unit: its simulation ends.
  #stopUnit() {
    this.#gone = true;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = null;
  }

  async #write(chunk) {
    if (this.#gone) throw lostError();
    while (this.#sim._sim_holds()) {
      await new Promise((resolve) => this.#roomWaiters.push(resolve));
      if (this.#gone) throw lostError();
    }
    const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
    const at = this.#sim._malloc(bytes.length || 1);
    this.#sim.HEAPU8.set(bytes, at);
    this.#sim._sim_hear(at, bytes.length);
    this.#sim._free(at);
    this.#schedule(0);
  }

  #output(fd, bytes) {
    if (fd !== kLineDescriptor) {
      this.#diagnostics += new TextDecoder().decode(bytes);
      return;
    }
    // What the unit says while nobody has the port open is lost on the line.
    if (this.#readController) this.#readController.enqueue(new Uint8Array(bytes));
  }

  #schedule(delayMs) {
    if (this.#gone) return;
    if (this.#timer) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => this.#tick(), delayMs);
  }

  #tick() {
    this.#timer = null;
    if (this.#gone) return;
    const nextUs = this.#sim._sim_tick();
    if (!this.#sim._sim_holds()) {
      const waiters = this.#roomWaiters;
      this.#roomWaiters = [];
      waiters.forEach((wake) => wake());
    }
    if (this.#gone) return;
    // While the engine waits for room, look again soon, as a held writer would.
    const waiting = this.#roomWaiters.length > 0;
    if (nextUs >= 0) this.#schedule(waiting ? Math.min(nextUs / 1000, 5) : nextUs / 1000);
    else if (waiting) this.#schedule(5);
  }

  // The unit hung up: the port goes away as an unplugged adapter does.
  #hangUp() {
    this.#stopUnit();
    if (this.#readController) {
      try {
        this.#readController.error(lostError());
      } catch {
        // already closed
      }
    }
    this.#readController = null;
    this.#readable = null;
    if (this.#writable) this.#writable = null;
    const waiters = this.#roomWaiters;
    this.#roomWaiters = [];
    waiters.forEach((wake) => wake());
    queueMicrotask(() => this.dispatchEvent(new Event('disconnect')));
  }
}
