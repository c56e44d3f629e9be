// The tests' stand-in for navigator.serial (never part of the page that ships). Chromium
// cannot list pseudo-terminals, so the browser tests put this in its place before the
// page loads: each port implements what the page uses of SerialPort (open at a rate,
// readable and writable streams, setSignals, close, getInfo, the disconnect event) and
// forwards its bytes over a WebSocket to the bridge (serialBridge.mjs), which opens the
// simulator's device at the rate asked for. requestPort() hands out the configured ports
// in turn, without the browser's chooser (which never settles in a headless run), and
// rejects as a cancelled chooser does once none is left.
//
// config: {bridge: "ws://...", ports: [{number, usbVendorId, usbProductId, granted}]}
function installSerialStandIn(config) {
  const lost = () => new DOMException('The device has been lost.', 'NetworkError');

  class StandInSerial extends EventTarget {
    simulated = true;
    #ports;
    constructor(ports) {
      super();
      this.#ports = ports;
    }
    async getPorts() {
      return this.#ports.filter((port) => port.granted);
    }
    async requestPort() {
      const port = this.#ports.find((candidate) => !candidate.granted);
      if (!port) throw new DOMException('No port selected by the user.', 'NotFoundError');
      port.granted = true;
      return port;
    }
  }

  class StandInPort extends EventTarget {
    simulated = true;
    // The bridge answers a write once serial-relay's write (and drain) has returned.
    sentOnWrite = true;
    granted;
    #config;
    #socket = null;
    #readable = null;
    #writable = null;
    #controller = null;
    #acks = [];
    #gone = false;

    constructor(config) {
      super();
      this.#config = config;
      this.granted = config.granted === true;
    }

    getInfo() {
      const info = {};
      if (this.#config.usbVendorId !== undefined) info.usbVendorId = this.#config.usbVendorId;
      if (this.#config.usbProductId !== undefined) info.usbProductId = this.#config.usbProductId;
      return info;
    }

    get readable() {
      return this.#readable;
    }
    get writable() {
      return this.#writable;
    }

    async open(options) {
      if (this.#gone) throw new DOMException('Failed to open serial port.', 'NetworkError');
      if (this.#socket) throw new DOMException('The port is already open.', 'InvalidStateError');
      const cts = options.flowControl === 'hardware' ? 1 : 0;
      const socket = new WebSocket(`${config.bridge}/COM${this.#config.number}?rate=${options.baudRate}&cts=${cts}`);
      socket.binaryType = 'arraybuffer';
      const answer = await new Promise((resolve) => {
        socket.onmessage = (message) => resolve(JSON.parse(message.data));
        socket.onclose = () => resolve({ type: 'failed', reason: 'the bridge closed the connection' });
      });
      if (answer.type !== 'opened') {
        socket.close();
        throw new DOMException('Failed to open serial port.', 'NetworkError');
      }
      this.#socket = socket;
      this.#readable = new ReadableStream({
        start: (controller) => {
          this.#controller = controller;
        },
        cancel: () => {
          this.#controller = null;
        },
      });
      this.#writable = new WritableStream({
        write: (chunk) =>
          new Promise((resolve, reject) => {
            if (this.#socket !== socket) {
              reject(lost());
              return;
            }
            this.#acks.push({ resolve, reject });
            socket.send(chunk);
          }),
      });
      socket.onmessage = (message) => {
        if (typeof message.data !== 'string') {
          if (this.#controller) this.#controller.enqueue(new Uint8Array(message.data));
          return;
        }
        const event = JSON.parse(message.data);
        if (event.type === 'written') {
          const ack = this.#acks.shift();
          if (ack) (event.ok ? ack.resolve : ack.reject)(event.ok ? undefined : new DOMException('Write failed.', 'NetworkError'));
        } else if (event.type === 'lost') {
          this.#lose();
        }
      };
      socket.onclose = () => {
        if (this.#socket === socket) this.#lose();
      };
    }

    // The unit hung up: gone, as an unplugged adapter is.
    #lose() {
      this.#gone = true;
      this.#socket = null;
      if (this.#controller) {
        try {
          this.#controller.error(lost());
        } catch {
          // already closed
        }
      }
      this.#controller = null;
      this.#readable = null;
      this.#writable = null;
      this.#acks.splice(0).forEach((ack) => ack.reject(lost()));
      this.dispatchEvent(new Event('disconnect'));
      navigator.serial.dispatchEvent(new Event('disconnect'));
    }

    async setSignals() {
      if (!this.#socket) throw new DOMException('The port is closed.', 'InvalidStateError');
    }

    async close() {
      const socket = this.#socket;
      if (!socket) throw new DOMException('The port is already closed.', 'InvalidStateError');
      this.#socket = null;
      if (this.#controller) {
        try {
          this.#controller.close();
        } catch {
          // cancelled by the reader
        }
      }
      this.#controller = null;
      this.#readable = null;
      this.#writable = null;
      // Closed once the bridge has let the device go, as a port's close resolves once
      // the system has closed it: the next open may take it at once.
      await new Promise((resolve) => {
        socket.onclose = resolve;
        socket.send(JSON.stringify({ type: 'close' }));
      });
    }
  }

  const ports = config.ports.map((port) => new StandInPort(port));
  Object.defineProperty(Navigator.prototype, 'serial', { configurable: true, get: () => serial });
  const serial = new StandInSerial(ports);
}
