// synonyms.h - synonyms of content filters, keyword listing, separator sets.
#ifndef LUMBRIN_CONFIG_SYNONYMS_H
#define LUMBRIN_CONFIG_SYNONYMS_H

#include "lumbrin/config/filter_types.h"

int lb_fs_QuerySynonymFromContentFilterOption(const tagLbSFilterOption* option, const char* keyword, char** out);
int lb_fs_AddSynonymToContentFilterOption(tagLbSFilterOption* option, const char* keyword, const char* synonyms);
int lb_fs_ReComposeContentFilterOption_withSynonyms(tagLbSFilterOption* option);
// Synonyms of a word from the thesaurus at thesaurusPath, TAB-joined in a
// new[] buffer (delete[]); their count.
int lb_fs_QuerySynonyms(const char* word, char** out, const char* thesaurusPath);
// Keywords of an expression text (operators skipped), TAB-joined in a new[]
// buffer; their count.
int lb_fs_ParseExpTokens(const char* text, char** out);
// Rewrites text in place into its distinct bytes in ascending order; returns
// text (null for null).
char* lb_fs_SortCharacters(char* text);
void lb_fs_make_lowercase(char* text);

#endif
