/****************************************************************/
/*  portab.h - portability definitions for the DOS kernel       */
/*  (c) 1995 the kernel project; Borland C++ 3.1 and MSC 5.1    */
/****************************************************************/

#ifndef PORTAB_H
#define PORTAB_H

#ifdef MSDOS
#define I86                     // an Intel 8086 family target
#define FAR far                 // far pointers are real here
#define NEAR near
#else
#define FAR
#define NEAR
#endif

typedef unsigned char UBYTE;    // 8 bits
typedef unsigned short UWORD;   // 16 bits
typedef unsigned long ULONG;    // 32 bits
typedef short COUNT;
typedef int BOOL;

#define TRUE 1
#define FALSE 0
#define NULL ((void *)0)

#define MK_FP(seg, ofs) ((void FAR *)(((ULONG)(seg) << 16) | (UWORD)(ofs)))
#define FP_SEG(fp) ((UWORD)((ULONG)(void FAR *)(fp) >> 16))
#define FP_OFF(fp) ((UWORD)(fp))

#define LOBYTE(w) ((UBYTE)(w))
#define HIBYTE(w) ((UBYTE)((UWORD)(w) >> 8))
#define MAKEWORD(lo, hi) ((UWORD)(((UBYTE)(lo)) | ((UWORD)((UBYTE)(hi))) << 8))

#endif // PORTAB_H
