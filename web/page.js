// The page: pictures chosen or dropped are converted one by one in a worker
// (worker.js, made from veldrix.mjs and the engine), each with its progress
// bar, its console text, a link per output, a preview of the grayscale copy
// and, when a folder was chosen (where the browser lets a page write
// files), the outputs written there.
'use strict';

(function () {
  const results = document.getElementById('results');
  const pending = new Map();
  let nextId = 0;
  let folder = null;

  // A worker may only start from a script of the page's own origin, which
  // a page opened from a folder (file://) does not have: it starts from the
  // text of the function worker.js holds.
  const source = new Blob(['(' + veldrixWorker.toString() + ')()'], { type: 'text/javascript' });
  const worker = new Worker(URL.createObjectURL(source));

  // A worker that cannot start or run tells each waiting picture why.
  worker.onerror = (event) => {
    console.error('veldrix worker: ' + event.message);
    for (const [id, item] of pending) {
      pending.delete(id);
      showFailure(item, 'The converter stopped: ' + event.message);
    }
  };

  worker.onmessage = (event) => {
    const message = event.data;
    if (message.formats) {
      const formats = document.getElementById('formats');
      formats.textContent = message.formats;
      formats.dataset.from = 'worker';
      return;
    }
    const item = pending.get(message.id);
    if (!item) return;
    if (message.progress !== undefined) {
      item.bar.value = message.progress;
    } else {
      pending.delete(message.id);
      if (message.result) showResult(item, message.result);
      else showFailure(item, message.failure);
    }
  };

  // The console text as a terminal shows it: a carriage return goes back to
  // the start of the line, so each progress value overwrites the last.
  function asShown(text) {
    return text.split('\n').map((line) => {
      let shown = '';
      for (const part of line.split('\r')) shown = part + shown.slice(part.length);
      return shown;
    }).join('\n');
  }

  function add(parent, tag, text, className) {
    const element = document.createElement(tag);
    if (text !== undefined) element.textContent = text;
    if (className) element.className = className;
    parent.appendChild(element);
    return element;
  }

  async function writeToFolder(output) {
    const handle = await folder.getFileHandle(output.name, { create: true });
    const writable = await handle.createWritable();
    await writable.write(output.blob);
    await writable.close();
  }

  async function showResult(item, result) {
    item.bar.value = 100;
    // The program's own words and status, for scripts that read the page.
    item.element.dataset.status = result.status;
    item.element.dataset.console = result.console;
    item.state.textContent = result.status === 0 ? ' converted'
      : result.status === 1 ? ' refused' : ' not converted whole';
    const shown = add(item.element, 'pre', asShown(result.console));
    shown.className = result.status === 0 ? 'console' : 'console failure';
    const links = add(item.element, 'p');
    links.className = 'outputs';
    for (const output of result.outputs) {
      const link = add(links, 'a', output.name);
      link.href = URL.createObjectURL(output.blob);
      link.download = output.name;
      if (folder) {
        try {
          await writeToFolder(output);
          add(links, 'span', '(written to ' + folder.name + ') ');
        } catch (error) {
          add(links, 'span', '(not written to ' + folder.name + ': ' + error.message + ') ', 'failure');
        }
      }
      if (output.blob.size > 0 && output.name.toLowerCase().endsWith('.bmp') &&
          output.name !== item.file.name) {
        const preview = add(item.element, 'img');
        preview.alt = 'grayscale copy ' + output.name;
        preview.src = link.href;
      }
    }
    item.element.classList.add('done');
  }

  function showFailure(item, failure) {
    item.state.textContent = ' failed';
    add(item.element, 'pre', failure, 'failure');
    item.element.classList.add('done');
  }

  function convertFiles(files) {
    const options = {
      csv: document.getElementById('csv').checked,
      gray: document.getElementById('gray').checked,
      longNames: document.getElementById('long-names').checked,
    };
    for (const file of files) {
      const id = nextId++;
      const element = add(results, 'li');
      element.dataset.name = file.name;
      add(element, 'strong', file.name);
      const state = add(element, 'span', ' converting', 'state');
      const bar = add(element, 'progress');
      bar.max = 100;
      bar.value = 0;
      pending.set(id, { element, state, bar, file });
      worker.postMessage({ id, file, options });
    }
  }

  const chooser = document.getElementById('pictures');
  chooser.addEventListener('change', () => {
    convertFiles(Array.from(chooser.files));
    chooser.value = '';
  });

  const zone = document.getElementById('drop-zone');
  zone.addEventListener('dragover', (event) => {
    event.preventDefault();
    zone.classList.add('over');
  });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (event) => {
    event.preventDefault();
    zone.classList.remove('over');
    convertFiles(Array.from(event.dataTransfer.files));
  });

  // Chromium lets a page write into a folder the user picks.
  if (window.showDirectoryPicker) {
    document.getElementById('folder-choice').hidden = false;
    document.getElementById('folder').addEventListener('click', async () => {
      try {
        folder = await window.showDirectoryPicker({ mode: 'readwrite' });
        document.getElementById('folder-name').textContent = 'Outputs go into ' + folder.name + '.';
      } catch (error) {
        // The user closed the picker: links only.
      }
    });
  }
})();
