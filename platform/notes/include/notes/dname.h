// dname.h - distinguished names: canonical and abbreviated forms and the
// component parser.
//
// Canonical form "CN=common/OU=unit/.../O=org/C=cc", abbreviated form
// "common/unit/.../org/cc". A hierarchical name without tags gets them by
// position: the first component is CN, the last O (or C when it has two
// letters and there are at least three components, O then being the one
// before), those between are OU. A flat name (no "/" and no "=", e.g. a
// group name or an Internet address) is not distinguished and stays as it
// is. A Notes domain may follow the name after "@" and is kept.
#ifndef NOTES_DNAME_H
#define NOTES_DNAME_H

#include "notes/global.h"

#define DN_OUNITS 4
// DN_COMPONENTS.Flags: the name is not distinguished; CN then holds the
// name part before the first "@" and Domain what follows it.
#define DN_NONDIST 0x0002

typedef struct {
  DWORD Flags;
  WORD CLength;
  const char* C;
  WORD OLength;
  const char* O;
  WORD OULength[DN_OUNITS];  // OU[0] is the unit nearest to the organization
  const char* OU[DN_OUNITS];
  WORD CNLength;
  const char* CN;
  WORD DomainLength;
  const char* Domain;
} DN_COMPONENTS;

NOTES_BEGIN_C

// Flags and TemplateName are accepted and ignored. OutLength gets the length
// without the terminator; ERR_SA_BUFFER_TOO_SMALL when OutSize is too small.
NOTES_API STATUS DNCanonicalize(DWORD Flags, const char* TemplateName, const char* InName, char* OutName, WORD OutSize,
                                WORD* OutLength);
NOTES_API STATUS DNAbbreviate(DWORD Flags, const char* TemplateName, const char* InName, char* OutName, WORD OutSize,
                              WORD* OutLength);
// Components of a canonical (or flat) name; the pointers point into InName,
// which must outlive Comp. Fields the name lacks have length 0.
NOTES_API STATUS DNParse(DWORD Flags, const char* TemplateName, const char* InName, DN_COMPONENTS* Comp, WORD CompSize);

NOTES_END_C

#endif  // NOTES_DNAME_H
