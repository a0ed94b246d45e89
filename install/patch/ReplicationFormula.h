// ReplicationFormula - the last database step of an upgrade: the design of
// every product database is signed again with the server's ID and its
// replication settings are replaced by one formula note (the server of
// notes.ini MailServer receives everything from any server).
#ifndef INSTALL_PATCH_REPLICATIONFORMULA_H
#define INSTALL_PATCH_REPLICATIONFORMULA_H

#include "notes/global.h"
#include "notes/nsfsearch.h"

// Signs and replaces the replication formulas of the product databases of
// folder (the upgrade passes "zrn"); a database that cannot be opened is
// reported and passed over.
void SignAndChangeReplicaDatabase(const char* folder);
// Writes the replication formula note: 0 when saved; 1 without notes.ini
// MailServer or when a list or the formula cannot be built; else the
// status of the failing call.
STATUS AddReplicationDoc(DBHANDLE db);
// Search action: deletes one replication formula note (context: the
// database handle).
STATUS DelReplicaDocCallback(void* context, SEARCH_MATCH* match, ITEM_TABLE* summary);

#endif  // INSTALL_PATCH_REPLICATIONFORMULA_H
