/* main.c: the start-up banner of Tiny Edit, a small DOS editor.
   marl preprocesses it for the DOS target (-ML: the large memory model),
   and the host C compiler compiles what marl writes:
       marl -ML --line-markers main.c main.dos.c && cc -o tinyedit main.dos.c
   Makefile and ../CMakeLists.txt do the same with dependency files. */
#include "console.h"
#include "model.h"
#include "version.h"

int main(void) {
    say(PRODUCT " " VERSION " for MS-DOS");
    say("memory model: " MODEL_NAME);
#ifdef LPTR
    say("data pointers: far");
#else
    say("data pointers: near");
#endif
    return 0;
}
