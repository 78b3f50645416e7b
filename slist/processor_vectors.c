/* Which vector instructions this processor, and the system under it, let a
   program use, as the C library found when the process started: it asks
   the processor once, for its own string routines, and keeps the answer.
   In C, as the C library's header is written. */
#include "slist/processor_vectors.h"

#if defined(__x86_64__) && __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>

int slist_detail_has_32_byte_vectors(void) { return CPU_FEATURE_ACTIVE(AVX2) ? 1 : 0; }
#else
int slist_detail_has_32_byte_vectors(void) { return 0; }
#endif
