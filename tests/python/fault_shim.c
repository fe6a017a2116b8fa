/* Faults of the host for the tests of the module and the programs, loaded
 * with LD_PRELOAD into either: opening a chosen file fails with a chosen
 * error number, its reads fail once a chosen number of its bytes has been
 * read, each of its reads takes a while, each waits as a read of an idle
 * pipe waits (a signal cuts the wait short with EINTR, and the read begun
 * again waits anew), or it looks like a stream (a FIFO without a size) to
 * fstat.
 *
 *   DBT_FAULTS="open ERRNO NAME|read ERRNO OFFSET NAME|slow MS NAME|hang MS NAME|stream NAME|..."
 *
 * NAME is the last part of the name the file is opened by; OFFSET counts the
 * bytes read through that descriptor before the failing read. Every other
 * file is left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { max_faults = 64, max_descriptors = 1024, max_name = 256 };
enum kind { fail_open, fail_read, slow_read, hang_read, look_like_stream };

struct fault {
  enum kind kind;
  int error;
  long long offset;
  char name[max_name];
};

static struct fault faults[max_faults];
static int fault_count = -1;
/* The faults of each open descriptor (a bit per fault), and its bytes read. */
static unsigned long long descriptor_faults[max_descriptors];
static long long descriptor_read[max_descriptors];

static void parse(void) {
  fault_count = 0;
  const char* text = getenv("DBT_FAULTS");
  while (text != NULL && *text != '\0' && fault_count < max_faults) {
    const char* end = strchr(text, '|');
    size_t length = end != NULL ? (size_t)(end - text) : strlen(text);
    char entry[max_name + 64];
    if (length >= sizeof entry) length = sizeof entry - 1;
    memcpy(entry, text, length);
    entry[length] = '\0';
    struct fault* fault = &faults[fault_count];
    char kind[16];
    int used = 0;
    if (sscanf(entry, "%15s %n", kind, &used) == 1) {
      const char* rest = entry + used;
      if (strcmp(kind, "open") == 0 && sscanf(rest, "%d %255s", &fault->error, fault->name) == 2) {
        fault->kind = fail_open;
        ++fault_count;
      } else if (strcmp(kind, "read") == 0 &&
                 sscanf(rest, "%d %lld %255s", &fault->error, &fault->offset, fault->name) == 3) {
        fault->kind = fail_read;
        ++fault_count;
      } else if (strcmp(kind, "slow") == 0 &&
                 sscanf(rest, "%lld %255s", &fault->offset, fault->name) == 2) {
        fault->kind = slow_read;
        ++fault_count;
      } else if (strcmp(kind, "hang") == 0 &&
                 sscanf(rest, "%lld %255s", &fault->offset, fault->name) == 2) {
        fault->kind = hang_read;
        ++fault_count;
      } else if (strcmp(kind, "stream") == 0 && sscanf(rest, "%255s", fault->name) == 1) {
        fault->kind = look_like_stream;
        ++fault_count;
      }
    }
    text = end != NULL ? end + 1 : NULL;
  }
}

static const char* last_part(const char* name) {
  const char* slash = strrchr(name, '/');
  return slash != NULL ? slash + 1 : name;
}

/* The faults that name `name`, as bits; an open that should fail gives its
 * error number in *open_error. */
static unsigned long long faults_of(const char* name, int* open_error) {
  if (fault_count < 0) parse();
  unsigned long long found = 0;
  *open_error = 0;
  const char* part = last_part(name);
  for (int i = 0; i < fault_count; ++i) {
    if (strcmp(faults[i].name, part) != 0) continue;
    if (faults[i].kind == fail_open) {
      *open_error = faults[i].error;
    } else {
      found |= 1ULL << i;
    }
  }
  return found;
}

static int opened(int descriptor, unsigned long long found) {
  if (descriptor >= 0 && descriptor < max_descriptors) {
    descriptor_faults[descriptor] = found;
    descriptor_read[descriptor] = 0;
  }
  return descriptor;
}

static unsigned long long faults_on(int descriptor) {
  return descriptor >= 0 && descriptor < max_descriptors ? descriptor_faults[descriptor] : 0;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

// The body of an open call: the mode (passed only with O_CREAT or
// O_TMPFILE), the open's own fault, and the faults of the descriptor opened.
#define OPEN_CALL(function, call_next)                     \
  mode_t mode = 0;                                         \
  if (flags & (O_CREAT | O_TMPFILE)) {                     \
    va_list arguments;                                     \
    va_start(arguments, flags);                            \
    mode = va_arg(arguments, mode_t);                      \
    va_end(arguments);                                     \
  }                                                        \
  int open_error;                                          \
  unsigned long long found = faults_of(name, &open_error); \
  if (open_error != 0) {                                   \
    errno = open_error;                                    \
    return -1;                                             \
  }                                                        \
  static __typeof__(&function) next;                       \
  if (next == NULL) next = NEXT(function);                 \
  return opened(call_next, found)

int open(const char* name, int flags, ...) {
  OPEN_CALL(open, next(name, flags, mode));
}
int open64(const char* name, int flags, ...) {
  OPEN_CALL(open64, next(name, flags, mode));
}
int openat(int directory, const char* name, int flags, ...) {
  OPEN_CALL(openat, next(directory, name, flags, mode));
}
int openat64(int directory, const char* name, int flags, ...) {
  OPEN_CALL(openat64, next(directory, name, flags, mode));
}

ssize_t read(int descriptor, void* buffer, size_t count) {
  static __typeof__(&read) next;
  if (next == NULL) next = NEXT(read);
  unsigned long long found = faults_on(descriptor);
  for (int i = 0; found != 0 && i < fault_count; ++i) {
    if (!(found & (1ULL << i))) continue;
    if (faults[i].kind == fail_read && descriptor_read[descriptor] >= faults[i].offset) {
      errno = faults[i].error;
      return -1;
    }
    if (faults[i].kind == slow_read || faults[i].kind == hang_read) {
      struct timespec pause = {faults[i].offset / 1000, faults[i].offset % 1000 * 1000000};
      if (nanosleep(&pause, NULL) != 0 && faults[i].kind == hang_read) {
        errno = EINTR;
        return -1;
      }
    }
  }
  ssize_t got = next(descriptor, buffer, count);
  if (got > 0 && found != 0) descriptor_read[descriptor] += got;
  return got;
}

int close(int descriptor) {
  static __typeof__(&close) next;
  if (next == NULL) next = NEXT(close);
  opened(descriptor, 0);
  return next(descriptor);
}

static void as_stream(int descriptor, struct stat* status) {
  unsigned long long found = faults_on(descriptor);
  for (int i = 0; found != 0 && i < fault_count; ++i) {
    if ((found & (1ULL << i)) && faults[i].kind == look_like_stream) {
      status->st_mode = (status->st_mode & ~S_IFMT) | S_IFIFO;
      status->st_size = 0;
    }
  }
}

int fstat(int descriptor, struct stat* status) {
  static __typeof__(&fstat) next;
  if (next == NULL) next = NEXT(fstat);
  int result = next(descriptor, status);
  if (result == 0) as_stream(descriptor, status);
  return result;
}

int fstat64(int descriptor, struct stat64* status) {
  static __typeof__(&fstat64) next;
  if (next == NULL) next = NEXT(fstat64);
  int result = next(descriptor, status);
  if (result == 0) as_stream(descriptor, (struct stat*)status);
  return result;
}
