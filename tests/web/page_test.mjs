// The page in Chromium (headless, driven by puppeteer-core): served from
// 127.0.0.1 with every other host unreachable, it converts the pictures of
// pictures.py chosen at once with -c and -g ticked into the Linux program's
// outputs, byte for byte, each a download link under the program's name,
// with the program's console text, a preview of the grayscale copy, and the
// message of a refused file; no request leaves the page's own files. Some
// written into a folder as the page does where the browser lets it (the
// origin's private folder in place of the user's pick). The same from the
// folder opened as file://. The screenshot at the end is kept
// beside the test's pictures (page.png).
//
// node page_test.mjs SITE PICTURES [--large]
// --large: the 4000 x 3000 JPEG of pictures.py --large, its outputs compared
// by SHA-256, with the time against the Linux program's, the tab's peak
// memory and the progress bar and page seen while it converts.
import { mkdtempSync, readFileSync, readdirSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, extname, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const SKIP = 77;
const [site, pictures, large] = process.argv.slice(2);
const chromium = process.env.VELDRIX_CHROMIUM || '/usr/bin/chromium';
if (!existsSync(chromium)) {
  console.log(`skipped: no Chromium at ${chromium} (Debian's chromium package, or VELDRIX_CHROMIUM)`);
  process.exit(SKIP);
}
// puppeteer-core as web/package.json names it, installed by npm ci in web/.
let puppeteer;
try {
  const fromWeb = createRequire(new URL('../../web/package.json', import.meta.url));
  puppeteer = fromWeb('puppeteer-core');
} catch {
  console.log('skipped: puppeteer-core is not installed (npm ci in web/)');
  process.exit(SKIP);
}
if (!existsSync(join(pictures, 'cases.json'))) {
  console.log(`skipped: no pictures in ${pictures} (web_pictures made none)`);
  process.exit(77);
}
const cases = JSON.parse(readFileSync(join(pictures, 'cases.json'), 'utf8'));
const failures = [];
const fail = (text) => failures.push(text);

// The site's files alone, each request noted.
const types = { '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.wasm': 'application/wasm', '.svg': 'image/svg+xml' };
const served = [];
const server = createServer((request, response) => {
  served.push(request.url);
  const asked = decodeURIComponent(new URL(request.url, 'http://x').pathname);
  const path = resolve(site, '.' + (asked.endsWith('/') ? asked + 'index.html' : asked));
  if (!path.startsWith(resolve(site)) || !existsSync(path) || !types[extname(path)]) {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'Content-Type': types[extname(path)] }).end(readFileSync(path));
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const address = `http://127.0.0.1:${server.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), 'veldrix-chromium-'));
const browser = await puppeteer.launch({
  executablePath: chromium,
  headless: true,
  userDataDir: profile,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync',
    // No host but this machine's loopback address.
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
});

// Requests beyond the page's own files and blobs fail the test.
function watchRequests(page, origin) {
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !url.startsWith('blob:') && !url.startsWith('data:')) {
      fail(`a request beyond the page: ${url}`);
    }
  });
  page.on('pageerror', (error) => fail(`page error: ${error.stack}`));
  page.on('console', (message) => {
    if (message.type() === 'error') fail(`console error: ${message.text()}`);
  });
  page.on('workercreated', (worker) => {
    worker.on('console', (message) => fail(`worker said: ${message.text()}`));
  });
}

async function openPage(url, origin) {
  const page = await browser.newPage();
  watchRequests(page, origin);
  await page.goto(url, { waitUntil: 'load' });
  // The worker has started when it names the formats.
  await page.waitForFunction(() => document.getElementById('formats').dataset.from === 'worker',
    { timeout: 30000 });
  return page;
}

async function choose(page, names, folder, tick = true) {
  if (tick) for (const box of ['#csv', '#gray']) await page.click(box);
  const chooser = await page.$('#pictures');
  await chooser.uploadFile(...names.map((name) => join(folder, name)));
}

async function waitForResults(page, count, timeout) {
  await page.waitForFunction((n) => document.querySelectorAll('#results li.done').length === n,
    { timeout, polling: 100 }, count);
}

// What the page shows of each picture, and each link's bytes.
function shownResults(page) {
  return page.evaluate(async () => {
    const toBase64 = async (blob) => {
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      }
      return btoa(text);
    };
    const items = [];
    for (const item of document.querySelectorAll('#results li')) {
      const links = [];
      for (const link of item.querySelectorAll('a[download]')) {
        links.push({ name: link.download, text: link.textContent,
          base64: await toBase64(await (await fetch(link.href)).blob()) });
      }
      const preview = item.querySelector('img');
      items.push({
        name: item.dataset.name, status: Number(item.dataset.status), console: item.dataset.console,
        failure: item.querySelector('pre.failure')?.textContent ?? null,
        bar: item.querySelector('progress').value,
        preview: preview ? { width: preview.naturalWidth, height: preview.naturalHeight } : null,
        links,
      });
    }
    return items;
  });
}

function checkResults(items, where) {
  for (const expected of cases) {
    const item = items.find((i) => i.name === expected.name);
    const at = `${where} ${expected.name}`;
    if (!item) { fail(`${at}: not shown`); continue; }
    if (item.status !== expected.status) fail(`${at}: status ${item.status}, not ${expected.status}`);
    if (item.console !== expected.console) fail(`${at}: console ${JSON.stringify(item.console)}`);
    const names = item.links.map((l) => l.name).sort().join();
    if (names !== expected.outputs.map((o) => o.name).sort().join()) fail(`${at}: links ${names}`);
    if (expected.bytes_differ && where === 'served:') {
      console.log(`${at}: bytes not compared (${expected.bytes_differ})`);
    }
    for (const link of item.links) {
      if (link.text !== link.name) fail(`${at}: link text ${link.text}`);
      if (expected.bytes_differ) continue;
      const bytes = readFileSync(join(pictures, 'expected', expected.name, link.name));
      if (!Buffer.from(link.base64, 'base64').equals(bytes)) fail(`${at}: ${link.name} differs`);
    }
    if (expected.status === 0) {
      if (item.bar !== 100) fail(`${at}: progress bar at ${item.bar}`);
      if (!item.preview || item.preview.width === 0) fail(`${at}: no preview of the copy`);
    } else {
      // A refused file shows the program's message.
      const message = expected.console.split('\n')[0];
      if (!item.failure || !item.failure.includes(message)) fail(`${at}: message ${item.failure}`);
    }
  }
}

async function smallPictures() {
  const folder = join(pictures, 'pictures');
  const names = readdirSync(folder);
  const page = await openPage(address, address);
  await choose(page, names, folder);
  await waitForResults(page, names.length, 120000);
  checkResults(await shownResults(page), 'served:');
  await page.screenshot({ path: join(pictures, 'page.png'), fullPage: true });
  const unknown = served.filter((url) => !['/', '/page.css', '/page.js', '/worker.js',
    '/icon.svg'].includes(url));
  if (unknown.length > 0) fail(`the page asked for ${unknown}`);
  await page.close();

  // Outputs into a folder: the page's own origin's private folder stands
  // in for the one a user would pick in the folder picker.
  const writing = await browser.newPage();
  watchRequests(writing, address);
  await writing.evaluateOnNewDocument(() => {
    window.showDirectoryPicker = () => navigator.storage.getDirectory();
  });
  await writing.goto(address, { waitUntil: 'load' });
  await writing.click('#folder');
  await writing.waitForFunction(() => document.getElementById('folder-name').textContent !== '');
  const written = cases.filter((c) => c.status === 0 && !c.bytes_differ).slice(0, 4);
  await choose(writing, written.map((c) => c.name), folder);
  await writing.waitForFunction((n) => document.querySelectorAll('#results li.done').length === n &&
    document.querySelectorAll('#results .outputs span').length === n * 3, { timeout: 60000 }, written.length);
  const files = await writing.evaluate(async () => {
    const out = {};
    const root = await navigator.storage.getDirectory();
    for await (const [name, handle] of root.entries()) {
      const bytes = new Uint8Array(await (await handle.getFile()).arrayBuffer());
      out[name] = btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
    }
    return out;
  });
  for (const expected of written) {
    for (const output of expected.outputs) {
      const bytes = readFileSync(join(pictures, 'expected', expected.name, output.name));
      if (!files[output.name] || !Buffer.from(files[output.name], 'base64').equals(bytes)) {
        // Two pictures may name the same copy: the later one's is in the folder.
        const later = written.filter((c) => c.outputs.some((o) => o.name === output.name)).pop();
        if (later === expected) fail(`folder: ${output.name} of ${expected.name} is not the program's`);
      }
    }
  }
  await writing.close();

  // Opened from the folder: the same page, nothing served.
  const fromFolder = pathToFileURL(join(site, 'index.html')).href;
  const local = await openPage(fromFolder, pathToFileURL(site).href);
  await choose(local, names, folder);
  await waitForResults(local, names.length, 120000);
  checkResults(await shownResults(local), 'file://:');
  await local.close();
  console.log(`${names.length} pictures converted as the Linux program does, served and from ` +
    `file://; ${written.length} of them written into a folder`);
}

// The tab's peak resident memory: its renderer processes' high-water marks.
function rendererPeak() {
  let peak = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const line = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!line.includes('--type=renderer') || !line.includes(profile)) continue;
      const hwm = /VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (hwm) peak = Math.max(peak, Number(hwm[1]) * 1024);
    } catch { /* ended meanwhile */ }
  }
  return peak;
}

// One conversion of the large picture: its time from the choice to the
// links, the progress values and the slowest answer of the page meanwhile.
async function convertLarge(page, expected, round) {
  const started = Date.now();
  await choose(page, [expected.name], join(pictures, 'pictures'), round === 0);
  const bars = new Set();
  let slowest = 0;
  let peak = 0;
  for (;;) {
    const asked = Date.now();
    const state = await page.evaluate((n) => ({
      bar: document.querySelectorAll('#results progress')[n]?.value ?? 0,
      done: document.querySelectorAll('#results li.done').length > n }), round);
    slowest = Math.max(slowest, Date.now() - asked);
    peak = Math.max(peak, rendererPeak());
    bars.add(state.bar);
    if (state.done) break;
    if (Date.now() - started > 120000) { fail(`${expected.name} took over 2 minutes`); break; }
    await new Promise((wait) => setTimeout(wait, 50));
  }
  return { seconds: (Date.now() - started) / 1000, bars, slowest, peak };
}

async function largePicture() {
  const [expected] = cases;
  const page = await openPage(address, address);
  const rounds = [];
  for (let round = 0; round < 3; round++) rounds.push(await convertLarge(page, expected, round));
  const digests = await page.evaluate(async () => {
    const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
    const out = {};
    for (const link of document.querySelector('#results li').querySelectorAll('a[download]')) {
      const blob = await (await fetch(link.href)).blob();
      out[link.download] = { size: blob.size, sha256: hex(await crypto.subtle.digest('SHA-256', await blob.arrayBuffer())) };
    }
    return out;
  });
  for (const output of expected.outputs) {
    const made = digests[output.name];
    if (!made || made.sha256 !== output.sha256 || made.size !== output.size) {
      fail(`${expected.name}: ${output.name} differs from the program's`);
    }
  }
  const first = rounds[0];
  if (first.bars.size < 3) fail(`the progress bar showed only ${[...first.bars]}`);
  await page.screenshot({ path: join(pictures, 'page.png'), fullPage: true });
  const median = rounds.map((r) => r.seconds).sort((a, b) => a - b)[1];
  const peak = Math.max(...rounds.map((r) => r.peak));
  console.log(`${expected.name}: ${median.toFixed(2)} s in the page (median of 3, choice to links; ` +
    `${rounds.map((r) => r.seconds.toFixed(2)).join(', ')}), ${expected.seconds.toFixed(2)} s the ` +
    `Linux program (median of 3): ${(median / expected.seconds).toFixed(1)} x; tab peak ` +
    `${(peak / 2 ** 20).toFixed(0)} MiB; ${first.bars.size} progress values seen; the page answered ` +
    `within ${Math.max(...rounds.map((r) => r.slowest))} ms meanwhile`);
  await page.close();
}

try {
  if (large) await largePicture();
  else await smallPictures();
} catch (error) {
  fail(error.stack);
} finally {
  await browser.close();
  server.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures.length > 0) {
  console.error(failures.join('\n'));
  process.exit(1);
}
