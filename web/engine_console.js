// Standard output and error reach the caller byte by byte, in the order the
// program writes them (it sends what it buffered for standard output before
// each line on standard error), through Module.veldrixConsole.
//
// A file in memory is one array that grows by an eighth at a time past
// 1 MiB, copied whole each time: for outputs of hundreds of MiB that
// copying took three times as long as the conversion. So a file written
// front to back keeps its blocks as they come (node.chunks), and becomes one
// array only when something reads, maps, resizes or writes it elsewhere;
// Module.veldrixFileParts(path) hands out its bytes as a list of arrays.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  var put = function (b) {
    if (b !== null && b !== undefined) Module['veldrixConsole'](b);
  };
  FS.init(null, put, put);

  var file = MEMFS.ops_table.file;
  var plain = { write: file.stream.write, read: file.stream.read, mmap: file.stream.mmap,
                setattr: file.node.setattr };
  var whole = function (node) {
    if (!node.chunks) return;
    var contents = new Uint8Array(node.usedBytes);
    var at = 0;
    node.chunks.forEach(function (chunk) { contents.set(chunk, at); at += chunk.length; });
    node.contents = contents;
    node.chunks = null;
  };
  file.stream.write = function (stream, buffer, offset, length, position, canOwn) {
    if (!length) return 0;
    var node = stream.node;
    var appends = position === node.usedBytes && (node.chunks || node.usedBytes === 0);
    if (!appends || buffer.buffer !== HEAP8.buffer) {
      whole(node);
      return plain.write.apply(this, arguments);
    }
    if (!node.chunks) node.chunks = [];
    node.chunks.push(HEAPU8.slice(offset, offset + length));
    node.usedBytes += length;
    node.timestamp = Date.now();
    return length;
  };
  ['read', 'mmap'].forEach(function (name) {
    file.stream[name] = function (stream) {
      whole(stream.node);
      return plain[name].apply(this, arguments);
    };
  });
  file.node.setattr = function (node) {
    whole(node);
    return plain.setattr.apply(this, arguments);
  };
  Module['veldrixFileParts'] = function (path) {
    var node = FS.lookupPath(path).node;
    if (node.chunks) return node.chunks;
    return [node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0)];
  };
});
