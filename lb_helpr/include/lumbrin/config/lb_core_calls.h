// lb_core_calls.h - the keyword engine calls the configuration layer makes.
//
// Declarations only: the keyword expression engine implements them. The
// configuration layer composes filter structures, then asks the engine to
// attach expression trees and to report which message parts a filter needs.
#ifndef LUMBRIN_CONFIG_LB_CORE_CALLS_H
#define LUMBRIN_CONFIG_LB_CORE_CALLS_H

#include <cstdint>

struct tagLbSContentFilter;
struct tagLbSAttachFilter;
struct tagLbSStandardFilter;
struct tagLbSSizeFilter;
struct tagLbSFilterOption;
struct LbScanOption;  // the compiled scan option, owned by the keyword engine

// Build the expression trees of a filter into its pExpTrees slot; 0 or -1
// (nothing stored on failure).
int lb_core_composeContentFilterData(tagLbSContentFilter* filter);
int lb_core_composeAttachFilterData(tagLbSAttachFilter* filter);
int lb_core_composeStandardFilterData(tagLbSStandardFilter* filter);
int lb_core_composeSizeFilterData(tagLbSSizeFilter* filter);

// Release the trees held in pExpTrees and empty the slot; null is accepted.
void lb_core_freeContentFilterData(tagLbSContentFilter* filter);
void lb_core_freeAttachFilterData(tagLbSAttachFilter* filter);
void lb_core_freeStandardFilterData(tagLbSStandardFilter* filter);
void lb_core_freeSizeFilterData();

// Which parts of a message a filter reads; false for a null filter, a wrong
// kind or a null output.
bool lb_core_ContentFilter_getScanFlag(tagLbSContentFilter* filter, uint32_t* scanFlags, uint8_t* needAttachment,
                                       uint64_t* maxAttachSize, uint8_t* needAttachContent);
bool lb_core_AttachFilter_getScanFlag(tagLbSAttachFilter* filter, uint32_t* scanFlags, uint8_t* needAttachment,
                                      uint64_t* maxAttachSize, uint8_t* needAttachContent);
bool lb_core_StandardFilter_getScanFlag(tagLbSStandardFilter* filter, uint32_t* scanFlags, uint8_t* needAttachment,
                                        uint64_t* maxAttachSize, uint8_t* needAttachContent);
bool lb_core_SizeFilter_getScanFlag(tagLbSSizeFilter* filter, uint32_t* scanFlags, uint8_t* needAttachment,
                                    uint64_t* maxAttachSize, uint8_t* needAttachContent);

// A new empty compiled option: the zero-filled record with its two empty
// override maps, the shape lb_core_ScanOption_Init creates when given none.
// Null when memory runs out.
LbScanOption* lb_core_ScanOption_new();
// Compiles the filter options into *compiled (creating it when null); on
// failure releases it and sets *compiled to null. A null option array is
// refused unless count is 0 and allowEmpty is true.
void lb_core_ScanOption_Init(tagLbSFilterOption** options, int count, char** separatorTable, unsigned tableSize,
                             LbScanOption** compiled, bool allowEmpty);
// Releases a compiled option and everything it owns; null does nothing.
void lb_core_ScanOption_delete(LbScanOption* compiled);

#endif
