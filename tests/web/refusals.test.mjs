// What the page says when it cannot do what is asked: a browser without Web Serial, a
// port another program holds, a chooser closed without a port.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';
import { startSession, startUnits, units, waitForUnits } from './support/harness.mjs';

test('a browser without Web Serial gets a page that says so and what to use instead', async () => {
  const session = await startSession(null);
  try {
    const page = await session.open({ serial: false });
    const notes = await page.textContent('#notes');
    assert.match(notes, /This browser has no Web Serial/);
    assert.match(notes, /Chrome, Edge or Opera/);
    assert.equal(await page.isHidden('#add'), true);
  } finally {
    await session.close();
  }
});

test('a port another program holds says so, and a cancelled chooser changes nothing', async () => {
  const sims = await startUnits('1:tx:9600,2:rx:9600');
  // flock(1) holds COM1's device as a terminal program or a second tool would.
  const holder = spawn('flock', [join(sims.dir, 'COM1'), 'sleep', '600'], { stdio: 'ignore' });
  const session = await startSession(sims);
  try {
    await new Promise((resolve) => setTimeout(resolve, 200));
    const page = await session.open({ ports: [{ number: 1, granted: true }, { number: 2, granted: true }] });
    const [held, free] = await waitForUnits(page, () => {
      const list = window.kestranePage.units();
      return list.length === 2 && list.every((unit) => !unit.running);
    });
    assert.equal(held.state, 'not-found');
    assert.match(held.verdict, /^could not be searched: COM1 is held by another program/);
    assert.equal(held.result.error.code, 'port_held');
    assert.equal(free.state, 'found');
    // Every port granted already: the chooser gives nothing, the page stays as it was.
    await page.click('#add');
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal((await units(page)).length, 2);
    assert.equal(await page.$$eval('#notes .note.error', (notes) => notes.length), 0);
  } finally {
    holder.kill('SIGTERM');
    await session.close();
    await sims.stop();
  }
});

test('a port where no unit answers says so, as the tool does', async () => {
  const sims = await startUnits('1:tx:9600:silent');
  const session = await startSession(sims);
  try {
    const page = await session.open({ ports: [{ number: 1, granted: true }] });
    const [unit] = await waitForUnits(page, () => window.kestranePage.units()[0]?.state === 'not-found');
    assert.equal(unit.verdict, 'no unit answered');
    assert.equal(unit.message, 'no unit answered on COM1 at 115200, 9600, 57600, 4800, 2400 or 1200 baud');
    assert.equal(unit.runs[0].console, 'Searching COM1 .................................. FAILED\r\n');
  } finally {
    await session.close();
    await sims.stop();
  }
});
