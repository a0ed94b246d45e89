// UpgradeSequence - brings the product databases of the data directory's
// folder zrn up to the installed hotfix build: deploys the database files
// the hotfix lists from the newest program folder, signs them and hides
// their design, refreshes designs from templates through the console,
// stamps the new build and asks the real-time scan task to restart.
#ifndef INSTALL_PATCH_UPGRADESEQUENCE_H
#define INSTALL_PATCH_UPGRADESEQUENCE_H

#include "PatchSetting.h"
#include "notes/global.h"
#include "notes/nsfsearch.h"

// The product databases of zrn, in the order the stamps walk them.
extern const char* const DBNames[11];

// 0 when the sequence ran to its end or had nothing to do; 1 without a
// program folder; the Notes status when a database cannot be taken offline
// (nothing is stamped then, so the next start runs the upgrade again).
int UpdateDatabase(PatchSetting& setting);
// Signs the design of the deployed file zrn/<name> (unless SkipDbSign) and
// hides its design: 0, or -1 when it cannot be opened or signed.
int PrepareDatabase(const char* name, PatchSetting& setting);
// Stamps the build text into the help notes of every product database;
// always 0.
int SetAllDatabasesBuild();

// Search actions: sign one note (context: the database handle first) and
// stamp the build text into one note (context: the database handle).
STATUS SignDatabaseCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);
STATUS BuildNumber(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

// A name of zrnpatch.ini's Databases that may be joined to a folder and
// written into a console command: not empty, no separator, no "..", no
// blank or quote that would split the command.
bool IsPlainFileName(const std::string& name);

#endif  // INSTALL_PATCH_UPGRADESEQUENCE_H
