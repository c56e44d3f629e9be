// Puts the web page together (make web): the page's script bundled with its terminal
// widget by esbuild, the styles, the engine and the simulated unit built by emscripten,
// and the image texts of the build, packed.
//
//   node web/build.mjs --wasm BUILD/wasm --engine engine|engine-testtime --out DIR
import { build } from 'esbuild';
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { packImages } from './src/imagePack.js';

const here = dirname(fileURLToPath(import.meta.url));

function options(argv) {
  const wanted = { '--wasm': 'wasm', '--engine': 'engine', '--out': 'out' };
  const result = {};
  for (let i = 0; i < argv.length; i += 2) {
    const key = wanted[argv[i]];
    if (!key || i + 1 >= argv.length) {
      console.error(`usage: node web/build.mjs --wasm DIR --engine engine|engine-testtime --out DIR (not ${argv[i]})`);
      process.exit(2);
    }
    result[key] = argv[i + 1];
  }
  if (!result.wasm || !result.engine || !result.out) {
    console.error('usage: node web/build.mjs --wasm DIR --engine engine|engine-testtime --out DIR');
    process.exit(2);
  }
  return result;
}

const { wasm, engine, out } = options(process.argv.slice(2));
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

await build({
  entryPoints: [join(here, 'src/page.js')],
  bundle: true,
  format: 'iife',
  target: ['chrome89', 'edge89', 'opera75'],
  minify: true,
  legalComments: 'eof',
  outfile: join(out, 'page.js'),
  logLevel: 'warning',
});

copyFileSync(join(here, 'index.html'), join(out, 'index.html'));
copyFileSync(join(here, 'src/page.css'), join(out, 'page.css'));
copyFileSync(join(here, 'node_modules/@xterm/xterm/css/xterm.css'), join(out, 'xterm.css'));
copyFileSync(join(wasm, `${engine}.js`), join(out, 'engine.js'));
copyFileSync(join(wasm, `${engine}.wasm`), join(out, 'engine.wasm'));
copyFileSync(join(wasm, 'unit-sim-web.js'), join(out, 'unit-sim.js'));
copyFileSync(join(wasm, 'unit-sim-web.wasm'), join(out, 'unit-sim.wasm'));

const imageFiles = readFileSync(join(wasm, 'page-images.txt'), 'utf8').split('\n').filter(Boolean);
const texts = imageFiles.map((file) => ({ name: basename(file), text: new Uint8Array(readFileSync(file)) }));
writeFileSync(join(out, 'images.kimg'), packImages(texts));
console.log(`web page: ${out}`);
