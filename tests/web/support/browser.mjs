// Debian's chromium, headless, driven by playwright-core: never a browser of its own.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { requireFromWeb } from './webPackages.mjs';

const { chromium } = requireFromWeb('playwright-core');

export const kChromium = process.env.KESTRANE_CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'kestrane-chromium-'));
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    // Timers of a page in the background must keep their pace: the engine waits on them.
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
  ];
  // As root, Chromium starts only without its sandbox.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    args,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
