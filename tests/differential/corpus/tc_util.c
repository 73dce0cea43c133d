/* tc_util.c - a Turbo C 2.0 utility: counts lines of text files.
   tcc -ms tc_util.c */
#include "tc_util.h"

#define BUFSIZE 4096
#define EOL '\n'
#define CTRL_Z 0x1A
#define IS_EOL(c) ((c) == EOL)
#define WORDS(n) ((n) / 2)
#define STR(x) #x
#define VERSION_TEXT(v) "tc_util version " STR(v)
#define CONCAT(a, b) a##b
#define SHOW(v) printf(#v " = %d\n", v)
#define LONG_MACRO(a, b, c) \
    do {                    \
        a = (b) + (c);      \
    } while (0)

static char buf[BUFSIZE];
static int line_count = 0; // lines seen so far
static int CONCAT(word, _count) = 0;

int count(FILE *fp)
{
    int c, n = 0;
    while ((c = getc(fp)) != EOF) {
        if (c == CTRL_Z) break;   // the DOS end of file
        if (IS_EOL(c)) n++;
    }
    LONG_MACRO(line_count, line_count, n);
    SHOW(line_count);
    return n;
}

char *version = VERSION_TEXT(2.01);
int words = WORDS(BUFSIZE);
#if BUFSIZE >= 4096 // a big buffer
int big = 1;
#else
int big = 0;
#endif
