/* The write floor of the benchmark: what writing a finished output costs
 * this machine, with nothing made on the way.
 *
 *     write_floor FINISHED NEW [FINISHED NEW ...]
 *
 * For each pair, NEW is created (or emptied), sized first to FINISHED's
 * length with fallocate() and written in 1 MiB write() calls, as many as
 * veldrix makes for the same bytes. The bytes come from one 1 MiB buffer
 * holding FINISHED's first MiB (read before the first write), written over
 * and over: the file system's cost does not depend on the bytes, and
 * reading the rest of FINISHED would add a copy veldrix does not make. NEW
 * then holds FINISHED's length, not its bytes past the first MiB. Where the
 * file system cannot allocate, it just writes. Status 0, or 1 with a line
 * on standard error.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { block_size = 1 << 20 };

static int fail(const char* what, const char* name) {
  fprintf(stderr, "write_floor: %s %s: %s\n", what, name, strerror(errno));
  return 1;
}

/* The block: the first MiB of the finished file (less if it is shorter). */
static long read_block(const char* name, char* block, off_t* size) {
  int fd = open(name, O_RDONLY);
  struct stat facts;
  if (fd < 0 || fstat(fd, &facts) != 0) {
    return -1;
  }
  *size = facts.st_size;
  long filled = 0;
  while (filled < block_size && filled < facts.st_size) {
    ssize_t got = read(fd, block + filled, (size_t)(block_size - filled));
    if (got <= 0) {
      close(fd);
      return -1;
    }
    filled += got;
  }
  close(fd);
  return filled;
}

static int write_all(int fd, const char* block, size_t size) {
  while (size > 0) {
    ssize_t done = write(fd, block, size);
    if (done < 0 && errno == EINTR) {
      continue;
    }
    if (done <= 0) {
      return -1;
    }
    block += done;
    size -= (size_t)done;
  }
  return 0;
}

static int write_one(const char* finished, const char* name, char* block) {
  off_t size = 0;
  long filled = read_block(finished, block, &size);
  if (filled < 0) {
    return fail("cannot read", finished);
  }
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    return fail("cannot create", name);
  }
  if (size > 0 && fallocate(fd, 0, 0, size) != 0 && errno != EOPNOTSUPP && errno != ENOSPC) {
    close(fd);
    return fail("cannot allocate", name);
  }
  for (off_t left = size; left > 0;) {
    size_t part = left < filled ? (size_t)left : (size_t)filled;
    if (write_all(fd, block, part) != 0) {
      close(fd);
      return fail("cannot write", name);
    }
    left -= (off_t)part;
  }
  if (close(fd) != 0) {
    return fail("cannot close", name);
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 != 1) {
    fprintf(stderr, "usage: write_floor FINISHED NEW [FINISHED NEW ...]\n");
    return 1;
  }
  char* block = malloc(block_size);
  if (block == NULL) {
    fprintf(stderr, "write_floor: Not enough memory.\n");
    return 1;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (write_one(argv[i], argv[i + 1], block) != 0) {
      free(block);
      return 1;
    }
  }
  free(block);
  return 0;
}
