// The web page's figures, each beside its goal: its size gzipped (engine, images, script,
// styles, with the build's image set), how soon it takes input after a load on localhost,
// and a TX upgrade at the real line rate through the page (the shipping engine, Debian's
// chromium, the tests' bridge to a paced simulated unit) beside the native tool's upgrade
// of the same unit in the same run. About nine minutes, nearly all of it the two upgrades.
//
//   node bench/web_page.mjs BUILD_DIR
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { gzipSync } from 'node:zlib';

const build = resolve(process.argv[2] || 'build');
process.env.KESTRANE_BIN_DIR = build;
const { nativeConsole, startSession, startUnits } = await import('../tests/web/support/harness.mjs');
const page = join(build, 'web');

function gzippedBytes(folder) {
  return readdirSync(folder).reduce((sum, name) => sum + gzipSync(readFileSync(join(folder, name)), { level: 9 }).length, 0);
}

async function readyTimes(count) {
  const session = await startSession(null, page);
  const times = [];
  try {
    for (let i = 0; i < count; ++i) {
      const tab = await session.browser.context.newPage();
      await tab.goto(session.server.url);
      await tab.waitForSelector('body[data-ready="yes"]', { timeout: 60000 });
      times.push(await tab.evaluate(() => window.kestranePage.readyMs));
      await tab.close();
    }
  } finally {
    await session.close();
  }
  return times.sort((a, b) => a - b);
}

async function nativeUpgradeSeconds() {
  const sims = await startUnits('1:tx:9600', ['--pace'], 1);
  try {
    const start = performance.now();
    const text = nativeConsole(sims.dir, 1, 9600, 'KestraneFwUpgrade');
    return { seconds: (performance.now() - start) / 1000, upgraded: text.includes('Upgraded:') };
  } finally {
    await sims.stop();
  }
}

async function pageUpgradeSeconds() {
  const sims = await startUnits('1:tx:9600', ['--pace'], 1);
  const session = await startSession(sims, page);
  try {
    const tab = await session.open({ ports: [{ number: 1, granted: true }] });
    await tab.waitForFunction(() => window.kestranePage.units()[0]?.state === 'found', null, { timeout: 120000 });
    const start = performance.now();
    await tab.click('#upgrade');
    await tab.waitForFunction(() => window.kestranePage.units()[0]?.state === 'done', null, { timeout: 900000, polling: 50 });
    const seconds = (performance.now() - start) / 1000;
    const [unit] = await tab.evaluate(() => window.kestranePage.units());
    return { seconds, upgraded: unit.result?.result === 'upgraded', verdict: unit.verdict, message: unit.message };
  } finally {
    await session.close();
    await sims.stop();
  }
}

const size = gzippedBytes(page);
console.log(`web_page: ${page}`);
console.log(`  page gzipped     ${(size / 1e6).toFixed(2).padStart(9)} MB  (every file, gzip -9; goal: at most 3 MB)`);
const times = await readyTimes(5);
const median = times[Math.floor(times.length / 2)];
console.log(`  ready for input  ${median.toFixed(0).padStart(9)} ms  (median of ${times.length} loads from localhost, ` +
  `slowest ${times.at(-1).toFixed(0)} ms; goal: within 1000 ms)`);
const native = await nativeUpgradeSeconds();
const web = await pageUpgradeSeconds();
const failed = (run) =>
  run.upgraded ? '' : `  -- THE UPGRADE DID NOT SUCCEED${run.verdict ? `: ${run.verdict}` : ''}${run.message ? ` (${run.message})` : ''}`;
console.log(`  native upgrade   ${native.seconds.toFixed(1).padStart(9)} s   (KestraneFwUpgrade --port 1 --baud 9600, TX unit, ` +
  `images paced at 11520 bytes/s)${failed(native)}`);
console.log(`  page upgrade     ${web.seconds.toFixed(1).padStart(9)} s   (${(web.seconds / native.seconds).toFixed(3)} times the ` +
  `native tool's; goal: at most 1.02)${failed(web)}`);
process.exit(0);
