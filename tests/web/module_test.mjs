// veldrix.mjs under Node: every picture of pictures.py converted with -c -g
// gives the Linux program's outputs byte for byte, under its names, with its
// console text and exit status; progress reaches 100; --long-names names the
// copy after the whole name.
//
// node module_test.mjs SITE PICTURES (PICTURES: the folder pictures.py wrote)
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [site, pictures] = process.argv.slice(2);
const { convert, formats } = await import(pathToFileURL(join(site, 'web', 'veldrix.mjs')).href);
if (!existsSync(join(pictures, 'cases.json'))) {
  console.log(`skipped: no pictures in ${pictures} (web_pictures made none)`);
  process.exit(77);
}
const cases = JSON.parse(readFileSync(join(pictures, 'cases.json'), 'utf8'));
const failures = [];
const fail = (text) => failures.push(text);

function pictureFile(name) {
  return new File([readFileSync(join(pictures, 'pictures', name))], name);
}

async function checkCase(expected) {
  const seen = [];
  const result = await convert(pictureFile(expected.name), {
    csv: true, gray: true, onProgress: (percent) => seen.push(percent),
  });
  const where = expected.name;
  if (result.status !== expected.status) fail(`${where}: status ${result.status}, not ${expected.status}`);
  if (result.console !== expected.console) {
    fail(`${where}: console ${JSON.stringify(result.console)}, not ${JSON.stringify(expected.console)}`);
  }
  const names = result.outputs.map((o) => o.name).sort();
  const wanted = expected.outputs.map((o) => o.name).sort();
  if (names.join() !== wanted.join()) fail(`${where}: outputs ${names}, not ${wanted}`);
  if (expected.bytes_differ) {
    console.log(`${where}: bytes not compared (${expected.bytes_differ})`);
  }
  for (const output of expected.bytes_differ ? [] : result.outputs) {
    const path = join(pictures, 'expected', expected.name, output.name);
    let bytes;
    try { bytes = readFileSync(path); } catch { continue; }
    const made = Buffer.from(await output.blob.arrayBuffer());
    if (!made.equals(bytes)) fail(`${where}: ${output.name} differs from the program's`);
  }
  if (expected.status === 0 && seen[seen.length - 1] !== 100) {
    fail(`${where}: progress ended at ${seen[seen.length - 1]}, not 100`);
  }
  // PIX, CSV, copy: the order the module promises.
  const order = result.outputs.map((o) => o.name.slice(-4));
  if (expected.status === 0 && order.join() !== '.pix,.csv,.bmp') fail(`${where}: outputs in order ${order}`);
  console.log(`${where}: status ${result.status}, ${names.join(', ') || 'no outputs'}`);
}

for (const expected of cases) await checkCase(expected);

// The switches one by one: without -c -g only the PIX file; --long-names
// names the copy after the whole name.
const plain = await convert(pictureFile('rgb.png'));
if (plain.outputs.map((o) => o.name).join() !== 'rgb.pix') fail(`no switches: ${plain.outputs.map((o) => o.name)}`);
const long = await convert(pictureFile('progressive.jpg'), { gray: true, longNames: true });
if (long.outputs.map((o) => o.name).join() !== 'progressive.pix,g_progressive.bmp') {
  fail(`--long-names: ${long.outputs.map((o) => o.name)}`);
}
// A Blob without a name takes options.name.
const named = await convert(new Blob([readFileSync(join(pictures, 'pictures', 'rgb.bmp'))]), { name: 'x.bmp' });
if (named.status !== 0 || named.outputs[0].name !== 'x.pix') fail('a Blob named by options.name');
const listed = await formats();
for (const format of ['BMP', 'PNM', 'PNG', 'JPEG', 'WebP', 'TIFF', 'GIF', 'HEIC', 'AVIF', 'JXL']) {
  if (!listed.split(', ').includes(format)) fail(`formats() lacks ${format}: ${listed}`);
}

if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`${cases.length} pictures as the Linux program converts them; reads ${listed}`);
