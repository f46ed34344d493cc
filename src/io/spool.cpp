#include "io/spool.h"

#include <cerrno>
#include <cstdint>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "io/windows_names.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "io/temporary_names.h"

namespace veldrix {

int open_spool(const std::string& folder, TemporaryFiles* temporaries) {
  const std::string place = folder.empty() ? std::string(".") : folder;
#if defined(_WIN32)
  (void)temporaries;  // the name goes with the file
  const std::string name = place + "\\" + spool_leaf();
  return open_named(name, _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_TEMPORARY,
                    _S_IREAD | _S_IWRITE);
#else
#if defined(O_TMPFILE)
  const int unnamed = open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return unnamed;
  }
#endif
  // Named for a moment: noted, so that a signal then removes it too.
  const TemporaryFile spool{AT_FDCWD, place + "/" + spool_leaf()};
  begin_temporary_step(temporaries);
  if (!note_temporary(temporaries, &spool)) {
    end_temporary_step(temporaries);
    errno = EMFILE;
    return -1;
  }
  const int descriptor = open(spool.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const int error = errno;
  if (descriptor >= 0) {
    (void)unlink(spool.name.c_str());
  }
  forget_temporary(temporaries, &spool);
  end_temporary_step(temporaries);
  errno = error;
  return descriptor;
#endif
}

bool write_spool(int spool, const void* bytes, std::size_t count, std::uint64_t offset) {
  const auto* at = static_cast<const char*>(bytes);
  while (count > 0) {
#if defined(_WIN32)
    if (_lseeki64(spool, static_cast<__int64>(offset), SEEK_SET) < 0) {
      return false;
    }
    const int chunk = count < (1u << 30) ? static_cast<int>(count) : 1 << 30;
    const int written = _write(spool, at, static_cast<unsigned>(chunk));
#else
    const ssize_t written = pwrite(spool, at, count, static_cast<off_t>(offset));
#endif
    if (written <= 0) {
      if (written == 0) {
        errno = ENOSPC;
      }
      return false;
    }
    at += written;
    count -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return true;
}

bool read_spool(int spool, void* bytes, std::size_t count, std::uint64_t offset) {
  auto* at = static_cast<char*>(bytes);
  while (count > 0) {
#if defined(_WIN32)
    if (_lseeki64(spool, static_cast<__int64>(offset), SEEK_SET) < 0) {
      return false;
    }
    const int chunk = count < (1u << 30) ? static_cast<int>(count) : 1 << 30;
    const int got = _read(spool, at, static_cast<unsigned>(chunk));
#else
    const ssize_t got = pread(spool, at, count, static_cast<off_t>(offset));
#endif
    if (got <= 0) {
      return false;
    }
    at += got;
    count -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

#if defined(__linux__)
namespace {

// Lets the blocks of a mapping that failed go, errno kept; the spool goes at
// its close in any case, so a failed truncation changes nothing.
void release_blocks(int spool) {
  const int error = errno;
  const int truncated = ftruncate(spool, 0);
  static_cast<void>(truncated);
  errno = error;
}

}  // namespace
#endif

unsigned char* map_spool(int spool, std::uint64_t size) {
#if defined(__linux__)
  if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX) ||
      size > static_cast<std::uint64_t>(SIZE_MAX)) {
    errno = EINVAL;
    return nullptr;
  }
  // Blocks allocated, not just a size: a write through a mapping that finds
  // no room is a signal (SIGBUS), not a failed call.
  if (fallocate(spool, 0, 0, static_cast<off_t>(size)) != 0) {
    release_blocks(spool);
    return nullptr;
  }
  void* const mapping =
      mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, spool, 0);
  if (mapping == MAP_FAILED) {
    release_blocks(spool);
    return nullptr;
  }
  return static_cast<unsigned char*>(mapping);
#else
  (void)spool;
  (void)size;
  errno = ENOSYS;
  return nullptr;
#endif
}

std::uint64_t drop_mapped_pages(unsigned char* mapping, std::uint64_t from, std::uint64_t to) {
#if defined(__linux__)
  const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
  const std::uint64_t end = page > 0 ? to / page * page : from;
  if (mapping != nullptr && end > from) {
    // The dirty pages stay in the page cache, to be written back; only this
    // process lets go of them.
    (void)madvise(mapping + from, static_cast<std::size_t>(end - from), MADV_DONTNEED);
    return end;
  }
#else
  (void)mapping;
  (void)to;
#endif
  return from;
}

void unmap_spool(unsigned char* mapping, std::uint64_t size) {
#if defined(__linux__)
  if (mapping != nullptr) {
    (void)munmap(mapping, static_cast<std::size_t>(size));
  }
#else
  (void)mapping;
  (void)size;
#endif
}

void close_spool(int spool) {
  if (spool >= 0) {
#if defined(_WIN32)
    (void)_close(spool);
#else
    (void)close(spool);
#endif
  }
}

}  // namespace veldrix
