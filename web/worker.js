// The page's worker: first it tells {formats}, the formats it reads; then
// one message per picture ({id, file, options}), and back come {id,
// progress} while it converts and {id, result} or {id, failure}.
formats().then((names) => self.postMessage({ formats: names }),
  (error) => self.postMessage({ failure: String(error) }));

self.onmessage = async (event) => {
  const { id, file, options } = event.data;
  try {
    const result = await convert(file, {
      ...options,
      onProgress: (percent) => self.postMessage({ id, progress: percent }),
    });
    self.postMessage({ id, result });
  } catch (error) {
    self.postMessage({ id, failure: String(error && error.message ? error.message : error) });
  }
};
