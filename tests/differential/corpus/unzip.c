/* unzip.c - the DOS port of a small unzip: messages and options.
 * Messages in CP437 (the DOS code page) and UTF-8 (the new manual).
 */
#include "unzip.h"

#define BANNER  "UnZip 5.12 \x28c\x29 1994 \xe2\x80\x94 DOS port" // kept as written
#define DASH    â€”
#define EURO    "5 â‚¬"
#define QUOTED  â€œunzipâ€
#define UMLAUT  "Ãœ"
#define CP_UBER "\232ber"        /* octal escape */
#define CP_RAW  "šber die ZIP-Datei: caf‚ "  // raw CP437 bytes
#define CP_TEXT €Ž™Ÿ ž
#define MSG(n, t) { n, t }

struct message { int number; char *text; };

static struct message messages[] = {
    MSG(1, BANNER),
    MSG(2, EURO),
    MSG(3, UMLAUT),
    MSG(4, CP_UBER),
    MSG(5, CP_RAW),
};

char *dash = "DASH";   /* not expanded in a string */
int t1 = 1; DASH QUOTED CP_TEXT

#define ZIPNAME "C:\\TEMP\\X.ZIP"
#define EXTRACT_DIR C:\DOS\/* the target directory */
#define SLASH_DIR   C:\UTIL\// the other one
char *zip = ZIPNAME;
EXTRACT_DIR here SLASH_DIR
path C:\DOS\/* dir */ here

#define MAX(a, b) ((a) > (b) ? (a) : (b))
#define MIN(a, b) ((a) < (b) ? (a) : (b))
#define NEG -
#define DEC(x) x-
#define PTR_OF(s) s->
#define LSHIFT <
#define ASSIGN =

int main(int argc, char **argv)
{
    int n = MAX(argc, 1) - MIN(argc, 2);
    n = NEG-n;        // minus minus n
    n = DEC(n)-1;
    n = n-NEG 1;
    PTR_OF(argv[0])x = 0;
    n = n LSHIFT<2;
    n ASSIGN= 3;
    n = -NEG n;
    n = n+MAX(1, 2)+1;
    while (n-->0) /* a loop */
        n += n>>1;
    return n;
}
