// iban_check.h - the check of an International Bank Account Number: two
// letters of a country, two check digits and up to 30 letters and digits,
// 15 to 34 characters in all (blanks between groups allowed), whose value
// with the first four characters moved to the end and letters read as
// 10 to 35 leaves 1 when divided by 97 (ISO 13616, ISO 7064 MOD 97-10).
#ifndef QXE_IBAN_CHECK_H
#define QXE_IBAN_CHECK_H

namespace qxe_vxe {

bool IsValidIban(const char* value, int length);

}  // namespace qxe_vxe

#endif  // QXE_IBAN_CHECK_H
