/* globals.h: the kernel data, defined once in main.c */
#ifdef MAIN
#define GLOBAL
#define INIT(v) = v
#else
#define GLOBAL extern
#define INIT(v)
#endif

#define NFILES 20 /* default FILES= */
#define NBUFFERS 15
#define BUFFERSIZE 512

GLOBAL UWORD nfiles INIT(NFILES);
GLOBAL UWORD nbuffers INIT(NBUFFERS);
GLOBAL BOOL break_ena INIT(TRUE); // BREAK=ON
GLOBAL UBYTE FAR *dta;
#undef INIT