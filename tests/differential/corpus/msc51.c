/* msc51.c - a Microsoft C 5.1 system module: far heap and DOS calls.
   cl /AL /Ox /c msc51.c */
#include "msc51.h"

#pragma pack(1)
#pragma check_stack(off)

#if defined MSDOS && !defined OS2  // real mode only
#  define FARHEAP 1
#  if defined(M_I86LM) || defined(M_I86CM)
#    define DATA_FAR 1
#  else
#    define DATA_FAR 0
#  endif
#elif defined OS2
#  define FARHEAP 0
#endif

#define INT21 0x21
#define DOS_CALL(fn, r) (r).h.ah = (fn), intdos(&(r), &(r))
#define PARAS(bytes) (((bytes) + 15) >> 4)
#define SEG_LIMIT 0xFFFF

struct DOSREGS { struct { unsigned char al, ah; } h; };

unsigned far_alloc(unsigned bytes)
{
    union REGS r;
    unsigned paras = PARAS(bytes);
#if FARHEAP
    r.x.bx = paras;            // in paragraphs
    DOS_CALL(0x48, r);
    return r.x.cflag ? 0 : r.x.ax;
#else
    return 0;
#endif
}

#line 100 "heap.c"
int heap_ok = DATA_FAR == 0 && SEG_LIMIT > 0;
#undef SEG_LIMIT
#ifndef SEG_LIMIT
int limit_gone = 1;
#endif
