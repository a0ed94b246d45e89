// attachment_support.h - what attachment processing and archive-member
// processing share: the section's compiled option, the DLP file-attribute
// templates, the names-only entity scan, the file-attribute checks and the
// timing of extractions.
#ifndef LUMBRIN_EXTRACT_ATTACHMENT_SUPPORT_H
#define LUMBRIN_EXTRACT_ATTACHMENT_SUPPORT_H

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "lumbrin/extract/text_extraction.h"

class CNoksiWrapper;
struct LbScanOption;
struct SFileTypeInfo;

LbScanOption* lb_SectionOption(CClassifyInfo* session);

// The DLP template names of the section's second- and third-form filters.
std::set<std::string> lb_FATemplateSet(CClassifyInfo* session);

// Whether file-attribute checks apply to an entity of that size.
bool lb_FAChecksApply(CClassifyInfo* session, const std::set<std::string>& templates, int64_t fileSize);

// The file-attribute checks of one entity (the DLP bridge's ScanDLPFA).
void lb_RunFAChecks(SFileEntityInfo& record, const char* name, int fileClass, int fileType, int64_t fileSize);

// The entity scan of an entity's header fields (or name) only, unless the
// section checks file attributes only. The entity scan's word.
KvlbErrorCode lb_ScanNamesOnly(SFileEntityInfo& record, const char* name, int depth);

// The DLP file class and general type of content, timed into the section's
// extraction time; -1 and -1 when the kit cannot tell.
void lb_TypeForFileAttributes(SFileEntityInfo& record, CMediaBase* media, const char* name, int& fileClass,
                              int& fileType);

// Runs a text-extraction function, timed into the section's extraction time.
KvlbErrorCode lb_RunExtraction(SFileEntityInfo& record, const SFileTypeInfo* row, CMediaBase* media,
                               const char* charset, CMediaBase** output, cString& outputCharset, const char* name);

// An entity the kit reads as a document, or whose type names no archive,
// may still hold what an unpacker opens (a zip appended to a PDF or behind
// a program, an ar archive, the objects an RTF document embeds): when the
// engine unpacks its row's type and the depth allows, `unpack` hands it to
// the wrapper's unpacking one level deeper, and what the engine reports of
// its members (-92, -82) becomes the record's result as for an archive.
// The engine's reports from before stand as they were.
void lb_UnpackAsUnpackerWould(SFileEntityInfo& record, CNoksiWrapper& wrapper, int row,
                              const std::function<void()>& unpack);

// The file size of content: a file's size on disk, else the media size.
int64_t lb_ContentSize(CMediaBase* media);

#endif
