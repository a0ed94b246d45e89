// mime_job_worker.cpp - MIME information of one dispatch (see
// mime_job_worker.h).
#include "lumbrin/dispatch/mime_job_worker.h"

#include <cstring>

namespace {

// Collects the header fields of a dispatch, with their parameters, into one map and answers
// lookups from it. ExtractMIMEInfo must run first: it stores names in lower case, which is how the
// getters ask for them. A field or parameter that occurs again is joined to the stored value with
// a line feed, so "a" and "b" become "a\nb". The getters only read the map, and a missing charset
// or name yields an empty string.
void mergeValue(cString& stored, const char* value) {
  stored += "\n";
  stored += value ? value : "";
}

// The pointer leads into the map and ends with the entry it points to. Null covers both a missing
// header and a missing parameter.
const cString* parameterOf(const LbMimeInfo& info, const char* header, const char* parameter) {
  auto h = info.find(cString(header));
  if (h == info.end()) return nullptr;
  auto p = h->second.parameters.find(cString(parameter));
  return p == h->second.parameters.end() ? nullptr : &p->second;
}

}  // namespace

void CMimeJobWorker::ExtractMIMEInfo(const LbSAttachExportField* list, LbMimeInfo& info) const {
  info.clear();
  for (const LbSAttachExportField* block = list; block; block = block->pNext) {
    // A block holds up to ten fields, and a null name ends it early; the walk then goes on with
    // the next block.
    for (int i = 0; i < 10 && block->pszNames[i]; ++i) {
      cString name(block->pszNames[i]);
      name.lower();
      auto found = info.find(name);
      tagSTRUCT_MIME_ITEM* item;
      if (found != info.end()) {
        item = &found->second;
        mergeValue(item->value, block->pszValues[i]);
      } else {
        item = &info[name];
        item->value = block->pszValues[i];
      }
      for (const tagLbSPairLink* pairs = block->pPairs[i]; pairs; pairs = pairs->pNext) {
        for (int k = 0; k < 10 && pairs->pszKeys[k]; ++k) {
          cString key(pairs->pszKeys[k]);
          key.lower();
          auto p = item->parameters.find(key);
          if (p != item->parameters.end())
            mergeValue(p->second, pairs->pszValues[k]);
          else
            item->parameters[key] = pairs->pszValues[k];
        }
      }
    }
  }
  // One attachment name is matched once: a filename equal to the name goes.
  const cString* name = parameterOf(info, "content-type", "name");
  const cString* filename = parameterOf(info, "content-disposition", "filename");
  // Both pointers being set proves that the header exists, so the lookup by index adds no entry.
  // The filename pointer must not be used after the erase.
  if (name && filename && *name == *filename) info[cString("content-disposition")].parameters.erase(cString("filename"));
}

void CMimeJobWorker::GetCharsetInMIMEInfo(cString& charset, const LbMimeInfo& info) const {
  const cString* value = parameterOf(info, "content-type", "charset");
  charset = value ? *value : cString();
}

// The content-type name wins and the filename is the fallback, so the name is still found after
// ExtractMIMEInfo has removed an equal filename.
void CMimeJobWorker::GetAttachNameInMIMEInfo(cString& name, const LbMimeInfo& info) const {
  const cString* value = parameterOf(info, "content-type", "name");
  if (!value) value = parameterOf(info, "content-disposition", "filename");
  name = value ? *value : cString();
}

void CMimeJobWorker::GetFieldValueVect(const LbMimeInfo& info, LbFieldValueVect& fields) const {
  fields.clear();
  for (const auto& header : info) {
    if (header.first.empty()) continue;
    cString name(header.first);
    name.lower();
    fields.emplace_back(name, header.second.value);
    for (const auto& parameter : header.second.parameters) {
      if (parameter.first.empty()) continue;
      // A parameter is listed under its header, as in "content-type/charset".
      cString field(name);
      field += "/";
      field += parameter.first;
      field.lower();
      fields.emplace_back(field, parameter.second);
    }
  }
}
