// The page upgrades units as the tool does: every byte of both images reaches the unit,
// and the console text of a unit is the native tool's, byte for byte.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  expectedImage,
  kImageNames,
  nativeConsole,
  startSession,
  startUnits,
  units,
  waitForUnits,
} from './support/harness.mjs';

const allDone = (count) => {
  const list = window.kestranePage.units();
  return list.length === count && list.every((unit) => unit.state === 'done');
};
const allFound = (count) => {
  const list = window.kestranePage.units();
  return list.length === count && list.every((unit) => unit.state === 'found');
};

let sims;
let session;
let page;
let upgraded;

before(async () => {
  sims = await startUnits('1:tx:9600,2:rx:57600');
  session = await startSession(sims);
  // COM1 was granted in an earlier visit and comes back at load; COM2 is added now.
  page = await session.open({
    ports: [
      { number: 1, granted: true, usbVendorId: 0x0403, usbProductId: 0x6001 },
      { number: 2, granted: false },
    ],
  });
  await page.waitForFunction(() => window.kestranePage.units().length === 1, null, { timeout: 60000 });
  await page.click('#add');
  await waitForUnits(page, allFound, 2);
  await page.click('#upgrade');
  upgraded = await waitForUnits(page, allDone, 2);
});

after(async () => {
  await session?.close();
  await sims?.stop();
});

test('a TX and an RX unit are upgraded side by side, each with both images exact', () => {
  const [tx, rx] = upgraded;
  assert.equal(tx.label, 'USB 0403:6001');
  for (const [unit, variant, baud, fpga] of [
    [tx, 'TX', 9600, kImageNames.tx],
    [rx, 'RX', 57600, kImageNames.rx],
  ]) {
    assert.equal(unit.result.result, 'upgraded', unit.verdict);
    assert.equal(unit.identity.variant, variant);
    assert.equal(unit.baud, baud);
    assert.equal(unit.result.firmware_before, '1.0.4');
    assert.equal(unit.result.firmware_after, '1.0.6');
    assert.equal(unit.verdict, 'upgraded');
    assert.equal(unit.result.uploaded, 'all');
    assert.equal(unit.result.prompt_after_reboot, true);
    assert.ok(sims.savedImage(unit.number, 'fpga').equals(expectedImage(fpga)), `${unit.name}: FPGA image`);
    assert.ok(sims.savedImage(unit.number, 'mcu').equals(expectedImage(kImageNames.mcu)), `${unit.name}: firmware`);
  }
  // The rate changes of the search and the uploads were each a close and an open.
  const rates = session.bridge.opens.filter((open) => open.port === 1).map((open) => open.rate);
  assert.ok(rates.includes(115200) && rates.includes(9600), rates.join(' '));
});

test("a unit's console text in the page is the native tool's, byte for byte", async () => {
  const page1 = upgraded[0].runs.find((run) => run.mode === 'upgrade').console;
  const fresh = await startUnits('1:tx:9600');
  try {
    const native = nativeConsole(fresh.dir, 1, 9600);
    assert.equal(page1, native);
  } finally {
    await fresh.stop();
  }
  // And the terminal view shows it.
  await page.click('.card[data-unit="1"] button.console');
  await page.waitForFunction(() => document.querySelector('#terminal .xterm-rows')?.textContent.includes('Upgraded'), null, {
    timeout: 30000,
  });
});

test('a simulated unit of the sample page is upgraded with no port at all', async () => {
  const local = await startSession(null);
  try {
    const own = await local.open();
    await own.selectOption('#simulated select[name=variant]', 'tx');
    await own.selectOption('#simulated select[name=rate]', '115200');
    await own.click('#simulated button[type=submit]');
    await waitForUnits(own, allFound, 1);
    await own.click('#upgrade');
    const [unit] = await waitForUnits(own, allDone, 1);
    assert.equal(unit.result.result, 'upgraded', unit.verdict);
    assert.equal(unit.result.prompt_after_reboot, true);
    assert.equal((await units(own)).length, 1);
  } finally {
    await local.close();
  }
});
