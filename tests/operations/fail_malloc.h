/* Fails the i-th allocation made on the calling thread, in the manner of
 * nghttp2's failmalloc test, and keeps a tally to find leaks. The other
 * threads (the scripted peer's) are never affected. */
#ifndef TARSEL_TESTS_OPERATIONS_FAIL_MALLOC_H
#define TARSEL_TESTS_OPERATIONS_FAIL_MALLOC_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  long attempts; /* allocations asked for while armed */
  long live;     /* allocations made minus blocks freed while armed */
  int failed;    /* the planned failure happened */
} FailMallocTally;

/* From now on the calling thread's failAt-th allocation (counting from 1)
 * returns NULL with ENOMEM; 0 fails none. */
void FailMallocArm(long failAt);
FailMallocTally FailMallocDisarm(void);

#ifdef __cplusplus
}
#endif

#endif
