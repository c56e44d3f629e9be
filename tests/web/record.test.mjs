// The page's record of its run, made by the tool's own typed core: a unit already at the
// carried version receives nothing unless forced, a failed upload is tried again as the
// retries ask, and the run's JSON Lines, downloaded as a file, are those of --all --json:
// the same events with the same fields, a result per unit.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  binDir,
  expectedImage,
  kAfter,
  kImageNames,
  startSession,
  startUnits,
  waitForUnits,
} from './support/harness.mjs';

const cleanups = [];
after(async () => {
  for (const cleanup of cleanups.reverse()) await cleanup();
});

async function pageWith(list, extra = []) {
  const sims = await startUnits(list, extra);
  cleanups.push(() => sims.stop());
  const session = await startSession(sims);
  cleanups.push(() => session.close());
  const count = list.split(',').length;
  const ports = Array.from({ length: count }, (_, i) => ({ number: i + 1, granted: true }));
  const page = await session.open({ ports });
  return { sims, page };
}

const settled = (count) => {
  const units = window.kestranePage.units();
  return units.length === count && units.every((unit) => !unit.running && unit.state !== 'searching');
};

// What the unit heard, from the simulator's log: "<time> recv <speed> <command>".
function heard(log) {
  return log
    .split('\n')
    .map((line) => line.match(/^\S+ recv \S+ (.*)$/)?.[1])
    .filter(Boolean);
}

test('a unit already at the carried version receives nothing; forced, it is upgraded', async () => {
  const { sims, page } = await pageWith('1:rx:57600', ['--version', kAfter]);
  let [unit] = await waitForUnits(page, settled, 1);
  assert.equal(unit.state, 'done');
  assert.equal(unit.result.result, 'already_current');
  assert.equal(unit.verdict, 'already at 1.0.6: nothing uploaded');
  assert.equal(unit.result.uploaded, 'nothing');
  assert.equal(unit.result.needs_upgrade, false);
  assert.equal(await page.isDisabled('#upgrade'), true);
  for (const command of heard(sims.log(1))) {
    assert.ok(['%%%help -c version\\n\\r', '%%%fw -v\\n\\r', '%%%fw -p\\n\\r'].includes(command), command);
  }

  await page.check('#force');
  assert.equal(await page.isDisabled('#upgrade'), false);
  await page.click('#upgrade');
  [unit] = await waitForUnits(page, () => {
    const [only] = window.kestranePage.units();
    return only.result?.result === 'upgraded' && !only.running;
  });
  assert.equal(unit.result.firmware_after, '1.0.6');
  assert.equal(unit.result.attempts, 1);
  assert.ok(sims.savedImage(1, 'fpga').equals(expectedImage(kImageNames.rx)), 'FPGA image');
  assert.ok(sims.savedImage(1, 'mcu').equals(expectedImage(kImageNames.mcu)), 'firmware');

  // The record has its result of each: left alone, then upgraded.
  const results = (await page.evaluate(() => window.kestranePage.record()))
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line))
    .filter((event) => event.event === 'result');
  assert.deepEqual(results.map((result) => result.result), ['already_current', 'upgraded']);
});

// Every event of --all --json against units of the same kinds, by its name.
function nativeEvents(list) {
  return startUnits(list).then((sims) => {
    try {
      const output = execFileSync(join(binDir, 'KestraneFwUpgrade-testtime'), ['--all', '--json'], {
        env: { ...process.env, COM_PORT_DIR: sims.dir },
        stdio: ['ignore', 'pipe', 'ignore'],
        encoding: 'utf8',
      });
      return output.trim().split('\n').map((line) => JSON.parse(line));
    } finally {
      sims.stop();
    }
  });
}

const keysOf = (event) => Object.keys(event).sort();

test('the downloaded JSON Lines are those of --all --json: a result per unit, the same fields', async () => {
  const list = '1:tx:9600,2:rx:57600';
  const { page } = await pageWith(list);
  await waitForUnits(page, settled, 2);
  await page.click('#upgrade');
  const units = await waitForUnits(page, () => window.kestranePage.units().every((unit) => unit.state === 'done' && !unit.running));
  for (const unit of units) assert.equal(unit.result.result, 'upgraded', `${unit.name}: ${unit.verdict}`);

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#download')]);
  assert.match(download.suggestedFilename(), /^KestraneFwUpgrade-.*\.jsonl$/);
  const lines = readFileSync(await download.path(), 'utf8').trim().split('\n');
  const events = lines.map((line) => JSON.parse(line));

  assert.equal(events[0].event, 'run_started');
  assert.equal(events[0].mode, 'all');
  assert.equal(events[0].system, 'web');
  assert.equal(events[0].sample_images, true);
  const summary = events.at(-1);
  assert.equal(summary.event, 'summary');
  assert.deepEqual([summary.ports, summary.units, summary.upgraded, summary.failed, summary.exit_status], [2, 2, 2, 0, 0]);
  const results = events.filter((event) => event.event === 'result');
  assert.deepEqual(results.map((result) => [result.name, result.result, result.variant]).sort(), [
    ['COM1', 'upgraded', 'TX'],
    ['COM2', 'upgraded', 'RX'],
  ]);
  for (const event of events) assert.equal(event.schema, 1);

  const native = await nativeEvents(list);
  const nativeByName = new Map(native.map((event) => [event.event, event]));
  for (const name of ['run_started', 'port_found', 'unit_answered', 'unit_identified', 'stage', 'progress', 'result', 'summary']) {
    const mine = events.find((event) => event.event === name);
    assert.ok(mine, `the page's record has a ${name} event`);
    assert.deepEqual(keysOf(mine), keysOf(nativeByName.get(name)), `the fields of ${name}`);
  }
});

test('retries: a unit whose upload failed is upgraded again after the pause, and says how often', async () => {
  // It refuses its FPGA image, every time.
  const { page } = await pageWith('1:tx:115200:fail-l');
  await waitForUnits(page, settled, 1);
  await page.fill('#retries', '1');
  await page.click('#upgrade');
  const [unit] = await waitForUnits(page, () => {
    const [only] = window.kestranePage.units();
    return only.state === 'done' && !only.running;
  });
  assert.equal(unit.result.result, 'failed');
  assert.equal(unit.result.attempts, 2);
  assert.match(unit.verdict, /^FAILED during FPGA image: .* \(2 attempts\)$/);
  assert.equal(unit.runs.filter((run) => run.mode === 'upgrade').length, 2);
  const events = (await page.evaluate(() => window.kestranePage.record())).trim().split('\n').map((line) => JSON.parse(line));
  const mine = (name) => events.filter((event) => event.event === name && event.port === 1);
  assert.deepEqual(mine('error').map((error) => error.code), ['fpga_failed', 'fpga_failed']);
  assert.equal(mine('result').length, 1);
});
