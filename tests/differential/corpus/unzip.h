/* unzip.h */
#ifndef UNZIP_H
#define UNZIP_H
#define VERSION "5.12"
#define OS_NAME "MS-DOS"
// Eight name characters, the dot and three extension characters make 12.
#define NAME_MAX 12 /* 8.3 */
extern int quiet; // -q
#endif
