// kv_script_log_word.h - the debug-log level word of the script filter:
// the complement of its module bit with a sub-level (always written).
#ifndef SCANNERS_SCRIPT_KV_SCRIPT_LOG_WORD_H
#define SCANNERS_SCRIPT_KV_SCRIPT_LOG_WORD_H

namespace kvscript {

constexpr int kModuleBit = 0x100;
constexpr int LogWord(int subLevel) { return ~kModuleBit - subLevel; }

}  // namespace kvscript

#endif  // SCANNERS_SCRIPT_KV_SCRIPT_LOG_WORD_H
