// ConfigurationUpgrade - the upgrade of the configuration database
// zrn/zrconf.nsf after its template zrconf.ntf was deployed: its design is
// refreshed, stale default-rule flags are cleared and the predefined DLP
// building blocks of the template are brought in under the identifiers the
// database's rules already use.
#ifndef INSTALL_PATCH_CONFIGURATIONUPGRADE_H
#define INSTALL_PATCH_CONFIGURATIONUPGRADE_H

#include <map>
#include <string>

#include "notes/global.h"
#include "notes/nsfsearch.h"

// Always 0.
int UpdateZRNConfigue();
// Clears DefaultRule="1" from every document but the shipped default of
// each of five forms: the status of the compile or the search.
STATUS CheckDefaultPolicies(DBHANDLE db);
// Every DLP building-block form, in order: 0, or -1 when a handle is 0.
int UpgradeDLPDocumentFromNTFtoNSF(DBHANDLE templateDb, DBHANDLE db);
// One form: the status with its two top bits cleared.
STATUS UpgradeDLPFormFromNTFtoNSF(DBHANDLE templateDb, DBHANDLE db, const char* form, const char* item);
// The database's documents of a form by the identifying item: 0 or -1.
int SearchFormDocByDatabase(DBHANDLE db, const char* form, const char* item, std::map<std::string, std::string>& names);
// Brings the template's documents of a form in: 0 or -1.
int UpgradeFormDocumentsWithIdentifiedFiled(DBHANDLE templateDb, DBHANDLE db, const char* form, const char* item,
                                            std::map<std::string, std::string>& names);

#endif  // INSTALL_PATCH_CONFIGURATIONUPGRADE_H
