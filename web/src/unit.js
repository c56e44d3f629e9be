// One unit of the page: its port, the engine's runs on it, and what the page's record of
// the run says of it (src/web/PageRecord.cpp: its stage, its verdict and next step, its
// result event, all from the tool's own typed core). The console text of each run is kept
// byte for byte, only to show.

export const State = Object.freeze({
  Searching: 'searching', // its search runs
  Found: 'found', // a unit answered, said who it is, and waits for "Upgrade all"
  NotFound: 'not-found', // no unit, or the port could not be used
  Upgrading: 'upgrading', // its upgrade runs, or waits to be tried again
  Done: 'done', // it has its result
});

export class Unit {
  number;
  port;
  label;
  description; // the port as the engine knows it (src/web/PagePort.h)
  view = null; // what the record says of it
  lineLost = false; // the browser said the port went away, and has not brought it back
  console = []; // every byte the engine wrote to standard output, in order
  runs = []; // each run's mode and its own part of the console
  diagnostics = ''; // what it wrote to standard error
  run = null; // the run going on
  runMode = null; // its mode
  onChange = () => {};
  onConsole = () => {};

  constructor(number, port, label) {
    this.number = number;
    this.port = port;
    this.label = label;
    const info = typeof port.getInfo === 'function' ? port.getInfo() : {};
    this.description = {
      number,
      label,
      usb_vendor_id: info.usbVendorId,
      usb_product_id: info.usbProductId,
      simulated: port.simulated === true,
    };
    port.addEventListener?.('disconnect', () => {
      this.lineLost = true;
      this.onChange(this);
    });
    port.addEventListener?.('connect', () => {
      this.lineLost = false;
      this.onChange(this);
    });
  }

  get name() {
    return `COM${this.number}`;
  }

  get retryPending() {
    return this.view?.retry_in_ms != null;
  }

  // A run goes on, or a retry is due.
  get busy() {
    return this.run !== null || this.retryPending;
  }

  get state() {
    if (this.run) return this.runMode === 'list' ? State.Searching : State.Upgrading;
    if (this.retryPending) return State.Upgrading;
    switch (this.view?.phase) {
      case 'found':
        return State.Found;
      case 'done':
        return this.view.baud !== null ? State.Done : State.NotFound;
      case undefined:
      case 'waiting':
        return State.Searching;
      default:
        return State.Upgrading;
    }
  }

  get stage() {
    return this.view?.stage ?? null;
  }

  get percent() {
    return this.view?.percent ?? -1;
  }

  get baud() {
    return this.view?.baud ?? 0;
  }

  get identity() {
    return this.view?.identity ?? null;
  }

  get result() {
    return this.view?.result ?? null;
  }

  get verdict() {
    return this.view?.verdict ?? '';
  }

  get uploading() {
    return this.run !== null && this.runMode === 'upgrade' && ['fpga', 'firmware', 'rebooting'].includes(this.stage);
  }

  // "Upgrade all" has something to do for it (forced: also for a unit that is done).
  canUpgrade(force) {
    if (this.busy || !this.view) return false;
    return force ? this.view.forcible : this.view.upgradable;
  }

  consoleText(chunks = this.console) {
    return chunks.map((bytes) => String.fromCharCode(...bytes)).join('');
  }

  begin(mode, run) {
    this.runs.push({ mode, console: [] });
    this.run = run;
    this.runMode = mode;
    this.onChange(this);
  }

  output(fd, bytes) {
    if (fd === 1) {
      this.console.push(bytes);
      this.runs.at(-1)?.console.push(bytes);
      this.onConsole(this, bytes);
    } else {
      this.diagnostics += new TextDecoder().decode(bytes);
    }
  }

  // What the record says of it now.
  take(view) {
    if (view) this.view = view;
    this.onChange(this);
  }

  ended() {
    this.run = null;
  }
}
