// veldrix in a page or under Node: convert(file, options) converts one
// picture on this machine, in WebAssembly, as the veldrix program does:
// the same outputs under the same names, the same console text and exit
// status. Nothing is sent anywhere.
//
//   import { convert } from './veldrix.mjs';
//   const { status, console, outputs } = await convert(file, { csv: true, gray: true });
//   // outputs: [{ name: 'photo.pix', blob }, { name: 'photo.csv', blob }, ...]
//
// file is a File or Blob (name from file.name, or options.name); options:
// csv (-c), gray (-g), longNames (--long-names), onProgress(percent) as
// the rows are done (the library's progress, as the program shows it).
// Conversions run one at a time.

let engineStarted = null;
let queue = Promise.resolve();
let conversions = 0;

// module only: begin
// Under Node the engine's .wasm file beside this module is read from disk
// (the page's worker, a classic script, has the engine inline instead).
async function engineOptions() {
  if (typeof process !== 'object' || !process.versions || !process.versions.node) return {};
  const { readFile } = await import('node:fs/promises');
  return { wasmBinary: await readFile(new URL('veldrix-engine.wasm', import.meta.url)) };
}
// module only: end

// The engine: in the page's worker its classic script is already there;
// elsewhere the ES module beside this one, with its .wasm file.
function startEngine() {
  if (engineStarted === null) {
    engineStarted = (async () => {
      const factory = typeof createVeldrixEngine === 'function'
        ? createVeldrixEngine
        : (await import('./veldrix-engine.mjs')).default;
      const hooks = { put: () => {}, progress: () => {} };
      const engine = await factory({
        ...(await engineOptions()),
        veldrixConsole: (b) => hooks.put(b),
        veldrixProgress: (done, total) => hooks.progress(done, total),
      });
      return { engine, hooks };
    })();
  }
  return engineStarted;
}

// The program's arguments for options, the picture last.
function argumentsFor(name, options) {
  const args = ['veldrix'];
  if (options.csv) args.push('-c');
  if (options.gray) args.push('-g');
  if (options.longNames) args.push('--long-names');
  // A name that starts with "-" is still a file.
  if (name.startsWith('-')) args.push('--');
  args.push(name);
  return args;
}

// Runs the program with args; returns its exit status.
function runProgram(engine, args) {
  const pointers = engine._malloc(4 * args.length);
  const strings = [];
  try {
    args.forEach((arg, i) => {
      const size = engine.lengthBytesUTF8(arg) + 1;
      const at = engine._malloc(size);
      strings.push(at);
      engine.stringToUTF8(arg, at, size);
      engine.setValue(pointers + 4 * i, at, 'i32');
    });
    return engine._veldrix_web_run(args.length, pointers);
  } finally {
    strings.forEach((at) => engine._free(at));
    engine._free(pointers);
  }
}

// The console's bytes, as the program writes them.
function consoleSink() {
  const bytes = [];
  return { bytes, put: (b) => bytes.push(b) };
}

// An output's bytes as a Blob, from the blocks the program wrote.
function outputBlob(engine, path) {
  return new Blob(engine.veldrixFileParts(path));
}

// PIX, CSV, then the copy, as the program lists them.
function outputRank(name) {
  const lower = name.toLowerCase();
  if (lower.endsWith('.pix')) return 0;
  if (lower.endsWith('.csv')) return 1;
  return 2;
}

async function convertNow(file, options) {
  const { engine, hooks } = await startEngine();
  const FS = engine.FS;
  const name = options.name || file.name || 'picture';
  const bytes = new Uint8Array(await file.arrayBuffer());
  const folder = `/conversion-${++conversions}`;
  FS.mkdir(folder);
  FS.writeFile(`${folder}/${name}`, bytes, { canOwn: true });
  FS.chdir(folder);
  const sink = consoleSink();
  hooks.put = sink.put;
  // The percentage the program shows for the rows done.
  let shown = -1;
  hooks.progress = (done, total) => {
    const percent = total > 0 ? Math.floor((done * 100) / total) : 0;
    if (percent !== shown && options.onProgress) options.onProgress(percent);
    shown = percent;
  };
  let status;
  try {
    status = runProgram(engine, argumentsFor(name, options));
  } finally {
    hooks.put = () => {};
    hooks.progress = () => {};
    FS.chdir('/');
  }
  const outputs = [];
  for (const leaf of FS.readdir(folder)) {
    if (leaf === '.' || leaf === '..' || leaf === name) continue;
    outputs.push({ name: leaf, blob: outputBlob(engine, `${folder}/${leaf}`) });
    FS.unlink(`${folder}/${leaf}`);
  }
  FS.unlink(`${folder}/${name}`);
  FS.rmdir(folder);
  outputs.sort((a, b) => outputRank(a.name) - outputRank(b.name));
  const text = new TextDecoder().decode(new Uint8Array(sink.bytes));
  return { status, console: text, outputs };
}

/// Converts file; resolves to {status, console, outputs: [{name, blob}]}.
function convert(file, options = {}) {
  const done = queue.then(() => convertNow(file, options));
  queue = done.catch(() => {});
  return done;
}

/// The formats this build reads, as "BMP, PNM, PNG, ...".
async function formats() {
  const { engine } = await startEngine();
  return engine.UTF8ToString(engine._veldrix_formats());
}

export { convert, formats };
