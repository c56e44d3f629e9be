// The page's side of one engine instance's platform layer: what SerialDevice.cpp and
// Platform.cpp call (Module.kestraneHost), over the one port the page gave the instance.
import { Outcome, WebSerialLine, realClock } from './WebSerialLine.mjs';

const kOutcomeWords = {
  [Outcome.NO_SUCH_PORT]: 'the page has no port by that number',
  [Outcome.NO_DEVICE]: 'the device is not there (unplugged?)',
  [Outcome.PERMISSION_DENIED]: 'the browser refused access to the port',
  [Outcome.HELD]: 'the browser could not open the port: another program (or another tab) holds it',
  [Outcome.SAMPLE_RULE]: 'a page of the sample images opens only simulated units',
  [Outcome.SETTINGS_REFUSED]: 'the port refused the line settings',
  [Outcome.OTHER_FAILURE]: 'the browser could not use the port',
};

// How a report names a port: what the browser tells of it (Web Serial gives the USB
// vendor and product ids, never a serial number or the system's name of the port).
export function describePort(port) {
  const info = typeof port.getInfo === 'function' ? port.getInfo() : {};
  const hex = (id) => id.toString(16).padStart(4, '0');
  if (info.usbVendorId !== undefined) {
    const product = info.usbProductId !== undefined ? hex(info.usbProductId) : '????';
    return `USB ${hex(info.usbVendorId)}:${product}`;
  }
  if (port.simulated) return port.label || 'simulated unit';
  return 'a serial port the browser names no further';
}

// port: a SerialPort (or the page's simulated one); portNumber: the COM number the
// engine knows it by. onOutput(fd, bytes): what the engine writes; onEvent(json): each
// event it reports, as its JSON text (the --json schema). portGone(): whether the browser
// said the port went away (its adapter unplugged) and did not bring it back: opening it
// again then finds no device, as on the other systems, whatever the browser would say.
export function createEngineHost({ port, portNumber, onOutput, onEvent, portGone = () => false, clock = realClock }) {
  const line = new WebSerialLine(port, { clock });
  let slowNotice = null;
  let stopped = false;
  const never = () => new Promise(() => {});

  return {
    line,
    get stopped() {
      return stopped;
    },
    async stop() {
      stopped = true;
      if (slowNotice) slowNotice.cancel();
      await line.stop();
    },

    isSimulated: (number) => number === portNumber && port.simulated === true,
    async open(number, rate, cts) {
      if (number !== portNumber) return Outcome.NO_SUCH_PORT;
      if (portGone()) return Outcome.NO_DEVICE;
      return line.open(rate, cts);
    },
    close: () => line.close(),
    configure: (rate, cts) => line.configure(rate, cts),
    purge: () => line.purge(),
    raiseSignals: () => line.raiseSignals(),
    read: (count, timeoutMs) => line.read(count, timeoutMs),
    lost: () => line.lost,
    write: (bytes, limitMs) => line.write(bytes, limitMs),

    text(what, number, outcome) {
      if (what === 1) return number === portNumber ? describePort(port) : '';
      if (what === 2) return String(portNumber);
      // What the browser said, else what the outcome means.
      const error = line.lastError;
      if (error) return `${error.name || 'Error'}: ${error.message || ''}`.trim();
      return kOutcomeWords[outcome] || '';
    },

    async pause(ms) {
      if (stopped) return never();
      await clock.after(ms);
      if (stopped) return never();
    },
    // A pause that ends early, false, when the line is lost. The deadline is the clock's,
    // so that the slices add up to the one pause it replaces.
    async watch(ms) {
      const deadline = clock.now() + ms;
      for (;;) {
        if (line.lost) return false;
        const left = deadline - clock.now();
        if (left <= 0) return true;
        await this.pause(Math.min(250, left));
      }
    },
    beginSlowNotice(notice, ms) {
      if (slowNotice) slowNotice.cancel();
      slowNotice = clock.after(ms);
      const mine = slowNotice;
      mine.then(() => {
        if (slowNotice === mine && !stopped) onOutput(2, new TextEncoder().encode(notice));
      });
    },
    endSlowNotice() {
      if (slowNotice) slowNotice.cancel();
      slowNotice = null;
    },

    output(fd, bytes) {
      if (!stopped) onOutput(fd, bytes);
    },
    event(event) {
      if (!stopped) onEvent(event);
    },
  };
}
