/* on_purpose.c - where marl differs from a C99 preprocessor on purpose. */

/* The apostrophe is a letter, so prose never opens a character constant. */
#define fine FINE
It's fine to read.

/* #if arithmetic is 16-bit: 40000 is negative there. */
#if 40000 > 0
int wide = 1;
#else
int narrow = 1;
#endif

/* Arguments are not expanded before substitution: the sides of ## are
   rescanned one by one. */
#define y 2
#define cat(a, b) a##b
int cat(x, y);

/* __DATE__ and __TIME__ are plain text, not string literals. */
char *built = __DATE__;
char *at = __TIME__;

/* The predefined names of the target are all there. */
#if defined(MSDOS) && defined(M_I86SM) && __QMV__ == 0x210
int target = MSDOS + I8086 + CL + ASCII + SPTR;
#endif
