// filter_option.h - compose and extract filter options.
//
// Compose calls take the charset first and the name second and return a new
// malloc'd tagLbSFilterOption (or null, with nothing left allocated). Extract
// calls give back the plain parameters (charset first) as malloc blocks the
// caller frees; a copy that fails raises CLbError 5.
#ifndef LUMBRIN_CONFIG_FILTER_OPTION_H
#define LUMBRIN_CONFIG_FILTER_OPTION_H

#include <cstdint>

#include "lumbrin/config/filter_types.h"

// Charset and name are both const char*, so swapping them compiles silently; the record itself
// lists szName before szCharset, and lb_fs_ComposeFilterOptionByNativeSetting takes the name
// first. The result carries eType 6 (LB_OPT_CONTENT), while the structure behind pFilter carries
// kind 1 (LB_STRUC_CONTENT), so the two numbers must not be compared. No uuid is passed in; the
// identity is read from the returned option.
tagLbSFilterOption* lb_fs_ComposeContentFilterOption(const char* charset, const char* name, uint32_t headerFlags,
                                                     const char* fieldNames, uint32_t attachFlags,
                                                     const char* separators, const tagLbExpVecParm* exps,
                                                     uint32_t nearness, uint32_t occurrence, uint32_t searchThreshold,
                                                     int8_t strip);
// idCount is the element count of ids, not a byte size. One apply value goes with the numeric id
// list; the list-based form below takes two.
tagLbSFilterOption* lb_fs_ComposeAttachmentFilterOption(const char* charset, const char* name, uint16_t detectOptions,
                                                        uint16_t apply, const int32_t* ids, int32_t idCount,
                                                        int8_t contentTypeFlag, const char* expressions, int8_t strip);
// Each apply value belongs to the list right after it. Both attachment forms yield type
// LB_OPT_ATTACHMENT, so eType alone does not tell which of the two composed an option.
tagLbSFilterOption* lb_fs_ComposeAttachmentFilterOption_ByFileExt(const char* charset, const char* name,
                                                                  uint16_t detectOptions, uint16_t apply1,
                                                                  const char* list1, uint16_t apply2, const char* list2,
                                                                  int8_t contentTypeFlag, const char* expressions,
                                                                  int8_t strip);
// Subject, body and attachment each take a case flag, an expression list and an enable flag, in
// that order. The lists are plain text rather than tagLbExpVecParm, so one case flag covers a
// whole list and there are no per-expression weights.
tagLbSFilterOption* lb_fs_ComposeStandardFilterOption(const char* charset, const char* name, uint16_t thresholdEnable,
                                                      uint16_t compare, uint32_t threshold, int8_t subjectCase,
                                                      const char* subjectExps, int8_t subjectEnable, int8_t bodyCase,
                                                      const char* bodyExps, int8_t bodyEnable, int8_t attachCase,
                                                      const char* attachExps, int8_t attachEnable);
// timeRestriction is the readable text here, whereas lb_fs_ComposeSizeFilterStruc wants the
// letters, so the text has to be converted in between. sizeOption picks what is measured: 0
// attachment count, 1 attachment size, 2 message size.
tagLbSFilterOption* lb_fs_ComposeSizeFilterOption(const char* charset, const char* name, uint16_t sizeOption,
                                                  const char* timeRestriction, uint16_t compare, uint32_t threshold,
                                                  int8_t strip);
// dbOption takes the LbSpamDBOption values 1 to 3. The structure has no field for that number,
// only two enable flags and the import path.
tagLbSFilterOption* lb_fs_ComposeSpamFilterOption(const char* charset, const char* name, int32_t dbOption,
                                                  const char* importPath);
// entityIds and entityMinCounts run in parallel and share entityCount, so both need that many
// elements. The structure also has dictionary arrays, but no parameter here supplies them.
tagLbSFilterOption* lb_fs_ComposeDLPFilterOption(const char* charset, const char* name, uint32_t headerFlags,
                                                 const char* fieldNames, uint32_t attachFlags,
                                                 const int64_t* templateIds, int64_t templateCount,
                                                 const int64_t* entityIds, const int64_t* entityMinCounts,
                                                 int64_t entityCount, int32_t flag);
// The ids come as one text, kept in szIdList, instead of counted arrays. The option type is 8 and
// the structure kind 10.
tagLbSFilterOption* lb_fs_ComposeDLPFilterOption2(const char* charset, const char* name, uint32_t headerFlags,
                                                  const char* fieldNames, uint32_t attachFlags, const char* idText,
                                                  int32_t flag);
// tagLbSDLPFilter3 is a typedef of tagLbSDLPFilter2, so only the numbers separate this form from
// the second: option type 9 and structure kind 11.
tagLbSFilterOption* lb_fs_ComposeDLPFilterOption3(const char* charset, const char* name, uint32_t headerFlags,
                                                  const char* fieldNames, uint32_t attachFlags, const char* idText,
                                                  int32_t flag);

// The expressions come back as a record, an array and separate texts. lb_fs_FreeLbExpVecParm
// leaves the texts alone, so free each szExpression before calling it, while pParms can still be
// walked.
int lb_fs_ExtractContentFilterOption(const tagLbSFilterOption* option, char** charset, char** name,
                                     uint32_t* headerFlags, char** fieldNames, uint32_t* attachFlags, char** separators,
                                     tagLbExpVecParm** exps, uint32_t* nearness, uint32_t* occurrence,
                                     uint32_t* searchThreshold, int8_t* strip);
// ids is a malloc block of idCount elements, released with free, unlike the new[] id arrays of the
// first DLP structure.
int lb_fs_ExtractAttachmentFilterOption(const tagLbSFilterOption* option, char** charset, char** name,
                                        uint16_t* detectOptions, uint16_t* apply, int32_t** ids, int32_t* idCount,
                                        int8_t* contentTypeFlag, char** expressions, int8_t* strip);
// Gives back two lists where the id form gives one array and a count. Since both forms share an
// option type, the caller has to know which one suits the option.
int lb_fs_ExtractAttachmentFilterOption_ByFileExt(const tagLbSFilterOption* option, char** charset, char** name,
                                                  uint16_t* detectOptions, uint16_t* apply1, char** list1,
                                                  uint16_t* apply2, char** list2, int8_t* contentTypeFlag,
                                                  char** expressions, int8_t* strip);
// Up to five text blocks pass to the caller: charset, name and the three expression lists. A
// failed copy arrives as an exception, so checking the return value does not cover it.
int lb_fs_ExtractStandardFilterOption(const tagLbSFilterOption* option, char** charset, char** name,
                                      uint16_t* thresholdEnable, uint16_t* compare, uint32_t* threshold,
                                      int8_t* subjectCase, char** subjectExps, int8_t* subjectEnable, int8_t* bodyCase,
                                      char** bodyExps, int8_t* bodyEnable, int8_t* attachCase, char** attachExps,
                                      int8_t* attachEnable);
// The structure stores the restriction as letters; the caller gets it in the text form that
// lb_fs_ComposeSizeFilterOption accepts.
int lb_fs_ExtractSizeFilterOption(const tagLbSFilterOption* option, char** charset, char** name, uint16_t* sizeOption,
                                  char** timeRestriction, uint16_t* compare, uint32_t* threshold, int8_t* strip);
// Returns bool where the other extract calls return int, so their result checks cannot be copied
// here unchanged.
bool lb_fs_ExtractSpamFilterOption(const tagLbSFilterOption* option, char** charset, char** name, int32_t* dbOption,
                                   char** importPath);

// Frees the option's texts and releases its structure by eType; returns the
// release result (0 for types 0, 3 and above 9). The record is not freed.
int lb_fs_ClearFilterOption(tagLbSFilterOption& option);
// The flags are uint32_t in the structure but uint8_t in tagLbExpParm, while the weight stays 32
// bits wide. Release the result with lb_fs_FreeLbExpVecParm, not a bare free, which would lose the
// pParms array.
tagLbExpVecParm* lb_fs_GenExpVecParm(const tagLbSVecExp& vec);
// Frees the array and the record (null accepted); the texts are the caller's.
void lb_fs_FreeLbExpVecParm(tagLbExpVecParm* parm);

// Time restriction text <-> 21-byte week bitmap letters.
bool lb_fs_TimeRestrictionToLetters(const char* text, char** letters);
// The bitmap has 21 bytes, that is 168 bits or 7 x 24, and is written as 42 letters, two for each
// byte.
char* lb_fs_LettersToTimeRestriction(const char* letters);

#endif
