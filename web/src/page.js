// The page: it loads the engine and the image texts, takes the ports the user grants (or,
// in a sample build, simulated units), searches each for a unit, and upgrades the units
// side by side, one engine instance per run, as --all runs one process per unit. Its
// record of the run (the engine's typed core, in an instance of its own) follows every
// run's events, decides what each unit needs, and writes the run's JSON Lines.
import { describePort } from '../../src/platform/web/EngineHost.mjs';
import { EngineRunner } from './engineRunner.js';
import { unpackImages } from './imagePack.js';
import { SimulatedPort } from './simulatedPort.js';
import { State, Unit } from './unit.js';
import { renderCard } from './card.js';
import { TerminalView } from './terminalView.js';

const $ = (id) => document.getElementById(id);

const page = {
  runner: null,
  build: null,
  record: null,
  units: [],
  simulator: null, // {factory, module}: the simulated unit of sample builds
  terminal: null,
};

function note(text, kind = 'info') {
  const line = document.createElement('p');
  line.className = `note ${kind}`;
  line.textContent = text;
  $('notes').append(line);
}

async function compile(url) {
  const response = fetch(url);
  if (WebAssembly.compileStreaming) {
    try {
      return await WebAssembly.compileStreaming(response);
    } catch {
      // a server that does not say application/wasm: compiled from the bytes below
    }
  }
  return WebAssembly.compile(await (await fetch(url)).arrayBuffer());
}

// The page takes input once the engine is compiled; the image texts arrive and are
// checked meanwhile, and the first run waits for them.
async function loadEngine() {
  const pack = fetch('images.kimg').then((response) => {
    if (!response.ok) throw new Error(`images.kimg: ${response.status} ${response.statusText}`);
    return response.arrayBuffer();
  });
  page.runner = new EngineRunner(window.createKestraneEngine, await compile('engine.wasm'));
  page.build = await page.runner.describe();
  page.record = page.runner.record();
  page.runner.useImages(pack.then((bytes) => unpackImages(new Uint8Array(bytes)))).catch((error) => {
    note(`The page cannot upgrade: ${error.message}`, 'error');
  });
}

// A sample or test-time build opens only simulated units: the page's own, or the ports
// of the tests' stand-in for navigator.serial, which says its ports are simulated.
function opensRealPorts() {
  return !page.build.sample && page.build.time_divisor === 1;
}

function serialAvailable() {
  if (!('serial' in navigator)) return false;
  return opensRealPorts() || navigator.serial.simulated === true;
}

// The options of "Upgrade all", as --force and --retry N.
function force() {
  return $('force').checked;
}

function retries() {
  const value = Number.parseInt($('retries').value, 10);
  return Number.isInteger(value) && value > 0 ? Math.min(value, 9) : 0;
}

function changed() {
  const running = page.units.some((unit) => unit.busy);
  $('stop').disabled = !running;
  $('upgrade').disabled = running || !page.units.some((unit) => unit.canUpgrade(force()));
  $('download').disabled = running || page.units.length === 0;
  $('units').replaceChildren(...page.units.map((unit) => renderCard(unit, showConsole)));
  document.body.dataset.running = running ? 'yes' : 'no';
}

function showConsole(unit) {
  page.terminal.show(unit);
}

function addUnit(port, label) {
  const known = page.units.find((unit) => unit.port === port);
  if (known) return known;
  const unit = new Unit(page.units.length + 1, port, label ?? describePort(port));
  unit.onChange = changed;
  unit.onConsole = (u, bytes) => page.terminal.append(u, bytes);
  page.units.push(unit);
  page.record.add(unit.description);
  startRun(unit, 'list');
  return unit;
}

function startRun(unit, mode) {
  const run = page.runner.start({
    mode,
    port: unit.port,
    description: unit.description,
    baud: mode === 'list' ? 0 : unit.baud,
    force: force(),
    portGone: () => unit.lineLost,
    onOutput: (fd, bytes) => unit.output(fd, bytes),
    onEvent: (event) => unit.take(page.record.event(unit.number, event)),
  });
  unit.begin(mode, run);
  run.done
    .catch((error) => ({ error }))
    .then((outcome) => {
      unit.ended();
      if (outcome.stopped) {
        unit.take(page.record.stopped(unit.number));
        return;
      }
      const ended = outcome.error
        ? { status: 1, lastWords: `the page could not run the engine: ${outcome.error.message}` }
        : { status: outcome.status };
      const view = page.record.runEnded(unit.number, { ...ended, force: force(), retries: retries() });
      unit.take(view);
      if (view.retry_in_ms !== null) setTimeout(() => retry(unit), view.retry_in_ms);
    });
}

// A failed upload's next attempt, unless Stop came first.
function retry(unit) {
  if (page.record.retry(unit.number)) {
    startRun(unit, 'upgrade');
  } else {
    unit.take(page.record.unit(unit.number));
  }
}

async function addGrantedPorts() {
  const ports = await navigator.serial.getPorts();
  for (const port of ports) addUnit(port, null);
}

async function chooseUnits() {
  let port;
  try {
    port = await navigator.serial.requestPort();
  } catch {
    return; // the chooser was cancelled: nothing changes
  }
  addUnit(port, null);
}

function upgradeAll() {
  const forced = force();
  for (const unit of page.units) {
    if (!unit.canUpgrade(forced)) continue;
    if (page.record.upgrade(unit.number, forced)) {
      startRun(unit, 'upgrade');
    } else {
      unit.take(page.record.unit(unit.number)); // already current: it ends here
    }
  }
}

async function stopAll() {
  for (const unit of page.units) if (!unit.run && unit.retryPending) unit.take(page.record.stopped(unit.number));
  await Promise.all(page.units.filter((unit) => unit.run).map((unit) => unit.run.stop()));
}

// The run's JSON Lines, as --all --json writes them, as a file.
function download() {
  const blob = new Blob([page.record.lines()], { type: 'application/jsonl' });
  const link = document.createElement('a');
  link.href = URL.createObjectURL(blob);
  link.download = `KestraneFwUpgrade-${new Date().toISOString().replace(/[:.]/g, '-')}.jsonl`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 60000);
}

async function loadSimulator() {
  if (page.simulator) return page.simulator;
  const module = await compile('unit-sim.wasm');
  page.simulator = { factory: window.createSimulatedUnit, module };
  return page.simulator;
}

async function addSimulatedUnit(form) {
  const variant = form.variant.value;
  const rate = form.rate.value;
  const args = ['--variant', variant, '--rate', rate, '--version', form.before.value];
  args.push('--version-after', `${page.build.firmware} XC7A35 1.6 1`);
  if (form.fault.value) args.push('--fault', form.fault.value);
  args.push('--time-divisor', String(page.build.time_divisor));
  if (page.build.time_divisor === 1) args.push('--pace');
  const { factory, module } = await loadSimulator();
  try {
    const label = `simulated ${variant.toUpperCase()} unit, ${rate} baud${form.fault.value ? `, ${form.fault.value}` : ''}`;
    addUnit(await SimulatedPort.create(factory, module, args, label), label);
  } catch (error) {
    note(`The simulated unit did not start: ${error.message}`, 'error');
  }
}

function warnBeforeLeaving(event) {
  if (!page.units.some((unit) => unit.uploading)) return;
  event.preventDefault();
  event.returnValue = '';
}

async function start() {
  try {
    await loadEngine();
  } catch (error) {
    note(`The page could not load its engine: ${error.message}`, 'error');
    return;
  }
  const { firmware, sample } = page.build;
  $('carried').textContent = `firmware ${firmware}${sample ? ' SAMPLE' : ''}`;
  if (sample) {
    note('SAMPLE build: it carries synthetic images for tests and demonstrations, and upgrades only simulated units.', 'sample');
  }
  page.terminal = new TerminalView($('terminal'), $('terminal-title'), $('terminal-close'));
  if (!('serial' in navigator)) {
    note(
      'This browser has no Web Serial, so the page cannot reach a serial port. Use Chrome, Edge or Opera (version 89 or later) on a computer, or the KestraneFwUpgrade program for Windows or Linux.',
      'error',
    );
  }
  const realPorts = serialAvailable();
  $('add').hidden = !realPorts;
  $('simulated').hidden = opensRealPorts();
  $('add').addEventListener('click', chooseUnits);
  $('upgrade').addEventListener('click', upgradeAll);
  $('stop').addEventListener('click', stopAll);
  $('download').addEventListener('click', download);
  $('force').addEventListener('change', changed);
  $('force-version').textContent = firmware;
  $('simulated').addEventListener('submit', (event) => {
    event.preventDefault();
    addSimulatedUnit(event.target);
  });
  window.addEventListener('beforeunload', warnBeforeLeaving);
  if (realPorts) {
    navigator.serial.addEventListener?.('connect', addGrantedPorts);
    await addGrantedPorts();
  }
  changed();
  page.readyMs = performance.now();
  document.body.dataset.ready = 'yes';
}

// What the page's tests read: every unit as the cards show it, and its console bytes.
window.kestranePage = {
  get build() {
    return page.build;
  },
  // Milliseconds from the start of the page's load until it took input.
  get readyMs() {
    return page.readyMs;
  },
  // The run's JSON Lines, as the download has them.
  record: () => page.record.lines(),
  units: () =>
    page.units.map((unit) => ({
      number: unit.number,
      name: unit.name,
      label: unit.label,
      state: unit.state,
      stage: unit.stage,
      percent: unit.percent,
      baud: unit.baud,
      identity: unit.identity,
      result: unit.result,
      verdict: unit.verdict,
      message: unit.view?.message ?? null,
      advice: unit.result?.advice ?? null,
      running: unit.busy,
      portGone: unit.lineLost,
      console: unit.consoleText(),
      runs: unit.runs.map((run) => ({ mode: run.mode, console: unit.consoleText(run.console) })),
      diagnostics: unit.diagnostics,
    })),
};

start();
