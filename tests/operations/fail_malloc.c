/* Replaces the C allocator of the test program by forwarding to glibc's own
 * entry points, which glibc provides for exactly this. operator new and
 * stdio allocate through these too. */
#include "fail_malloc.h"

#include <errno.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void __libc_free(void* block);

static _Thread_local int armed;
static _Thread_local long failAtAttempt;
static _Thread_local FailMallocTally tally;

void FailMallocArm(long failAt) {
  FailMallocTally fresh = {0, 0, 0};
  tally = fresh;
  failAtAttempt = failAt;
  armed = 1;
}

FailMallocTally FailMallocDisarm(void) {
  armed = 0;
  return tally;
}

static int FailsNow(void) {
  if (!armed) return 0;
  if (++tally.attempts != failAtAttempt) return 0;
  tally.failed = 1;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) {
  if (FailsNow()) return NULL;
  void* block = __libc_malloc(size);
  if (armed && block != NULL) ++tally.live;
  return block;
}

void* calloc(size_t count, size_t size) {
  if (FailsNow()) return NULL;
  void* block = __libc_calloc(count, size);
  if (armed && block != NULL) ++tally.live;
  return block;
}

void* realloc(void* block, size_t size) {
  if (FailsNow()) return NULL;
  void* moved = __libc_realloc(block, size);
  if (armed) {
    if (block == NULL && moved != NULL) ++tally.live;
    if (block != NULL && size == 0 && moved == NULL) --tally.live;
  }
  return moved;
}

void free(void* block) {
  if (armed && block != NULL) --tally.live;
  __libc_free(block);
}
