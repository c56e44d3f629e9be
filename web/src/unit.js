// One unit of the page: its port, what the engine's runs on it reported, and the run
// going on. The page follows the engine's events, never its console text, which it keeps
// byte for byte only to show.

export const StageLabels = {
  searching: 'searching',
  identifying: 'identifying',
  fpga: 'FPGA image',
  firmware: 'firmware',
  rebooting: 'rebooting',
  verifying: 'verifying',
};

export const State = Object.freeze({
  Searching: 'searching', // its first run: the search and the identification
  Found: 'found', // a unit answered and said who it is
  NotFound: 'not-found', // no unit, or the port could not be used
  Upgrading: 'upgrading',
  Done: 'done', // its upgrade has ended, whichever way
});

export class Unit {
  number;
  port;
  label;
  state = State.Searching;
  identity = null; // the unit_identified event
  baud = 0;
  stage = null;
  percent = -1;
  result = null; // the result event of the last run
  verdict = ''; // the result in words
  lineLost = false; // the port went away during the upgrade
  console = []; // every byte the engine wrote to standard output, in order
  runs = []; // each run's mode and its own part of the console
  diagnostics = ''; // what it wrote to standard error
  run = null; // the run going on
  progressSeen = false; // an image transfer had begun
  imagesSent = false; // both images went through (the reboot began)
  onChange = () => {};
  onConsole = () => {};

  constructor(number, port, label) {
    this.number = number;
    this.port = port;
    this.label = label;
    port.addEventListener?.('disconnect', () => {
      this.lineLost = true;
      this.onChange(this);
    });
  }

  get name() {
    return `COM${this.number}`;
  }

  get uploading() {
    return this.state === State.Upgrading && ['fpga', 'firmware', 'rebooting'].includes(this.stage);
  }

  // A unit found, or one whose upgrade failed, was cut off or stopped: "Upgrade all"
  // upgrades it (again).
  get canUpgrade() {
    if (this.identity?.supported !== true) return false;
    return this.state === State.Found || (this.state === State.Done && this.result?.result !== 'upgraded');
  }

  consoleText(chunks = this.console) {
    return chunks.map((bytes) => String.fromCharCode(...bytes)).join('');
  }

  begin(mode) {
    this.runs.push({ mode, console: [] });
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

  event(event) {
    switch (event.event) {
      case 'stage':
        this.stage = event.stage;
        this.percent = -1;
        if (event.stage === 'rebooting') this.imagesSent = true;
        break;
      case 'progress':
        this.percent = event.percent;
        if (this.stage === 'fpga' || this.stage === 'firmware') this.progressSeen = true;
        break;
      case 'unit_answered':
        this.baud = event.baud;
        break;
      case 'unit_identified':
        this.identity = event;
        this.baud = event.baud;
        break;
      case 'result':
        this.result = event;
        break;
      default:
        break;
    }
    this.onChange(this);
  }

  // The run has ended: the state and the verdict from its result.
  finish(mode, outcome) {
    this.run = null;
    const result = this.result;
    if (outcome.error) {
      this.state = mode === 'list' ? State.NotFound : State.Done;
      this.verdict = `the page could not run the engine: ${outcome.error.message}`;
    } else if (outcome.stopped) {
      this.state = mode === 'list' ? State.NotFound : State.Done;
      this.verdict = `stopped at ${StageLabels[this.stage] || 'its start'}: ${this.#uploaded()}`;
    } else if (mode === 'list') {
      this.state = result?.result === 'listed' ? State.Found : State.NotFound;
      this.verdict = this.state === State.Found ? `found: ${this.#identityText()}` : (result?.error?.message ?? 'no result');
    } else {
      this.state = State.Done;
      this.verdict = this.#upgradeVerdict(result);
    }
    this.onChange(this);
  }

  #uploaded() {
    if (this.imagesSent) return 'both images sent, new firmware not confirmed';
    if (this.progressSeen) return 'upload cut off, upgrade this unit again';
    return 'nothing uploaded';
  }

  #identityText() {
    const unit = this.identity;
    if (!unit) return `a unit at ${this.baud} baud`;
    const variant = unit.variant ? `${unit.variant} unit` : 'a unit of an unknown product';
    const fpga = unit.fpga_model ? `, FPGA ${unit.fpga_model} ${unit.fpga_version} (device ${unit.fpga_device})` : '';
    return `${variant} at ${unit.baud} baud, firmware ${unit.firmware ?? 'unknown'}${fpga}`;
  }

  #upgradeVerdict(result) {
    if (!result) return 'ended without a result';
    const stage = StageLabels[result.stage] || result.stage;
    switch (result.result) {
      case 'upgraded':
        return result.prompt_after_reboot
          ? `upgraded: firmware ${result.firmware_after} after the reboot`
          : `upgraded, no prompt after the reboot: firmware ${result.firmware_after}`;
      case 'not_upgraded':
        return `NOT upgraded: ${result.error.message}`;
      case 'failed':
        if (this.lineLost) return `cut off during ${stage}: upgrade this unit again`;
        return `FAILED during ${stage}: ${result.error.message}`;
      default:
        return result.error?.message ?? result.result;
    }
  }
}
