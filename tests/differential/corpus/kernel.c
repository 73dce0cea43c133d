/*
 * kernel.c - the dispatcher and the buffer cache of a small DOS kernel.
 * Built with Borland C++ 3.1: bcc -ms -c kernel.c
 */
#define MAIN
#include "portab.h"
#include "error.h"   // the DE_ codes
#include "globals.h" /* the kernel's data */
#include "buffers.h"

#define BIGBUF              // one big buffer per drive
#define MAXDRIVE 26
#define CDS_SIZE(n) ((n) * sizeof(struct cds))

// Returned to the caller in AX.
static COUNT last_error = SUCCESS;

struct buffer {
    struct buffer FAR *b_next;  // the next buffer in LRU order
    struct buffer FAR *b_prev;
    UBYTE b_unit;               /* the drive */
    UBYTE b_flag;
    ULONG b_blkno;
    UBYTE b_buffer[BUFFERSIZE];
};

#define b_prev(bp) ((bp)->b_prev)

struct buffer FAR *firstbuf, FAR *lastbuf;

/* Unlink a buffer from the list; the list is never empty here. */
void unlink_buf(struct buffer FAR *bp)
{
    struct buffer FAR *prev = bp->b_prev;
    if (prev != NULL)
        prev->b_next = bp->b_next;
    else
        firstbuf = bp->b_next;   // it was the first one
    lastbuf = *b_prev
#ifdef BIGBUF
        ;
#else
        + 1;
#endif
}

COUNT dos_open(char FAR *path, UWORD mode)
{
    COUNT rc;

    if (path == NULL) return -DE_INVLDFUNC;   // glued before
    if (mode > 2)
        return DE_ACCESS;
    rc = find_file(path);
    if (rc == -DE_FILENOTFND || rc == -DE_PATHNOTFND) // both are "not found"
        return rc;
    if (rc-DE_TOOMANY > 0) rc--;
    last_error = rc<0 ? -rc : SUCCESS;
    return failure(rc) ? rc : SUCCESS;
}

static char *drive_names = "C:\\DOS\\";  /* the default path */
static char *slashes = "//not a comment";

int dispatch(UWORD ax)
{
    switch (HIBYTE(ax)) {
        case 0x3d:   // open
            return dos_open(dta, LOBYTE(ax));
        case 0x3e:   /* close */
            return SUCCESS;
        default:
            return -DE_INVLDFUNC;
    }
}

#if NBUFFERS > 10 && defined(BIGBUF) // more than ten buffers
UBYTE cache[NBUFFERS][BUFFERSIZE];
#elif NBUFFERS > 0
UBYTE cache[10][BUFFERSIZE];
#endif /* NBUFFERS */

void FAR *fp = MK_FP(0x40, 0x6c);  // the BIOS tick count
UWORD seg = FP_SEG(fp), off = FP_OFF(fp);
UWORD w = MAKEWORD(0x34, 0x12);
