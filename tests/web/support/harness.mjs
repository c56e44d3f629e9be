// What every browser test of the page needs: simulated units on pseudo-terminals, the
// bridge to them, the page served from a local static server, and Debian's chromium with
// the stand-in for navigator.serial in the page.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './browser.mjs';
import { startSerialBridge } from './serialBridge.mjs';
import { serveFolder } from './staticServer.mjs';

export const binDir = process.env.KESTRANE_BIN_DIR || new URL('../../../build', import.meta.url).pathname;
export const webDir = process.env.KESTRANE_WEB_DIR || join(binDir, 'web-testtime');
export const sampleImageDir = process.env.KESTRANE_SAMPLE_IMAGE_DIR || join(binDir, 'sample_image_set');
// The test-time engine's divisor; the simulated units keep the same.
export const timeDivisor = 10;
export const kBefore = '1.0.4 XC7A35 1.6 1';
export const kAfter = '1.0.6 XC7A35 1.6 1';
const standInSource = readFileSync(new URL('./serialStandIn.js', import.meta.url), 'utf8');

export function checkBuilt() {
  if (!existsSync(join(webDir, 'index.html'))) {
    throw new Error(`the test-time page is not built in ${webDir}: run make web`);
  }
}

export function temporaryFolder(name) {
  return mkdtempSync(join(tmpdir(), `kestrane-${name}-`));
}

// unit-sim --units LIST in a fresh port directory, with its images saved; resolves once
// every unit is ready. divisor: the simulator's time divisor (1: real time).
export async function startUnits(list, extra = [], divisor = timeDivisor) {
  const dir = temporaryFolder('units');
  const saved = temporaryFolder('saved');
  const args = ['--dir', dir, '--units', list, '--time-divisor', String(divisor), '--version', kBefore,
    '--version-after', kAfter, '--save', saved, '--log', join(saved, 'unit.log'), ...extra];
  const sim = spawn(join(binDir, 'unit-sim'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const count = list.split(',').length;
  await new Promise((resolve, reject) => {
    let seen = '';
    sim.stdout.on('data', (chunk) => {
      seen += chunk;
      if ((seen.match(/^unit-sim: COM/gm) || []).length >= count) resolve();
    });
    sim.on('exit', (status) => reject(new Error(`unit-sim ended (${status}) before its units were ready: ${seen}`)));
  });
  const ended = new Promise((resolve) => sim.on('exit', resolve));
  return {
    dir,
    savedImage: (port, kind) => readFileSync(join(saved, `COM${port}`, kind === 'fpga' ? 'fpga.bin' : 'mcu.bin')),
    log: (port) => readFileSync(join(saved, `unit.log.COM${port}`), 'utf8'),
    async stop() {
      sim.kill('SIGTERM');
      await ended;
      rmSync(dir, { recursive: true, force: true });
      rmSync(saved, { recursive: true, force: true });
    },
  };
}

// The flat image of a sample image text, as fwimage makes it (what the unit must receive).
export function expectedImage(name) {
  const out = join(temporaryFolder('image'), 'image.bin');
  execFileSync(join(binDir, 'fwimage'), [join(sampleImageDir, name), '-o', out], { stdio: 'ignore' });
  const bytes = readFileSync(out);
  rmSync(join(out, '..'), { recursive: true, force: true });
  return bytes;
}

export const kImageNames = {
  mcu: 'T284619_MCU_6G-SDI_61_1_06.hex',
  tx: 'T284619_TX_XC7A35_1_06.mcs',
  rx: 'T284619_RX_XC7A35_1_06.mcs',
};

// The browser, the static server and (for units) the bridge; close() ends them all.
export async function startSession(units, folder = webDir) {
  checkBuilt();
  const server = await serveFolder(folder);
  const bridge = units ? await startSerialBridge({ binDir, portDir: units.dir }) : null;
  const browser = await launchBrowser();
  return {
    server,
    bridge,
    browser,
    // A page with the stand-in (ports: [{number, granted, usbVendorId, usbProductId}]),
    // or with no Web Serial at all (serial: false).
    async open({ ports = [], serial = true } = {}) {
      const page = await browser.context.newPage();
      page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
      if (!serial) {
        await page.addInitScript(() => {
          delete Navigator.prototype.serial;
        });
      } else if (bridge) {
        const config = JSON.stringify({ bridge: bridge.url, ports });
        await page.addInitScript({ content: `${standInSource}\ninstallSerialStandIn(${config});` });
      }
      await page.goto(server.url);
      await page.waitForSelector('body[data-ready="yes"]', { timeout: 60000 });
      return page;
    },
    async close() {
      await browser.close();
      if (bridge) await bridge.close();
      await server.close();
    },
  };
}

export const units = (page) => page.evaluate(() => window.kestranePage.units());

// What changes while the units make progress: their states, stages, percentages and
// console texts.
const progressOf = (page) =>
  page.evaluate(() =>
    JSON.stringify(
      window.kestranePage
        .units()
        .map((unit) => [unit.state, unit.stage, unit.percent, unit.running, unit.console.length, unit.runs.length]),
    ),
  );

// Waits until every unit satisfies test (a function of the units, run in the page). There
// is no limit while the units make progress, as a busy machine only slows them down; the
// wait fails once they have shown none for silenceMs.
export async function waitForUnits(page, test, arg, silenceMs = 120000) {
  const kSliceMs = 5000;
  let progress = await progressOf(page);
  let lastChange = Date.now();
  for (;;) {
    try {
      await page.waitForFunction(test, arg, { timeout: kSliceMs, polling: 100 });
      return units(page);
    } catch (error) {
      if (error?.name !== 'TimeoutError') throw error;
    }
    const now = await progressOf(page);
    if (now !== progress) {
      progress = now;
      lastChange = Date.now();
    } else if (Date.now() - lastChange >= silenceMs) {
      throw new Error(`the units made no progress for ${silenceMs / 1000} s: ${now}`);
    }
  }
}

// The console text of the native tool's --port run against the same unit (the test-time
// tool unless another program is named).
export function nativeConsole(portDir, port, baud, program = 'KestraneFwUpgrade-testtime') {
  try {
    return execFileSync(join(binDir, program), ['--port', String(port), '--baud', String(baud)], {
      env: { ...process.env, COM_PORT_DIR: portDir },
      stdio: ['ignore', 'pipe', 'ignore'],
      encoding: 'latin1',
    });
  } catch (error) {
    return error.stdout;
  }
}
