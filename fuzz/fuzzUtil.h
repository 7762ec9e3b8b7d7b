/*
 * fuzzUtil.h --
 *
 *    Helpers of the fuzz targets: the input as a file without touching the
 *    disk, and a check that ends the run with a message libFuzzer records.
 */

#ifndef FUZZ_UTIL_H
#define FUZZ_UTIL_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

/* The input as a file in memory; Path() names it while the object lives. */
class FuzzMemFile {
public:
   FuzzMemFile(const uint8_t *data, size_t size)
   {
      fd = memfd_create("fuzz-input", 0);
      if (fd < 0) {
         abort();
      }
      size_t done = 0;
      while (done < size) {
         ssize_t n = write(fd, data + done, size - done);
         if (n <= 0) {
            abort();
         }
         done += (size_t)n;
      }
      path = "/proc/self/fd/" + std::to_string(fd);
   }
   ~FuzzMemFile() { close(fd); }
   FuzzMemFile(const FuzzMemFile &) = delete;
   FuzzMemFile &operator=(const FuzzMemFile &) = delete;

   const char *Path() const { return path.c_str(); }

private:
   int fd;
   std::string path;
};

/*
 * The input, padded with zeros to at least min bytes: a short input runs as
 * if its missing bytes were zero instead of being skipped.
 */
class FuzzPadded {
public:
   FuzzPadded(const uint8_t *data, size_t size, size_t min) : p(data), n(size)
   {
      if (size < min) {
         copy.assign(data, data + size);
         copy.resize(min, 0);
         p = copy.data();
         n = min;
      }
   }
   FuzzPadded(const FuzzPadded &) = delete;
   FuzzPadded &operator=(const FuzzPadded &) = delete;

   const uint8_t *Data() const { return p; }
   size_t Size() const { return n; }

private:
   const uint8_t *p;
   size_t n;
   std::vector<uint8_t> copy;
};

/* Reads the input front to back; short input reads as zeros. */
struct FuzzByteReader {
   const uint8_t *p;
   size_t n;

   uint32_t Byte()
   {
      if (n == 0) {
         return 0;
      }
      n--;
      return *p++;
   }
};

/* A property the target checks: a failure is a finding. */
#define FUZZ_CHECK(cond)                                                   \
   do {                                                                    \
      if (!(cond)) {                                                       \
         fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
         abort();                                                          \
      }                                                                    \
   } while (0)

#endif /* FUZZ_UTIL_H */
