/* version.h: the name and version of the product. */
#define PRODUCT "Tiny Edit"
#define VERSION "2.1"
