// Input buffers of the keyword expression scanner, with the buffer
// operations of a generated scanner. The tree installs its own memory
// buffer (the expression copy with its two zero end markers) around every
// parse; the stream path is kept for completeness. Allocation failures are
// reported to standard error and give a null buffer: they never end the
// process.
#ifndef LUMBRIN_EXPR_EXP_SCAN_BUFFER_H
#define LUMBRIN_EXPR_EXP_SCAN_BUFFER_H

#include <cstddef>
#include <cstdio>

enum LbYyBufferStatus { LB_YY_BUFFER_NEW = 0, LB_YY_BUFFER_NORMAL = 1, LB_YY_BUFFER_EOF_PENDING = 2 };

struct lb_yy_buffer_state {
  FILE* input;
  char* bytes;  // size + 2 bytes; the last two are zero
  char* position;
  size_t size;   // without the two end markers
  size_t count;  // bytes of input in the buffer
  int ownsBytes;
  int interactive;
  int atLineStart;
  int fillFromStream;
  int status;  // LbYyBufferStatus
};
typedef lb_yy_buffer_state* LB_YY_BUFFER_STATE;

const size_t kLbYyBufferSize = 16384;

LB_YY_BUFFER_STATE lb_core_yy_scan_buffer(char* base, size_t size);
LB_YY_BUFFER_STATE lb_core_yy_create_buffer(FILE* stream, size_t size);
void lb_core_yy_init_buffer(LB_YY_BUFFER_STATE buffer, FILE* stream);
void lb_core_yy_flush_buffer(LB_YY_BUFFER_STATE buffer);
void lb_core_yy_switch_to_buffer(LB_YY_BUFFER_STATE buffer);
void lb_core_yy_load_buffer_state();
void lb_core_yy_delete_buffer(LB_YY_BUFFER_STATE buffer);
void lb_core_yyrestart(FILE* stream);
int lb_core_yylex_destroy();
LB_YY_BUFFER_STATE lb_core_yy_current_buffer();

int lb_core_yyget_lineno();
FILE* lb_core_yyget_in();
FILE* lb_core_yyget_out();
size_t lb_core_yyget_leng();
char* lb_core_yyget_text();
int lb_core_yyget_debug();
void lb_core_yyset_lineno(int line);
void lb_core_yyset_in(FILE* stream);
void lb_core_yyset_out(FILE* stream);
void lb_core_yyset_debug(int flag);
// The scanner's current token (set by the scanner for every keyword).
void lb_core_yyset_token(char* text, size_t length);

void* lb_core_yyalloc(size_t size);
void* lb_core_yyrealloc(void* p, size_t size);
void lb_core_yyfree(void* p);
// Writes the message and a line feed to standard error; the caller fails.
void yy_fatal_error(const char* message);

#endif
