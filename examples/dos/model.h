/* model.h: the name of the memory model marl was told to build for. */
#if defined(M_I86LM)
#define MODEL_NAME "large"
#elif defined(M_I86CM)
#define MODEL_NAME "compact"
#elif defined(M_I86MM)
#define MODEL_NAME "medium"
#else
#define MODEL_NAME "small"
#endif
