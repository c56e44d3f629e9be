// Stop: every unit ends where it was, saying what was uploaded, and gives its port back;
// leaving the page during an upload asks first.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { join } from 'node:path';
import { binDir, startSession, startUnits, waitForUnits } from './support/harness.mjs';

test('Stop in the middle of an upload: the unit is stopped at its stage, its port given back', async () => {
  // At the real line rate the FPGA image takes a minute and a half: time to stop it. The
  // page with the shipping engine, as a paced line wants the real read time-outs.
  const sims = await startUnits('1:tx:9600,2:rx:9600', ['--pace'], 1);
  const session = await startSession(sims, join(binDir, 'web'));
  try {
    const page = await session.open({ ports: [{ number: 1, granted: true }, { number: 2, granted: true }] });
    await waitForUnits(page, () => window.kestranePage.units().filter((unit) => unit.state === 'found').length === 2);
    await page.click('#upgrade');
    await waitForUnits(page, () => window.kestranePage.units().every((unit) => unit.stage === 'fpga' && unit.percent >= 2));

    // Leaving now asks first; the page stays when the user says no.
    let asked = null;
    page.once('dialog', async (dialog) => {
      asked = dialog.type();
      await dialog.dismiss();
    });
    await page.close({ runBeforeUnload: true });
    await waitForUnits(page, () => true);
    assert.equal(asked, 'beforeunload');

    await page.click('#stop');
    const units = await waitForUnits(page, () => window.kestranePage.units().every((unit) => !unit.running));
    for (const unit of units) {
      assert.equal(unit.verdict, 'stopped during FPGA image: upload cut off, upgrade this unit again');
      assert.equal(unit.result.result, 'stopped');
      assert.equal(unit.result.uploaded, 'part');
      assert.equal(unit.result.error.message, "stopped by the page's Stop button during FPGA image");
      assert.equal(unit.advice, 'Its upload was cut off: upgrade it again now: press Upgrade all');
    }
    assert.equal(await page.isDisabled('#stop'), true);
    // A stopped unit can be upgraded again.
    assert.equal(await page.isDisabled('#upgrade'), false);
    // The ports are free again: nothing holds them once Stop has given them up.
    const deadline = Date.now() + 30000;
    while (session.bridge.openPorts() > 0 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    assert.equal(session.bridge.openPorts(), 0);
  } finally {
    await session.close();
    await sims.stop();
  }
});
