/* tc_util.h */
#ifndef TC_UTIL_H
#define TC_UTIL_H
/* The guard keeps this typedef to one definition per translation unit. */
typedef struct { int level; char *buffer; } FILE;
#define EOF (-1)
#define getc(f) fgetc(f)
int fgetc(FILE *f);
int printf(const char *format, ...);
#endif /* TC_UTIL_H */
