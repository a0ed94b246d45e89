// filter_struct.h - compose, release and clear the filter structures.
//
// Every compose returns a new malloc'd structure or null and leaves nothing
// allocated on failure; content, attachment, standard and size structures get
// their expression trees from the keyword engine as the last step. Each
// release returns 1 for null, 0 (touching nothing) for a structure of another
// kind, else frees everything and returns 1.
#ifndef LUMBRIN_CONFIG_FILTER_STRUCT_H
#define LUMBRIN_CONFIG_FILTER_STRUCT_H

#include <cstdint>

#include "lumbrin/config/filter_types.h"

// strSignature is a text the record owns and frees, so a composed structure needs its own copy
// rather than this pointer.
extern const char* const lb_fs_szSignature;  // "Lmbr"

// An overload in native_setting.h builds the same structure from a folder. The engine reads the
// fields directly, so they must be filled before it builds the trees.
tagLbSContentFilter* lb_fs_ComposeContentFilterStruc(const tagLbUuidStruc& uuid, uint32_t headerFlags,
                                                     const char* fieldNames, uint32_t attachFlags,
                                                     const char* separators, const tagLbExpVecParm* exps,
                                                     uint32_t nearness, uint32_t occurrence, uint32_t searchThreshold,
                                                     int8_t strip);
// ids holds idCount 32-bit values, the element type of tagLbSVecInt.
tagLbSAttachFilter* lb_fs_ComposeAttachFilterStruc(const tagLbUuidStruc& uuid, uint16_t detectOptions, uint16_t apply,
                                                   const int32_t* ids, int32_t idCount, int8_t contentTypeFlag,
                                                   const char* expressions, int8_t strip);
// Produces the same structure and kind as the id form, so lb_fs_FreeAttachFilterStruc releases
// either.
tagLbSAttachFilter* lb_fs_ComposeAttachFilterStruc_ByFileExt(const tagLbUuidStruc& uuid, uint16_t detectOptions,
                                                             uint16_t apply1, const char* list1, uint16_t apply2,
                                                             const char* list2, int8_t contentTypeFlag,
                                                             const char* expressions, int8_t strip);
// The three expression groups have a tagLbSLexAnalysis each, but the whole filter has a single
// pExpTrees slot.
tagLbSStandardFilter* lb_fs_ComposeStandardFilterStruc(const tagLbUuidStruc& uuid, uint16_t thresholdEnable,
                                                       uint16_t compare, uint32_t threshold, int8_t subjectCase,
                                                       const char* subjectExps, int8_t subjectEnable, int8_t bodyCase,
                                                       const char* bodyExps, int8_t bodyEnable, int8_t attachCase,
                                                       const char* attachExps, int8_t attachEnable);
// Expects the 42-letter bitmap, not the readable restriction text; lb_fs_TimeRestrictionToLetters
// makes the one from the other.
tagLbSSizeFilter* lb_fs_ComposeSizeFilterStruc(const tagLbUuidStruc& uuid, uint16_t sizeOption, const char* timeLetters,
                                               uint16_t compare, uint32_t threshold, int8_t strip);
// The structure has no pExpTrees slot of its own; its sub-filters are complete options, each in
// its own block.
tagLbSSpamFilter* lb_fs_ComposeSpamFilterStruc(const tagLbUuidStruc& uuid, int32_t dbOption, const char* importPath);
// The id arrays are new[] blocks inside a malloc'd structure, so the two ways of releasing must
// not be mixed.
tagLbSDLPFilter* lb_fs_ComposeDLPFilterStruc(const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                                             uint32_t attachFlags, const int64_t* templateIds, int64_t templateCount,
                                             const int64_t* entityIds, const int64_t* entityMinCounts,
                                             int64_t entityCount, int32_t flag);
// Keeps the ids as text, so there is no count to hold in step with them.
tagLbSDLPFilter2* lb_fs_ComposeDLPFilterStruc2(const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                                               uint32_t attachFlags, const char* idText, int32_t flag);
// Kind 11 is what marks the result as the third form, since its C++ type equals that of the
// second.
tagLbSDLPFilter3* lb_fs_ComposeDLPFilterStruc3(const tagLbUuidStruc& uuid, uint32_t headerFlags, const char* fieldNames,
                                               uint32_t attachFlags, const char* idText, int32_t flag);

// A result of 0 means the structure is still allocated and still the caller's; 1 covers both null
// and a completed release.
int lb_fs_FreeContentFilterStruc(tagLbSContentFilter* filter);
int lb_fs_FreeAttachFilterStruc(tagLbSAttachFilter* filter);
int lb_fs_FreeStandardFilterStruc(tagLbSStandardFilter* filter);
int lb_fs_FreeSizeFilterStruc(tagLbSSizeFilter* filter);
int lb_fs_FreeSpamFilterStruc(tagLbSSpamFilter* filter);
// The id and count arrays came from new[] and need delete[], while the texts and the structure
// need free.
int lb_fs_FreeDLPFilterStruc(tagLbSDLPFilter* filter);
// The compiler accepts a third-form pointer here because the types are the same; the kind check
// then returns 0 and frees nothing.
int lb_fs_FreeDLPFilterStruc2(tagLbSDLPFilter2* filter);
int lb_fs_FreeDLPFilterStruc3(tagLbSDLPFilter3* filter);

// The clear calls take references because these records are embedded by value in larger ones: they
// release what a record holds, not its own storage.
void lb_fs_Clear_BasicInfo(tagLbSBasicInfo& info);
void lb_fs_Clear_VecExp(tagLbSVecExp& vec);
void lb_fs_Clear_VecSz(tagLbSVecSz& vec);
void lb_fs_Clear_VecInt(tagLbSVecInt& vec);
// pVecs is one array of records held by value, so the contents of each element must go before the
// array.
void lb_fs_Clear_MapSz(tagLbSMapSz& map);
void lb_fs_Clear_TokenSz(tagLbSTokenSz& token);
// Unlike tagLbSMapSz, this holds an array of pointers, which adds a level: token contents, token,
// then the array.
void lb_fs_Clear_MapTokenSz(tagLbSMapTokenSz& map);
void lb_fs_Clear_ScanPart(tagLbSScanPart& part);
// Covers nested records too: the expressions, the scan part with its two field maps and the
// synonym tokens, besides the separator text.
void lb_fs_Clear_LexAnalysis(tagLbSLexAnalysis& analysis);
void lb_fs_Clear_DataTypeConfig(tagLbSDataTypeConfig& config);

// Helpers shared by the composers and the setting-tree readers.
bool lb_fs_FillScanPart(tagLbSScanPart& part, uint32_t headerFlags, const char* fieldNames, uint32_t attachFlags,
                        bool dlpForm);
// The single caseFlag applies to the whole tab-separated list.
bool lb_fs_VecExpFromTabList(tagLbSVecExp& vec, const char* text, uint32_t caseFlag);

#endif
