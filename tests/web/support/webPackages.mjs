// The npm packages of the tests come from the page's own folder (web/node_modules,
// installed by `npm ci` from web/package-lock.json).
import { createRequire } from 'node:module';

export const requireFromWeb = createRequire(new URL('../../../web/package.json', import.meta.url));
