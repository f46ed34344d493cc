# cmake -DOUTPUT=FILE -DPARTS=a;b;c -P worker_script.cmake: the page's
# worker, one function holding the parts (the engine, veldrix.mjs without
# its export line and its part for Node, the worker's messages), which the page starts from the
# function's own text.
set(text "// Made from veldrix-engine-inline.js, veldrix.mjs and worker.js.\nfunction veldrixWorker() {\n")
foreach(part IN LISTS PARTS)
  file(READ ${part} content)
  # A classic script has no export statement, nor import.meta: the part
  # of the module for Node is left out.
  string(REGEX REPLACE "// module only: begin.*// module only: end\n" "async function engineOptions() { return {}; }\n" content "${content}")
  string(REGEX REPLACE "\nexport [^\n]*" "\n" content "${content}")
  string(APPEND text "${content}\n")
endforeach()
string(APPEND text "}\n")
file(WRITE ${OUTPUT} "${text}")
