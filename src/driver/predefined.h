// The predefined names: the target names, the memory-model names of -M, the
// compiler identification, __LINE__ and __FILE__ with their special handlers,
// __STDC__ with -A, and the date and time of the run. -N leaves out the target
// names; -N -N leaves out everything.
#pragma once

namespace marl {

void predefine_names();
void apply_model_option(int letter);
void line_macro_handler(const char* body);
void file_macro_handler(const char* body);

void reset_predefined();

}  // namespace marl
