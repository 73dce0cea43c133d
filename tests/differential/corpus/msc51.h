/* msc51.h - from the compiler's dos.h, cut down */
#ifndef MSC51_H
#define MSC51_H
struct WORDREGS { unsigned int ax, bx, cx, dx, si, di, cflag; };
union REGS { struct WORDREGS x; };
int intdos(union REGS *, union REGS *);
#endif // MSC51_H