// The engine as the page runs it: the WebAssembly compiled once, and a fresh instance for
// every run on a port (its own memory and globals, as a process of the tool has), given
// the image texts and the port before it starts.
import { createEngineHost } from '../../src/platform/web/EngineHost.mjs';

async function sha256Hex(bytes) {
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export class EngineRunner {
  #factory;
  #module;
  #texts = null;
  #engine = null;
  build = null;

  // factory: createKestraneEngine of engine.js; module: its compiled WebAssembly.Module.
  constructor(factory, module) {
    this.#factory = factory;
    this.#module = module;
  }

  async #instance(host) {
    const module = this.#module;
    return this.#factory({
      kestraneHost: host,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(module, imports).then((instance) => receive(instance, module));
        return {};
      },
      print: () => {},
      printErr: () => {},
    });
  }

  // What the build carries: {firmware, sample, time_divisor}. The instance that tells it
  // stays, and keeps the page's record of its run (record()).
  async describe() {
    this.#engine = await this.#instance({});
    this.build = JSON.parse(this.#engine.UTF8ToString(this.#engine._kestrane_build()));
    return this.build;
  }

  // The page's record of its run (src/web/PageRecord.cpp): the units' states, fed with the
  // events of their runs, and the run's JSON Lines.
  record() {
    const engine = this.#engine;
    const call = (name, returns, types, args) => engine.ccall(name, returns, types, args);
    const json = (name, types, args) => JSON.parse(call(name, 'string', types, args));
    call('kestrane_record_start', null, [], []);
    return {
      add: (description) => call('kestrane_record_add', 'number', ['string'], [JSON.stringify(description)]),
      event: (number, event) => json('kestrane_record_event', ['number', 'string'], [number, event]),
      runEnded: (number, { status, lastWords = '', force = false, retries = 0 }) =>
        json('kestrane_record_run_ended', ['number', 'number', 'string', 'number', 'number'], [
          number,
          status,
          lastWords,
          force ? 1 : 0,
          retries,
        ]),
      stopped: (number) => json('kestrane_record_stopped', ['number'], [number]),
      upgrade: (number, force) => call('kestrane_record_upgrade', 'number', ['number', 'number'], [number, force ? 1 : 0]) === 1,
      retry: (number) => call('kestrane_record_retry', 'number', ['number'], [number]) === 1,
      unit: (number) => json('kestrane_record_unit', ['number'], [number]),
      lines: () => call('kestrane_record_lines', 'string', [], []),
    };
  }

  // Takes the texts (a promise of them) for every run, once each is, byte for byte, the
  // text the engine was built with. A run started before then waits for it.
  useImages(textsPromise) {
    this.#texts = textsPromise.then((texts) => this.#check(texts));
    this.#texts.catch(() => {});
    return this.#texts;
  }

  async #check(texts) {
    const engine = this.#engine || (await this.#instance({}));
    const count = engine._kestrane_image_count();
    if (texts.length !== count) throw new Error(`the page carries ${texts.length} image texts, the engine ${count}`);
    for (let i = 0; i < count; ++i) {
      const name = engine.UTF8ToString(engine._kestrane_image_name(i));
      const expected = engine.UTF8ToString(engine._kestrane_image_sha256(i));
      const text = texts[i].text;
      if (texts[i].name !== name || text.length !== engine._kestrane_image_length(i) || (await sha256Hex(text)) !== expected) {
        throw new Error(`the page's copy of ${name} is not the text the engine was built with`);
      }
    }
    return texts;
  }

  // One run on one port: mode "list" (search and identify) or "upgrade". description:
  // the port as the engine knows it (src/web/PagePort.h); portGone(): whether the browser
  // said it went away. Returns {status} when the engine ends, or {stopped: true} after
  // stop(). onEvent gets each event's JSON text.
  start({ mode, port, description, baud = 0, force = false, portGone, onOutput, onEvent }) {
    const host = createEngineHost({ port, portNumber: description.number, onOutput, onEvent, portGone });
    let stop;
    const stopped = new Promise((resolve) => {
      stop = resolve;
    });
    const run = (async () => {
      const texts = await this.#texts;
      const engine = await this.#instance(host);
      texts.forEach(({ text }, i) => engine.HEAPU8.set(text, engine._kestrane_image_text(i)));
      engine.ccall('kestrane_port', null, ['string'], [JSON.stringify(description)]);
      const status =
        mode === 'list'
          ? await engine.ccall('kestrane_list', 'number', ['number'], [baud], { async: true })
          : await engine.ccall('kestrane_upgrade', 'number', ['number', 'number'], [baud, force ? 1 : 0], { async: true });
      return { status };
    })();
    return {
      line: host.line,
      done: Promise.race([run, stopped]),
      async stop() {
        await host.stop();
        stop({ stopped: true });
      },
    };
  }
}
