// qxeEntityValidation.h - validators of captured entity values.
//
// A value that an entity pattern captured is accepted only when the entity's
// validator accepts it: check digits, number ranges, the social security
// issuance table, calendar dates per locale, and the person-name dictionary.
// Validator numbers from 16 up go to the optional external validator
// library. The tables are process-wide, written only at engine start-up and
// shutdown (under the engine's exclusive lock) and read by every scan thread
// without a lock. A validator never reports an error: a malformed value is
// simply not valid.
#ifndef QXE_QXEENTITYVALIDATION_H
#define QXE_QXEENTITYVALIDATION_H

#include <cstdint>

// Validator numbers.
enum QxeValidatorId {
  QXE_VALIDATOR_NONE = 0,
  QXE_VALIDATOR_NONE2 = 1,
  QXE_VALIDATOR_LUHN = 2,
  QXE_VALIDATOR_SSN = 3,
  QXE_VALIDATOR_CREDIT_CARD = 4,
  QXE_VALIDATOR_US_PHONE = 5,
  QXE_VALIDATOR_US_DATE = 6,
  QXE_VALIDATOR_PRC_ID = 7,
  QXE_VALIDATOR_ROC_ID = 8,
  QXE_VALIDATOR_ROK_ID = 9,
  QXE_VALIDATOR_LUHN2 = 10,
  QXE_VALIDATOR_NORWAY_ID = 11,
  QXE_VALIDATOR_AMERICAN_NAME = 12,
  QXE_VALIDATOR_ABA_ROUTING = 13,
  QXE_VALIDATOR_UK_DATE = 14,
  QXE_VALIDATOR_UK_NHS = 15,
  QXE_VALIDATOR_FIRST_EXTERNAL = 16
};

// 1 when the value is acceptable for the validator, 0 when not.
int validateEntityValue(int validatorId, const char* value, int len);

// Loads the entity-validation data file (SSN groups and telephone area codes)
// and the external validator library beside it. 0; -5 file cannot be opened;
// -1 a bad SSN line or an unusable library.
int initializeEntityValidation(const char* path);
// Only the SSN part of the same file.
int initializeSSNInfo(const char* path);
// Destroys the dictionary, unloads the external library; 0.
int shutdownEntityValidation();

// The person-name dictionary; 0 (also when one is loaded already), -1.
int initialAmericanNameValidation(const char* path);
void UninitAmericanNameValidation();
bool isFirstAmericanName(const char* name);
bool isLastAmericanName(const char* name);
int qfluxCmpName(const char* a, const char* b);

int validateLuhnCheckSum(const char* value, int len);
int validateCreditCardNum(const char* value, int len);
int validateSSN(const char* value, int len);
int validateUSPhoneNum(const char* value, int len);
int validateUSDate(const char* value, int len);
int validateUSDatewithAlphabet(const char* value, int len);
int validateUKDate(const char* value, int len);
int validatePRCNationalID(const char* value, int len);
int validateROCNationalID(const char* value, int len);
int validateROKNationalID(const char* value, int len);
int validateNorwayID(const char* value, int len);
int validateABARoutingNum(const char* value, int len);
int validateUKNHSNumber(const char* value, int len);
int validateAmericanName(const char* value, int len);

int validateLeapYear(int day, int year);
int validateDayMonth(int day, int month);
int validateDayMonthYear(int day, int month, int year);

// The external validator library (libqxe_vxe_dll.so with its three entry
// points). The cell holds the loaded library; see qxe_vxe.cpp.
struct QxeVxeLibrary;
int loadExternalEntityValidator(QxeVxeLibrary** cell, const char* path);
int freeExternalEntityValidator(QxeVxeLibrary** cell);
void validateExternalEntitySetCfgPath(const char* dir);
// The library's verdict (nonzero valid); 1 when no library is loaded.
int validate_external_entity_value(int validatorId, const char* value, int len);
// Whether the process-wide external library is loaded (for tests and logs).
bool isExternalEntityValidatorLoaded();

#endif  // QXE_QXEENTITYVALIDATION_H
