// Units side by side, each in its own engine instance: one that goes away ends alone.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { expectedImage, kImageNames, startSession, startUnits, waitForUnits } from './support/harness.mjs';

const sessions = [];
after(async () => {
  for (const close of sessions.reverse()) await close();
});

async function rack(list, ports) {
  const sims = await startUnits(list);
  sessions.push(() => sims.stop());
  const session = await startSession(sims);
  sessions.push(() => session.close());
  const page = await session.open({ ports: ports.map((number) => ({ number, granted: true })) });
  await waitForUnits(page, (count) => {
    const units = window.kestranePage.units();
    return units.length === count && units.every((unit) => unit.state === 'found');
  }, ports.length);
  await page.click('#upgrade');
  return { sims, session, page };
}

const allDone = () => window.kestranePage.units().every((unit) => unit.state === 'done');

test('four units at mixed rates: the one that hangs up mid-image is cut off, the others are upgraded', async () => {
  const { sims, page } = await rack('1:tx:9600,2:rx:57600,3:tx:115200,4:rx:1200:hangup-l', [1, 2, 3, 4]);
  // While the others still run, the one that hung up has its result.
  await waitForUnits(page, () => {
    const units = window.kestranePage.units();
    return units[3].state === 'done' && units.slice(0, 3).every((unit) => unit.running);
  });
  if (process.env.KESTRANE_WEB_SCREENSHOT) await page.screenshot({ path: process.env.KESTRANE_WEB_SCREENSHOT, fullPage: true });
  const units = await waitForUnits(page, allDone);
  for (const unit of units.slice(0, 3)) {
    assert.equal(unit.result.result, 'upgraded', `${unit.name}: ${unit.verdict}`);
    const fpga = unit.identity.variant === 'TX' ? kImageNames.tx : kImageNames.rx;
    assert.ok(sims.savedImage(unit.number, 'fpga').equals(expectedImage(fpga)), `${unit.name}: FPGA image`);
  }
  assert.deepEqual(units.map((unit) => unit.baud), [9600, 57600, 115200, 1200]);
  assert.equal(units[3].verdict, 'adapter removed during FPGA image: upload cut off, upgrade this unit again');
  assert.equal(units[3].result.result, 'adapter_removed');
  assert.equal(units[3].result.uploaded, 'part');
  assert.equal(units[3].result.present, false);
  assert.equal(units[3].advice, 'Plug the adapter in again. Its upload was cut off: upgrade it again now: press Upgrade all');
  assert.equal(units[3].portGone, true);
});

test('a device that goes away during the firmware ends as cut off, its FPGA image accepted', async () => {
  const { page } = await rack('1:tx:9600:hangup-h', [1]);
  const [unit] = await waitForUnits(page, allDone);
  assert.equal(unit.verdict, 'adapter removed during firmware: upload cut off, upgrade this unit again');
  assert.equal(unit.result.stage, 'firmware');
  assert.equal(unit.result.uploaded, 'part');
  assert.match(unit.runs.at(-1).console, /Sending Programmable Logic data \.+ [\s\S]*100%OK\r\n/);
});

test('an adapter pulled out during the reboot wait ends the wait at once, both images sent', async () => {
  const { session, page } = await rack('1:tx:115200', [1]);
  await waitForUnits(page, () => window.kestranePage.units()[0].stage === 'rebooting');
  session.bridge.unplug(1);
  const [unit] = await waitForUnits(page, allDone);
  assert.equal(unit.verdict, 'adapter removed during rebooting: both images sent, new firmware not confirmed');
  assert.equal(unit.result.result, 'adapter_removed');
  assert.equal(unit.result.uploaded, 'all');
  assert.equal(unit.result.present, false);
  assert.equal(unit.portGone, true);
  assert.match(unit.diagnostics, /the adapter of COM1 went away during rebooting: it was unplugged, or lost power/);
});
