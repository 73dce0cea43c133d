/* buffers.h: written on DOS, CR-LF line ends */
#ifndef BUFFERS_H
#define BUFFERS_H
#define BFR_DIRTY 0x40 // written since read
#define BFR_VALID 0x20
#define BFR_FAT   0x08
int flush_buffers(int drive);
#endif // BUFFERS_H