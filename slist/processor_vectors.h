/* Asking the processor which vectors a program may use: from C and C++. */
#ifndef SLIST_PROCESSOR_VECTORS_H_
#define SLIST_PROCESSOR_VECTORS_H_

#ifdef __cplusplus
extern "C" {
#endif

/* 1 where the sweeps over the table may use 32-byte vectors (AVX2 on
   x86-64), else 0. Not part of the library's interface: hidden from its
   users as all its inner parts are. */
int slist_detail_has_32_byte_vectors(void);

#ifdef __cplusplus
}
#endif

#endif /* SLIST_PROCESSOR_VECTORS_H_ */
