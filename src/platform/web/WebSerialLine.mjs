// One granted serial port as the engine's serial module needs it, over Web Serial.
//
// - A read lasts until its buffer is full or until its deadline, a whole time-out after
//   the read began: bytes that arrive early do not end it, as on Linux and Windows.
// - Web Serial opens a port at a rate and cannot change the rate (or flow control) of an
//   open port: a change releases the reader and the writer, closes the port and opens it
//   again. What was received before stays in the line's buffer, as a driver keeps it.
// - A write returns once the port has taken every byte and the line has had the time to
//   carry them (ten bits a byte): the unit's reply window opens when the last byte has
//   reached it. (A port of the page's own whose writes resolve only once the bytes have
//   left, a simulated unit or the tests' stand-in, says so with sentOnWrite; no line time
//   is added to those.) A write the port has not taken within its limit fails.
// - DTR and RTS are raised where the port allows it; CTS output flow control is Web
//   Serial's "hardware" flow control.
// - A port unplugged, or lost otherwise (its readable stream fails, a write fails with the
//   device lost, or the browser reports its 'disconnect'), ends every read at once with
//   what had come, and fails every write.
// - stop(): the page's Stop. The port is given up, and nothing the engine waits on
//   resolves any more, as nothing runs after a signal ends the tool.

// The outcomes of SerialDevice.h.
export const Outcome = Object.freeze({
  OPENED: 0,
  NO_SUCH_PORT: 1,
  NO_DEVICE: 2,
  PERMISSION_DENIED: 3,
  HELD: 4,
  SAMPLE_RULE: 5,
  SETTINGS_REFUSED: 6,
  OTHER_FAILURE: 7,
});

export const realClock = Object.freeze({
  now: () => performance.now(),
  // Resolves after ms; cancel() lets it never resolve.
  after(ms) {
    let timer;
    const promise = new Promise((resolve) => {
      timer = setTimeout(resolve, Math.max(0, ms));
    });
    promise.cancel = () => clearTimeout(timer);
    return promise;
  },
});

const never = () => new Promise(() => {});

// The time the line takes for count bytes at rate, 8N1.
export function lineTimeMs(count, rate) {
  return rate > 0 ? (count * 10 * 1000) / rate : 0;
}

// Why an open was refused, from the DOMException Web Serial gives.
export function outcomeOfOpenError(error) {
  switch (error && error.name) {
    case 'InvalidStateError':
      return Outcome.HELD; // open already, in this page or another
    case 'NetworkError':
      return Outcome.HELD; // the system refused it: most often another program holds it
    case 'NotFoundError':
      return Outcome.NO_DEVICE;
    case 'SecurityError':
      return Outcome.PERMISSION_DENIED;
    case 'TypeError':
      return Outcome.SETTINGS_REFUSED;
    default:
      return Outcome.OTHER_FAILURE;
  }
}

export class WebSerialLine {
  #port;
  #clock;
  #rate = 0;
  #cts = false;
  #open = false;
  #lost = false;
  #stopped = false;
  #received = [];
  #receivedBytes = 0;
  #reader = null;
  #pumping = null;
  #wake = null;
  #onDisconnect = () => this.#lose();
  lastError = null;

  constructor(port, { clock = realClock } = {}) {
    this.#port = port;
    this.#clock = clock;
  }

  get rate() {
    return this.#rate;
  }
  get lost() {
    return this.#lost;
  }
  get isOpen() {
    return this.#open;
  }

  // Outcome.OPENED, or why not.
  async open(rate, cts) {
    if (this.#stopped) return never();
    if (this.#open) return Outcome.HELD;
    const outcome = await this.#openAt(rate, cts);
    if (outcome === Outcome.OPENED) {
      this.#received = [];
      this.#receivedBytes = 0;
      this.#lost = false;
      // Heard until the engine closes the line, a rate change's close and open included.
      this.#port.addEventListener?.('disconnect', this.#onDisconnect);
    }
    return outcome;
  }

  async #openAt(rate, cts) {
    this.lastError = null;
    try {
      await this.#port.open({
        baudRate: rate,
        dataBits: 8,
        stopBits: 1,
        parity: 'none',
        bufferSize: 65536,
        flowControl: cts ? 'hardware' : 'none',
      });
    } catch (error) {
      this.lastError = error;
      return outcomeOfOpenError(error);
    }
    if (this.#stopped) {
      await this.#port.close().catch(() => {});
      return never();
    }
    this.#open = true;
    this.#rate = rate;
    this.#cts = cts;
    this.#pumping = this.#pump();
    return Outcome.OPENED;
  }

  // Reads what the port brings into the line's buffer until the port closes or is lost.
  async #pump() {
    while (this.#open && this.#port.readable) {
      const reader = this.#port.readable.getReader();
      this.#reader = reader;
      try {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          if (value && value.length) {
            this.#received.push(value);
            this.#receivedBytes += value.length;
            this.#wakeReader();
          }
        }
      } catch (error) {
        // A fatal error (the device is gone) leaves readable null; a recoverable one
        // (a framing or parity error, a buffer overrun) gives a new readable.
        if (!this.#port.readable) {
          this.lastError = error;
          this.#lose();
        }
      } finally {
        reader.releaseLock();
        this.#reader = null;
      }
      if (!this.#open) break;
      if (!this.#port.readable) this.#lose();
    }
  }

  #lose() {
    this.#lost = true;
    this.#wakeReader();
  }

  #wakeReader() {
    if (this.#wake) {
      const wake = this.#wake;
      this.#wake = null;
      wake();
    }
  }

  // Another rate or flow control: close and open again. The received bytes stay in the
  // line's buffer (only an open empties it).
  async configure(rate, cts) {
    if (this.#stopped) return never();
    if (!this.#open) return Outcome.OTHER_FAILURE;
    if (rate === this.#rate && cts === this.#cts) return Outcome.OPENED;
    await this.#release();
    const outcome = await this.#openAt(rate, cts);
    return outcome === Outcome.OPENED ? outcome : Outcome.SETTINGS_REFUSED;
  }

  // Gives the reader and the port back; whatever was written has been taken already.
  async #release() {
    this.#open = false;
    if (this.#reader) await this.#reader.cancel().catch(() => {});
    if (this.#pumping) await this.#pumping;
    this.#pumping = null;
    await this.#port.close().catch(() => {});
  }

  // Nothing received before this moment will be read.
  purge() {
    this.#received = [];
    this.#receivedBytes = 0;
  }

  async raiseSignals() {
    if (this.#stopped) return never();
    try {
      await this.#port.setSignals({ dataTerminalReady: true, requestToSend: true });
    } catch {
      // Best effort: not every port has the lines.
    }
  }

  // Up to count bytes; null when the line is lost and nothing had come.
  async read(count, timeoutMs) {
    if (this.#stopped) return never();
    const deadline = this.#clock.now() + timeoutMs;
    while (this.#receivedBytes < count && !this.#lost) {
      const left = deadline - this.#clock.now();
      if (left <= 0) break;
      const timer = this.#clock.after(left);
      const arrived = new Promise((resolve) => {
        this.#wake = resolve;
      });
      await Promise.race([timer, arrived]);
      timer.cancel();
      this.#wake = null;
      if (this.#stopped) return never();
    }
    if (this.#lost && this.#receivedBytes === 0) return null;
    return this.#take(Math.min(count, this.#receivedBytes));
  }

  #take(count) {
    const bytes = new Uint8Array(count);
    let filled = 0;
    while (filled < count) {
      const chunk = this.#received[0];
      const part = Math.min(chunk.length, count - filled);
      bytes.set(chunk.subarray(0, part), filled);
      filled += part;
      if (part === chunk.length) this.#received.shift();
      else this.#received[0] = chunk.subarray(part);
    }
    this.#receivedBytes -= count;
    return bytes;
  }

  // True once every byte is taken and has had its line time.
  async write(bytes, limitMs) {
    if (this.#stopped) return never();
    if (!this.#open || this.#lost || !this.#port.writable) return false;
    const began = this.#clock.now();
    const writer = this.#port.writable.getWriter();
    const limit = this.#clock.after(limitMs);
    let taken;
    try {
      taken = await Promise.race([writer.write(bytes).then(() => true), limit.then(() => false)]);
    } catch (error) {
      this.lastError = error;
      taken = false;
      // Web Serial's fatal write error: the device is gone. Its readable side may say so
      // only later, and the engine asks at once.
      if (error?.name === 'NetworkError') this.#lose();
    }
    limit.cancel();
    if (this.#stopped) return never();
    if (!taken) {
      // Output the line does not take (CTS held low for good) is dropped: the abort
      // reaches the write still in flight (the stream controller's signal), and the
      // engine, told of the failure, closes the port.
      writer.abort().catch(() => {});
      try {
        writer.releaseLock();
      } catch {
        // released with the abort
      }
      return false;
    }
    writer.releaseLock();
    if (this.#port.sentOnWrite === true) return true;
    const carried = began + lineTimeMs(bytes.length, this.#rate) - this.#clock.now();
    if (carried > 0) await this.#clock.after(carried);
    if (this.#stopped) return never();
    return true;
  }

  async close() {
    if (this.#stopped) return never();
    this.#port.removeEventListener?.('disconnect', this.#onDisconnect);
    if (this.#open) await this.#release();
    this.#received = [];
    this.#receivedBytes = 0;
  }

  // The page's Stop: the port is given up at once, and the engine waits for ever.
  async stop() {
    if (this.#stopped) return;
    this.#stopped = true;
    this.#port.removeEventListener?.('disconnect', this.#onDisconnect);
    this.#wakeReader();
    if (this.#open) await this.#release();
  }
}
