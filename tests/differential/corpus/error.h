/* error.h - DOS error codes, returned negated by the kernel */

#ifndef ERROR_H
#define ERROR_H

#define SUCCESS         0
#define DE_INVLDFUNC    -1      // invalid function number
#define DE_FILENOTFND   -2      // file not found
#define DE_PATHNOTFND   -3      // path not found
#define DE_TOOMANY      -4      // too many open files
#define DE_ACCESS       -5      // access denied
#define DE_INVLDHNDL    -6      // invalid handle
#define DE_NOMEM        -8      // insufficient memory
#define DE_INVLDDRV     -15     /* invalid drive */
#define DE_DEVICE       -65

#define failure(e) ((e) < 0)

#endif // ERROR_H