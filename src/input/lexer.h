// Character classes, the token scanners that sit on the reader, the shared
// buffers (token_buffer, work_buffer) and the memory services that never
// return failure.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marl {

constexpr unsigned char CLASS_OTHER = 0;
constexpr unsigned char CLASS_DIGIT = 1;
constexpr unsigned char CLASS_LETTER = 2;
constexpr unsigned char CLASS_QUOTE = 0x41;
constexpr unsigned char CLASS_DOT = 0x42;
constexpr unsigned char CLASS_SPACE = 0x43;
constexpr unsigned char CLASS_BACKSLASH = 0x44;
constexpr unsigned char CLASS_END = 0x45;

extern const unsigned char CharClass[256];

inline unsigned char char_class(int c) { return CharClass[c & 0xFF]; }
inline bool is_letter(int c) { return CharClass[c & 0xFF] == CLASS_LETTER; }

using CharSink = void (*)(int c);

constexpr int SIZE_TOKEN_INITIAL = 50;
constexpr std::size_t SIZE_WORK_BUFFER = 4096;

extern char* token_buffer;
extern std::size_t token_cap;   // characters; the buffer has token_cap + 1 bytes

extern char work_buffer[SIZE_WORK_BUFFER];
extern char* work_ptr;

void create_token_buffer();
// Makes room for index i in token_buffer (doubling token_cap as needed).
void grow_token_buffer(std::size_t index);

int skip_space();
int skip_line();
void scan_identifier(int c);
// scan_identifier's scan without the mark test: returns the name's length and
// sets *sum to the sum of its byte values (the symbol table's hash).
std::size_t scan_identifier_summed(int c, unsigned* sum);
void scan_string(int delim, CharSink sink);
void scan_number(int c, CharSink sink);
// scan_number of a decimal number whose digits, up to c, the character
// after them, have been given to the sink.
void scan_number_after_digits(int c, CharSink sink);
void work_put(int c);

void* mem_alloc(std::size_t size);
void* mem_grow(void* block, std::size_t size);
char* save_string(const char* text);

void reset_lexer();

}  // namespace marl
