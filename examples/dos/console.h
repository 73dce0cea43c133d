/* console.h: writing a line to the screen. marl reads the program's own
   headers, not the host's, so the one C library function the banner calls
   is declared here. */
int puts(const char* line);
#define say(line) puts(line)
