// Standard output and error reach the caller byte by byte, in the order the
// program writes them (it sends what it buffered for standard output before
// each line on standard error), through Module.veldrixConsole.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  var put = function (b) {
    if (b !== null && b !== undefined) Module['veldrixConsole'](b);
  };
  FS.init(null, put, put);
  // A file in memory grows by an eighth at a time past 1 MiB, copied whole
  // each time: for outputs of hundreds of MiB that copying took three times
  // as long as the conversion. Doubled, each byte is copied about once more.
  MEMFS.expandFileStorage = function (node, newCapacity) {
    var prevCapacity = node.contents ? node.contents.length : 0;
    if (prevCapacity >= newCapacity) return;
    newCapacity = Math.max(newCapacity, prevCapacity * 2, 256);
    var oldContents = node.contents;
    node.contents = new Uint8Array(newCapacity);
    if (node.usedBytes > 0) node.contents.set(oldContents.subarray(0, node.usedBytes), 0);
  };
});
