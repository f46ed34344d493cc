/* The veldrix module's C part: the library's C interface (veldrix.h, linked
 * statically) for Python. The Python part (__init__.py) names the outputs,
 * wraps the gray levels in numpy arrays and holds the docstrings users see.
 *
 * The GIL is released while the library reads and converts; the progress
 * callback takes it back at most every 50 ms (and at the start and end) to
 * check for signals (KeyboardInterrupt) and call a Python progress function,
 * whose exception, like the interrupt, cancels the conversion and is raised
 * again once the library has removed its temporary files. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <string.h>
#include <time.h>

#include "veldrix.h"

/* Binds the library to Python in two ways: a picture object whose gray levels are read whole or in
   batches of rows, and functions that convert a source to files or to PIX text in memory. Both
   take the argument with take_source() and pass it to a context with set_source(). Reads and
   conversions then install a Progress, store the thread state in it and call the library;
   on_progress() uses that state to run Python code midway. Failure codes end in raise_error(),
   which prefers an exception kept in the Progress. A picture's state and busy fields decide
   whether it must be opened again first. */
static PyObject* Error;
static PyObject* RefusedError;
static PyObject* TruncatedError;
static PyObject* DamagedError;

/* ------------------------------------------------------------------ */
/* A source: a path, or bytes held until the context is done with them. */

typedef struct {
  PyObject* path; /* bytes, the file system's encoding */
  /* Valid while has_view is 1, and path is null then; for a path it is the other way round.
     Holding the view keeps the exporter's memory in place, so a bytearray cannot be resized
     meanwhile. */
  Py_buffer view;
  int has_view;
} Source;

/* May be called twice or on a zeroed Source: the path is nulled and has_view cleared, so nothing
   is released again. */
static void release_source(Source* source) {
  Py_CLEAR(source->path);
  if (source->has_view) {
    PyBuffer_Release(&source->view);
    source->has_view = 0;
  }
}

/* Takes obj as the source; returns 0, or -1 with a TypeError set. */
static int take_source(PyObject* obj, Source* source) {
  /* Zeroed before anything can fail, so release_source() is harmless on a Source whose taking
     failed. */
  memset(source, 0, sizeof *source);
  /* Decides between data and a path: bytes, bytearray or a memoryview are the picture itself,
     never a file name, while a str or an os.PathLike object falls through to the converter below.
     PyBUF_SIMPLE asks for one contiguous block, which the pointer and length given to the library
     need. */
  if (!PyUnicode_Check(obj) && PyObject_CheckBuffer(obj)) {
    if (PyObject_GetBuffer(obj, &source->view, PyBUF_SIMPLE) < 0) {
      return -1;
    }
    source->has_view = 1;
    return 0;
  }
  /* The converter returns 0 on failure, unlike the calls that return -1, and on success stores a
     new bytes reference that release_source() drops. */
  if (!PyUnicode_FSConverter(obj, &source->path)) {
    return -1;
  }
  return 0;
}

/* Gives the context its source; returns a veldrix code. */
static int set_source(veldrix_context* context, const Source* source, const char* name) {
  int code;
  if (source->has_view) {
    code = veldrix_source_memory(context, source->view.buf, (size_t)source->view.len);
    /* The name matters for memory sources alone; with a path the argument is ignored. */
    if (code == VELDRIX_OK && name != NULL) {
      code = veldrix_source_name(context, name);
    }
    return code;
  }
  return veldrix_source_path(context, PyBytes_AS_STRING(source->path));
}

/* ------------------------------------------------------------------ */
/* Progress, signals and the GIL. */

typedef struct {
  /* Both sides use this field: the caller stores the state when it lets the GIL go, on_progress()
     restores from it and saves it anew, and the caller finally restores whatever is here. A local
     copy in the caller would bypass that exchange. */
  PyThreadState* thread; /* saved while the GIL is released */
  /* Borrowed: the arguments of the running Python call keep it alive. */
  PyObject* callable;    /* progress(done, total), or null */
  PyObject* raised[3];   /* the exception that cancelled, type, value, trace */
  double last_check;
} Progress;

/* A monotonic clock, so setting the system time neither holds back the checks nor bunches them
   together. */
static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* Called by the library on the converting thread without the GIL, so nothing of Python may be
   touched before PyEval_RestoreThread(). A nonzero return asks the library to stop. */
static int on_progress(void* user, int64_t done, int64_t total) {
  Progress* progress = user;
  const double now = seconds_now();
  /* The cheap way out, taken without the GIL. With the last check at 10.00 s, a call at 10.03 s
     returns here and one at 10.06 s goes on; the first and last calls (done 0 or total) go on
     regardless. */
  if (done != 0 && done != total && now - progress->last_check < 0.05) {
    return 0;
  }
  progress->last_check = now;
  PyEval_RestoreThread(progress->thread);
  /* Signals come first: if a handler raised, the callable is not run with an exception already
     set. */
  int stop = PyErr_CheckSignals() < 0;
  if (!stop && progress->callable != NULL) {
    PyObject* result = PyObject_CallFunction(progress->callable, "LL", (long long)done,
                                             (long long)total);
    stop = result == NULL;
    Py_XDECREF(result);
  }
  if (stop) {
    /* The exception is moved out of the thread state while the GIL is still held, because the
       library has its own cleaning up to do before raise_error() can put it back. */
    PyErr_Fetch(&progress->raised[0], &progress->raised[1], &progress->raised[2]);
  }
  progress->thread = PyEval_SaveThread();
  return stop;
}

/* The context receives a pointer to a Progress on the caller's stack, so each read or conversion
   installs its own before it starts. This must come before PyEval_SaveThread(), whose result the
   memset would otherwise wipe out. */
static void start_progress(veldrix_context* context, Progress* progress, PyObject* callable) {
  memset(progress, 0, sizeof *progress);
  progress->callable = callable != Py_None ? callable : NULL;
  veldrix_set_cancellable_progress(context, on_progress, progress, 0);
}

/* ------------------------------------------------------------------ */
/* Errors. */

static PyObject* error_class(int code) {
  /* A range test: it relies on the refusal codes standing together in veldrix.h, from CANNOT_OPEN
     to TOO_LARGE. A code added between them becomes a RefusedError without a change here, and one
     outside the tests below becomes a plain Error. */
  if (code >= VELDRIX_E_CANNOT_OPEN && code <= VELDRIX_E_TOO_LARGE) {
    return RefusedError;
  }
  if (code == VELDRIX_E_TRUNCATED) {
    return TruncatedError;
  }
  if (code == VELDRIX_E_DAMAGED) {
    return DamagedError;
  }
  return Error;
}

/* Raises the context's last error (code), or what cancelled it; returns null. */
static PyObject* raise_error(veldrix_context* context, int code, Progress* progress) {
  if (progress != NULL && progress->raised[0] != NULL) {
    /* PyErr_Restore() takes over the three references, so the fields are nulled to leave no second
       owner. */
    PyErr_Restore(progress->raised[0], progress->raised[1], progress->raised[2]);
    progress->raised[0] = progress->raised[1] = progress->raised[2] = NULL;
    return NULL;
  }
  const char* message = veldrix_error_message(context);
  /* Raised as Python's own MemoryError, without the code, message, detail and subject attributes
     set below. */
  if (code == VELDRIX_E_NO_MEMORY) {
    PyErr_SetString(PyExc_MemoryError, message);
    return NULL;
  }
  PyObject* cls = error_class(code);
  /* The instance is built first, with the message as its one argument so that str() shows it,
     because the attributes have to be set on an object before it is raised. */
  PyObject* error = PyObject_CallFunction(cls, "s", message);
  if (error == NULL) {
    return NULL;
  }
  /* Detail and subject may hold file names, so they are decoded as the file system's strings:
     bytes that do not decode survive as surrogates instead of raising a second error. */
  PyObject* detail = PyUnicode_DecodeFSDefault(veldrix_error_detail(context));
  PyObject* subject = PyUnicode_DecodeFSDefault(veldrix_error_subject(context));
  PyObject* number = PyLong_FromLong(code);
  PyObject* text = PyUnicode_FromString(message);
  /* One test for all four objects and the four settings; if any failed, the Python exception that
     failure set is the one the caller sees. */
  if (detail == NULL || subject == NULL || number == NULL || text == NULL ||
      PyObject_SetAttrString(error, "code", number) < 0 ||
      PyObject_SetAttrString(error, "message", text) < 0 ||
      PyObject_SetAttrString(error, "detail", detail) < 0 ||
      PyObject_SetAttrString(error, "subject", subject) < 0) {
    Py_XDECREF(detail);
    Py_XDECREF(subject);
    Py_XDECREF(number);
    Py_XDECREF(text);
    Py_DECREF(error);
    return NULL;
  }
  Py_DECREF(detail);
  Py_DECREF(subject);
  Py_DECREF(number);
  Py_DECREF(text);
  /* Takes its own reference to the instance, hence the release after it. */
  PyErr_SetObject(cls, error);
  Py_DECREF(error);
  return NULL;
}

static veldrix_context* new_context(void) {
  veldrix_context* context = veldrix_context_new();
  if (context == NULL) {
    PyErr_SetString(PyExc_MemoryError, "Not enough memory.");
  }
  return context;
}

/* ------------------------------------------------------------------ */
/* Pictures. */

enum { FRESH, READING_ROWS, READ };

typedef struct {
  PyObject_HEAD
  veldrix_context* context;
  /* Kept for the picture's whole life, not just the first opening, because open_picture() needs it
     again. */
  Source source;
  PyObject* spool; /* bytes: the folder of a top-first picture's spool, or null */
  unsigned long long most_pixels, most_bytes; /* the limits, 0: none of the caller's */
  /* FRESH: open with no rows taken. READING_ROWS: read_rows() has begun. READ: at the end, after a
     failed read, or not open yet. Anything but FRESH makes read_gray() and restart() open the
     source again. */
  int state;
  int busy; /* a call on another thread uses the context */
} Picture;

static void picture_dealloc(Picture* self) {
  /* The context goes first, as it was given pointers into the source and the spool folder's name. */
  veldrix_context_free(self->context);
  release_source(&self->source);
  Py_XDECREF(self->spool);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Opens the picture's source again (after its rows were read); 0 or -1. */
static int open_picture(Picture* self) {
  int code = VELDRIX_OK;
  /* After the reset the source, spool folder and limits are all given again, in this order before
     veldrix_open(). A new setting of the picture has to be added to this sequence too, or
     reopening would lose it. */
  veldrix_context_reset(self->context);
  code = set_source(self->context, &self->source, NULL);
  if (code == VELDRIX_OK && self->spool != NULL) {
    code = veldrix_spool_folder(self->context, PyBytes_AS_STRING(self->spool));
  }
  if (code == VELDRIX_OK) {
    code = veldrix_set_limits(self->context, self->most_pixels, self->most_bytes);
  }
  if (code == VELDRIX_OK) {
    Py_BEGIN_ALLOW_THREADS
    code = veldrix_open(self->context);
    Py_END_ALLOW_THREADS
  }
  if (code != VELDRIX_OK) {
    raise_error(self->context, code, NULL);
    return -1;
  }
  /* Set on success alone; after a failure the state stays as it was, so the next read_gray() or
     restart() tries to open again. */
  self->state = FRESH;
  return 0;
}

/* On success the picture is left FRESH and marked busy, and the caller must clear busy on each way
   out, or later reads would be refused for good. */
static int take_picture(Picture* self) {
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the picture is being read by another thread");
    return -1;
  }
  if (self->state != FRESH && open_picture(self) < 0) {
    return -1;
  }
  self->busy = 1;
  return 0;
}

static PyObject* picture_read_gray(Picture* self, PyObject* unused) {
  (void)unused;
  if (take_picture(self) < 0) {
    return NULL;
  }
  const Py_ssize_t width = veldrix_width(self->context);
  const Py_ssize_t height = veldrix_height(self->context);
  /* One byte a pixel with no padding, so 640 by 480 takes 307200 bytes. The product is formed in
     Py_ssize_t: 50000 by 50000 is 2500000000, more than a 32-bit int holds. The contents are
     uninitialized until the library fills them. */
  PyObject* levels = PyByteArray_FromStringAndSize(NULL, width * height);
  if (levels == NULL) {
    self->busy = 0;
    return NULL;
  }
  Progress progress;
  start_progress(self->context, &progress, Py_None);
  unsigned char* bytes = (unsigned char*)PyByteArray_AS_STRING(levels);
  /* From here the library writes into the bytearray without the GIL, which works because no other
     code has a reference to it before it is returned. */
  progress.thread = PyEval_SaveThread();
  const int code = veldrix_read_gray(self->context, bytes, (size_t)width);
  PyEval_RestoreThread(progress.thread);
  /* Set after a failure as well, as the context is then somewhere inside the source and has to be
     opened again before another read. */
  self->state = READ;
  self->busy = 0;
  if (code != VELDRIX_OK) {
    Py_DECREF(levels);
    return raise_error(self->context, code, &progress);
  }
  return levels;
}

/* The next rows in PIX order, at most most_rows, as bytes (width bytes a
 * row); None once every row was read. */
static PyObject* picture_read_rows(Picture* self, PyObject* arg) {
  const long most = PyLong_AsLong(arg);
  /* PyLong_AsLong() returns -1 both for an error and for a true -1. Both land here, and
     PyErr_Occurred() tells them apart: a conversion error is passed on, a mere bad value gets the
     ValueError. The upper bound keeps the later cast to int32_t exact. */
  if (most < 1 || most > INT32_MAX) {
    return PyErr_Occurred() ? NULL : PyErr_Format(PyExc_ValueError, "most_rows out of range");
  }
  /* Reading does not start over by itself: after the end None is returned again until restart() or
     read_gray() opens the source anew. */
  if (self->state == READ && self->busy == 0) {
    Py_RETURN_NONE;
  }
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the picture is being read by another thread");
    return NULL;
  }
  self->busy = 1;
  self->state = READING_ROWS;
  const Py_ssize_t width = veldrix_width(self->context);
  /* Sized for the full request before the number of rows left is known, then cut down below. */
  PyObject* rows = PyBytes_FromStringAndSize(NULL, width * most);
  if (rows == NULL) {
    self->busy = 0;
    return NULL;
  }
  Progress progress;
  start_progress(self->context, &progress, Py_None);
  int32_t got = 0;
  progress.thread = PyEval_SaveThread();
  const int code = veldrix_read_gray_rows(self->context, (unsigned char*)PyBytes_AS_STRING(rows),
                                          (size_t)width, (int32_t)most, &got);
  PyEval_RestoreThread(progress.thread);
  self->busy = 0;
  if (code != VELDRIX_OK) {
    /* Ends the sequence, so no further rows are asked of a context that has failed. */
    self->state = READ;
    Py_DECREF(rows);
    return raise_error(self->context, code, &progress);
  }
  if (got == 0) {
    self->state = READ;
    Py_DECREF(rows);
    Py_RETURN_NONE;
  }
  /* The last batch is usually short: at width 640 with 100 rows asked and 30 got, 64000 bytes
     shrink to 19200. On failure _PyBytes_Resize() frees the object, nulls rows and sets
     MemoryError, so there is nothing to release. */
  if (got < most && _PyBytes_Resize(&rows, width * got) < 0) {
    return NULL;
  }
  return rows;
}

/* Starts reading rows from the first (opening the source again if read). */
static PyObject* picture_restart(Picture* self, PyObject* unused) {
  (void)unused;
  /* Tested even when the state is FRESH, since a read_gray() running on another thread keeps that
     state until it finishes. */
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "the picture is being read by another thread");
    return NULL;
  }
  if (self->state != FRESH && open_picture(self) < 0) {
    return NULL;
  }
  Py_RETURN_NONE;
}

static PyObject* picture_format(Picture* self, void* unused) {
  (void)unused;
  return PyUnicode_FromString(veldrix_format(self->context));
}

static PyObject* picture_width(Picture* self, void* unused) {
  (void)unused;
  return PyLong_FromLong(veldrix_width(self->context));
}

static PyObject* picture_height(Picture* self, void* unused) {
  (void)unused;
  return PyLong_FromLong(veldrix_height(self->context));
}

static PyMethodDef picture_methods[] = {
    {"read_gray", (PyCFunction)picture_read_gray, METH_NOARGS,
     "The gray levels, top row first, as a bytearray of width * height bytes."},
    {"read_rows", (PyCFunction)picture_read_rows, METH_O,
     "The next rows in PIX order as bytes, at most the given number; None at the end."},
    {"restart", (PyCFunction)picture_restart, METH_NOARGS,
     "Opens the source again if its rows were read."},
    {NULL, NULL, 0, NULL}};

static PyGetSetDef picture_facts[] = {
    {"format", (getter)picture_format, NULL, "The format, as the program names it.", NULL},
    {"width", (getter)picture_width, NULL, "The width in pixels.", NULL},
    {"height", (getter)picture_height, NULL, "The height in pixels.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

/* With no tp_new, Python code cannot create a picture by calling the type; open() is the way in.
   It cannot be subclassed either, as the base type flag is absent. */
static PyTypeObject PictureType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "veldrix._veldrix.OpenPicture",
    .tp_basicsize = sizeof(Picture),
    .tp_dealloc = (destructor)picture_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "An open picture (see veldrix.Picture).",
    .tp_methods = picture_methods,
    .tp_getset = picture_facts,
};

/* open(source, spool, most_pixels, most_bytes): spool the folder for a
 * top-first picture's spool, the limits as for veldrix_set_limits(). */
static PyObject* open_source(PyObject* module, PyObject* args) {
  (void)module;
  PyObject *source, *spool;
  unsigned long long most_pixels, most_bytes;
  if (!PyArg_ParseTuple(args, "OOKK", &source, &spool, &most_pixels, &most_bytes)) {
    return NULL;
  }
  Picture* self = PyObject_New(Picture, &PictureType);
  if (self == NULL) {
    return NULL;
  }
  /* PyObject_New() sets the object header alone. The fields get values before the first step that
     can fail, because the Py_DECREF() on failure runs picture_dealloc(), which reads them. */
  self->context = NULL;
  self->spool = NULL;
  self->most_pixels = most_pixels;
  self->most_bytes = most_bytes;
  self->state = FRESH;
  self->busy = 0;
  memset(&self->source, 0, sizeof self->source);
  if (take_source(source, &self->source) < 0 ||
      (spool != Py_None && !PyUnicode_FSConverter(spool, &self->spool)) ||
      (self->context = new_context()) == NULL) {
    Py_DECREF(self);
    return NULL;
  }
  self->state = READ; /* not open yet */
  if (open_picture(self) < 0) {
    Py_DECREF(self);
    return NULL;
  }
  return (PyObject*)self;
}

/* ------------------------------------------------------------------ */
/* Converting. */

typedef struct {
  /* Owned by to_pix(), which frees it on success and failure alike. */
  char* bytes;
  size_t size, room;
  int no_memory;
} Collected;

/* Receives the PIX output piece by piece without the GIL, so it uses plain realloc() and sets a
   flag instead of raising. */
static int collect(void* user, const void* bytes, size_t size) {
  Collected* collected = user;
  if (collected->size + size > collected->room) {
    /* Starts at 1 MiB and doubles until the piece fits, so the copying stays in proportion to the
       total. A first piece of 3000000 bytes goes 1048576, 2097152, 4194304. */
    size_t room = collected->room > 0 ? collected->room : 1 << 20;
    while (room < collected->size + size) {
      room *= 2;
    }
    /* Kept apart from collected->bytes, since a failed realloc() leaves the old block allocated
       and to_pix() still has to free it. */
    char* grown = realloc(collected->bytes, room);
    if (grown == NULL) {
      collected->no_memory = 1;
      return 12; /* ENOMEM */
    }
    collected->bytes = grown;
    collected->room = room;
  }
  memcpy(collected->bytes + collected->size, bytes, size);
  collected->size += size;
  return 0;
}

/* Runs the context's conversion with the GIL released; 0 or -1. */
static int run_conversion(veldrix_context* context, PyObject* callable) {
  Progress progress;
  start_progress(context, &progress, callable);
  progress.thread = PyEval_SaveThread();
  const int code = veldrix_convert(context);
  PyEval_RestoreThread(progress.thread);
  if (code != VELDRIX_OK) {
    raise_error(context, code, &progress);
    return -1;
  }
  return 0;
}

/* convert(source, pix, csv, gray, progress, name): the outputs' paths (None:
 * not wanted), name the source's for bytes (None: none). */
static PyObject* convert(PyObject* module, PyObject* args) {
  (void)module;
  PyObject *source_obj, *names[3], *progress, *name_obj;
  if (!PyArg_ParseTuple(args, "OOOOOO", &source_obj, &names[0], &names[1], &names[2], &progress,
                        &name_obj)) {
    return NULL;
  }
  Source source;
  PyObject* paths[3] = {NULL, NULL, NULL};
  PyObject* name = NULL;
  PyObject* result = NULL;
  veldrix_context* context = NULL;
  /* Returns directly because nothing else is held yet; from here on each failure goes through
     done, which copes with whatever was not reached. */
  if (take_source(source_obj, &source) < 0) {
    return NULL;
  }
  for (int i = 0; i < 3; ++i) {
    if (names[i] != Py_None && !PyUnicode_FSConverter(names[i], &paths[i])) {
      goto done;
    }
  }
  if (name_obj != Py_None && !PyUnicode_FSConverter(name_obj, &name)) {
    goto done;
  }
  if ((context = new_context()) == NULL) {
    goto done;
  }
  int code = set_source(context, &source, name != NULL ? PyBytes_AS_STRING(name) : NULL);
  for (int i = 0; i < 3 && code == VELDRIX_OK; ++i) {
    if (paths[i] != NULL) {
      /* The index doubles as the veldrix_output value, so the order pix, csv, gray in names must
         match that enumeration. */
      code = veldrix_output_path(context, (veldrix_output)i, PyBytes_AS_STRING(paths[i]));
    }
  }
  if (code != VELDRIX_OK) {
    raise_error(context, code, NULL);
  } else if (run_conversion(context, progress) == 0) {
    result = Py_None;
    Py_INCREF(result);
  }
done:
  /* Freed before the paths, name and source whose memory it was pointed at. */
  veldrix_context_free(context);
  for (int i = 0; i < 3; ++i) {
    Py_XDECREF(paths[i]);
  }
  Py_XDECREF(name);
  release_source(&source);
  return result;
}

/* to_pix(source, spool). */
static PyObject* to_pix(PyObject* module, PyObject* args) {
  (void)module;
  PyObject *source_obj, *spool_obj, *spool = NULL;
  Source source;
  if (!PyArg_ParseTuple(args, "OO", &source_obj, &spool_obj)) {
    return NULL;
  }
  if (spool_obj != Py_None && !PyUnicode_FSConverter(spool_obj, &spool)) {
    return NULL;
  }
  if (take_source(source_obj, &source) < 0) {
    /* The spool was converted first here, so it has to be dropped by hand on this early return. */
    Py_XDECREF(spool);
    return NULL;
  }
  Collected collected = {NULL, 0, 0, 0};
  PyObject* result = NULL;
  veldrix_context* context = new_context();
  if (context != NULL) {
    int code = set_source(context, &source, NULL);
    if (code == VELDRIX_OK && spool != NULL) {
      code = veldrix_spool_folder(context, PyBytes_AS_STRING(spool));
    }
    if (code == VELDRIX_OK) {
      code = veldrix_output_callback(context, VELDRIX_PIX, collect, &collected);
    }
    if (code != VELDRIX_OK) {
      raise_error(context, code, NULL);
    } else if (run_conversion(context, Py_None) == 0) {
      result = PyBytes_FromStringAndSize(collected.bytes, (Py_ssize_t)collected.size);
    } else if (collected.no_memory) {
      /* Replaces the exception run_conversion() has just set: the library knows only that its
         output callback failed, while the flag tells that memory was the cause. */
      PyErr_SetString(PyExc_MemoryError, "Not enough memory.");
    }
  }
  free(collected.bytes);
  veldrix_context_free(context);
  release_source(&source);
  Py_XDECREF(spool);
  return result;
}

static PyObject* formats(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  const int count = veldrix_format_count();
  PyObject* list = PyList_New(count);
  /* A failed PyList_New() skips the loop and null is returned with its error set. */
  for (int i = 0; list != NULL && i < count; ++i) {
    PyObject* name = PyUnicode_FromString(veldrix_format_name(i));
    if (name == NULL) {
      Py_CLEAR(list);
      break;
    }
    /* Takes over the reference to name, so it is not released here. Slots not filled yet are null,
       which Py_CLEAR() on the list allows. */
    PyList_SET_ITEM(list, i, name);
  }
  return list;
}

static PyMethodDef functions[] = {
    {"open", open_source, METH_VARARGS,
     "open(source, spool, most_pixels, most_bytes): opens a source and reads its header."},
    {"convert", convert, METH_VARARGS,
     "convert(source, pix, csv, gray, progress, name): converts to the paths given."},
    {"to_pix", to_pix, METH_VARARGS, "to_pix(source, spool): the PIX text of a source."},
    {"formats", formats, METH_NOARGS, "The formats this build reads."},
    {NULL, NULL, 0, NULL}};

/* The size -1 says the module keeps its state in C globals, here the exception classes, and so
   does not support a separate copy in each sub-interpreter. */
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "veldrix._veldrix", "The veldrix library's C interface.", -1,
    functions, NULL, NULL, NULL, NULL};

/* A new exception class named name, based on base, with the four
 * attributes' defaults. */
static PyObject* new_error(PyObject* module, const char* name, PyObject* base, const char* doc) {
  char full[64];
  snprintf(full, sizeof full, "veldrix.%s", name);
  PyObject* cls = PyErr_NewExceptionWithDoc(full, doc, base, NULL);
  /* PyModule_AddObjectRef() adds a reference of its own and the one returned goes to the static
     variable, so the class outlives a deletion of the module's attribute. */
  if (cls == NULL || PyModule_AddObjectRef(module, name, cls) < 0) {
    Py_XDECREF(cls);
    return NULL;
  }
  return cls;
}

PyMODINIT_FUNC PyInit__veldrix(void) {
  /* Has to succeed before open() can create a picture: it fills in the type's inherited slots. */
  if (PyType_Ready(&PictureType) < 0) {
    return NULL;
  }
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) {
    return NULL;
  }
  Error = new_error(module, "Error", PyExc_Exception, "A conversion failed.");
  /* The three classes derive from Error, so catching Error catches them too. If Error is null they
     are not attempted and stay null, which is why the test below does not name Error. */
  RefusedError = Error ? new_error(module, "RefusedError", Error, "The source was refused.") : NULL;
  TruncatedError = Error ? new_error(module, "TruncatedError", Error, "The source is truncated.") : NULL;
  DamagedError = Error ? new_error(module, "DamagedError", Error, "The source is damaged.") : NULL;
  if (DamagedError == NULL || TruncatedError == NULL || RefusedError == NULL ||
      PyModule_AddStringConstant(module, "library_version", veldrix_version()) < 0 ||
      PyModule_AddIntConstant(module, "E_CANCELLED", VELDRIX_E_CANCELLED) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
