// Scanner buffers (see exp_scan_buffer.h). The state is global, as in a
// generated scanner; lb_core_ExpTree_new serialises parses with the host's
// write lock 5, so one buffer is current at a time.
#include "lumbrin/expr/exp_scan_buffer.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Keeps the text being scanned in buffer records and mirrors the current one in a single global
// state. Creating or scanning a buffer fills a record; switching saves the live position and count
// into the old record and loads them from the new one, and deleting detaches a current record
// before freeing it. The mirrored fields are valid only after a load, so code that changes the
// current record must load again.
struct ScannerState {
  LB_YY_BUFFER_STATE current = nullptr;
  char heldByte = 0;
  char* position = nullptr;
  size_t count = 0;
  char* text = nullptr;
  size_t length = 0;
  int startCondition = 1;
  bool initialised = false;
  int line = 1;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int debug = 0;
};

ScannerState g_scanner;

}  // namespace

// Prints and returns instead of ending the process, so callers must still clean up and return null
// themselves.
void yy_fatal_error(const char* message) { fprintf(stderr, "%s\n", message ? message : ""); }

void* lb_core_yyalloc(size_t size) { return malloc(size); }
void* lb_core_yyrealloc(void* p, size_t size) { return realloc(p, size); }
void lb_core_yyfree(void* p) { free(p); }

LB_YY_BUFFER_STATE lb_core_yy_current_buffer() { return g_scanner.current; }

void lb_core_yy_load_buffer_state() {
  LB_YY_BUFFER_STATE b = g_scanner.current;
  if (!b) return;
  g_scanner.count = b->count;
  g_scanner.position = b->position;
  g_scanner.text = b->position;
  g_scanner.in = b->input;
  // The byte at the position is remembered so that a later switch can write it back if it was
  // overwritten meanwhile.
  g_scanner.heldByte = b->position ? *b->position : 0;
}

void lb_core_yy_switch_to_buffer(LB_YY_BUFFER_STATE buffer) {
  if (g_scanner.current == buffer) return;
  if (g_scanner.current) {
    // The held byte goes back first, so the old buffer's text is whole when it becomes current
    // again.
    if (g_scanner.position) *g_scanner.position = g_scanner.heldByte;
    g_scanner.current->position = g_scanner.position;
    g_scanner.current->count = g_scanner.count;
  }
  g_scanner.current = buffer;
  lb_core_yy_load_buffer_state();
}

LB_YY_BUFFER_STATE lb_core_yy_scan_buffer(char* base, size_t size) {
  // The size includes the two zero end bytes: "ab" plus two zeros is passed as 4 and gives a count
  // of 2.
  if (!base || size < 2 || base[size - 2] != 0 || base[size - 1] != 0) return nullptr;
  LB_YY_BUFFER_STATE b = static_cast<LB_YY_BUFFER_STATE>(lb_core_yyalloc(sizeof(lb_yy_buffer_state)));
  if (!b) {
    yy_fatal_error("out of dynamic memory in yy_scan_buffer()");
    return nullptr;
  }
  b->input = nullptr;
  b->bytes = base;
  b->position = base;
  b->size = size - 2;
  b->count = size - 2;
  // The caller keeps the bytes; deleting this buffer frees only the record.
  b->ownsBytes = 0;
  b->interactive = 0;
  b->atLineStart = 1;
  b->fillFromStream = 0;
  b->status = LB_YY_BUFFER_NEW;
  lb_core_yy_switch_to_buffer(b);
  return b;
}

void lb_core_yy_flush_buffer(LB_YY_BUFFER_STATE b) {
  if (!b) return;
  b->count = 0;
  b->bytes[0] = 0;
  b->bytes[1] = 0;
  b->position = b->bytes;
  b->atLineStart = 1;
  b->status = LB_YY_BUFFER_NEW;
  // Without this reload the global state would keep the old position and count.
  if (b == g_scanner.current) lb_core_yy_load_buffer_state();
}

void lb_core_yy_init_buffer(LB_YY_BUFFER_STATE b, FILE* stream) {
  if (!b) return;
  int saved = errno;
  lb_core_yy_flush_buffer(b);
  b->input = stream;
  b->fillFromStream = 1;
  b->interactive = 0;
  errno = saved;
}

LB_YY_BUFFER_STATE lb_core_yy_create_buffer(FILE* stream, size_t size) {
  LB_YY_BUFFER_STATE b = static_cast<LB_YY_BUFFER_STATE>(lb_core_yyalloc(sizeof(lb_yy_buffer_state)));
  // Two extra bytes hold the end marker that the flush writes.
  char* bytes = b ? static_cast<char*>(lb_core_yyalloc(size + 2)) : nullptr;
  if (!b || !bytes) {
    lb_core_yyfree(b);
    yy_fatal_error("out of dynamic memory in yy_create_buffer()");
    return nullptr;
  }
  b->bytes = bytes;
  b->size = size;
  b->ownsBytes = 1;
  lb_core_yy_init_buffer(b, stream);
  return b;
}

void lb_core_yy_delete_buffer(LB_YY_BUFFER_STATE b) {
  if (!b) return;
  if (b == g_scanner.current) {
    // Cleared so that the next switch does not write the held byte and position into freed memory.
    g_scanner.current = nullptr;
    g_scanner.position = nullptr;
  }
  if (b->ownsBytes) lb_core_yyfree(b->bytes);
  lb_core_yyfree(b);
}

void lb_core_yyrestart(FILE* stream) {
  if (!g_scanner.current) {
    LB_YY_BUFFER_STATE b = lb_core_yy_create_buffer(g_scanner.in ? g_scanner.in : stdin, kLbYyBufferSize);
    if (!b) return;
    // Set directly, without a switch, because the initialisation and load below fill the state.
    g_scanner.current = b;
  }
  lb_core_yy_init_buffer(g_scanner.current, stream);
  // The flush inside the initialisation loads before the new stream is stored, so this second load
  // is what brings the stream into the state.
  lb_core_yy_load_buffer_state();
}

int lb_core_yylex_destroy() {
  // Only the current buffer is freed; others stay with whoever created them.
  lb_core_yy_delete_buffer(g_scanner.current);
  g_scanner = ScannerState();
  return 0;
}

int lb_core_yyget_lineno() { return g_scanner.line; }
FILE* lb_core_yyget_in() { return g_scanner.in ? g_scanner.in : stdin; }
FILE* lb_core_yyget_out() { return g_scanner.out ? g_scanner.out : stdout; }
size_t lb_core_yyget_leng() { return g_scanner.length; }
char* lb_core_yyget_text() { return g_scanner.text; }
int lb_core_yyget_debug() { return g_scanner.debug; }
void lb_core_yyset_lineno(int line) { g_scanner.line = line; }
void lb_core_yyset_in(FILE* stream) { g_scanner.in = stream; }
void lb_core_yyset_out(FILE* stream) { g_scanner.out = stream; }
void lb_core_yyset_debug(int flag) { g_scanner.debug = flag; }
void lb_core_yyset_token(char* text, size_t length) {
  g_scanner.text = text;
  g_scanner.length = length;
}
