// CustomizedRuleLog.h - the debug-log level word of the customized rules and
// their scanner (module bit 0x2000 in the level word's negative form).
#ifndef SCANNERS_CUSTOM_CUSTOMIZEDRULELOG_H
#define SCANNERS_CUSTOM_CUSTOMIZEDRULELOG_H

constexpr int kCustomizedRuleLogLevel = -8193;

#endif  // SCANNERS_CUSTOM_CUSTOMIZEDRULELOG_H
