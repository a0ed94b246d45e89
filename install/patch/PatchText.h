// PatchText - texts the patch library writes to its logs: the Domino error
// text of a status and the native form of an LMBCS text.
#ifndef INSTALL_PATCH_PATCHTEXT_H
#define INSTALL_PATCH_PATCHTEXT_H

#include <string>

#include "notes/global.h"

std::string PatchErrorText(STATUS status);
std::string PatchNative(const std::string& lmbcs);

#endif  // INSTALL_PATCH_PATCHTEXT_H
