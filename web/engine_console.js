// Standard output and error reach the caller byte by byte, in the order the
// program writes them (it sends what it buffered for standard output before
// each line on standard error), through Module.veldrixConsole.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  var put = function (b) {
    if (b !== null && b !== undefined) Module['veldrixConsole'](b);
  };
  FS.init(null, put, put);
});
